// The record that says everything about one layout of samples in a sequence file: its chroma
// subsampling, depth and packing, where a two-byte sample's value lies, how many bytes one
// picture of the file takes, how it is read into the planar slot pictures, the overlay it is
// shown through, and the names, format code and Y4M colour tags it goes by. The rows are the
// table of model/pixel_formats.cpp; everything else asks them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "model/picture.h"

enum class ReadResult {
  whole,       // every plane received all its bytes
  short_read,  // the file ran out inside the picture; later planes were not read
  not_read,    // the field mode has no read method: nothing was read
};

// How the samples of one picture lie in the file.
enum class Packing {
  planar,        // the Y, U and V planes one after another, each row after row
  semi_planar,   // the Y plane, then one plane of chroma pairs (order: "UV" or "VU")
  packed_pairs,  // four samples for each two pixels in raster order (order: "UYVY", ...)
};

// The plane sizes of a picture and the bytes each sample takes in the slots (1 for 8 bits, 2
// for 9 to 16).
struct PictureGeometry {
  uint32_t width[3];
  uint32_t height[3];
  int sample_bytes;
};

struct PixelLayout;

// Reads one picture of the layout from where the file stands into the planar picture, whose
// rows are packed (stride = width x sample bytes), in the field mode given. picture_index is
// the 0-based index of the picture about to be read (see read_picture in read_methods.h).
using ReadLayout = ReadResult (*)(std::FILE* file, const PixelLayout& layout,
                                  int32_t interlace_mode, int64_t picture_index,
                                  const Picture& picture);

struct PixelLayout {
  const char* name;     // ffmpeg's name (-pix_fmt); nullptr for a row only a number selects
  const char* aliases;  // other names that file names use for exactly this row ("p010"), or ""
  // Words of file names that give the chroma of this row and may take a depth ("420 i420").
  const char* chroma_words;
  int32_t code;   // the format code it is shown and measured as (the opening line's)
  bool numbered;  // the number `code` (a command-line format code) selects this row
  int32_t x_div;  // luma columns per chroma column
  int32_t y_div;  // luma rows per chroma row
  bool grey;      // Y plane only: the chroma planes hold no samples
  int32_t bits;   // 8; 9 to 16 take two bytes per sample, little-endian
  Packing packing;
  const char* order;    // semi-planar: the chroma pair; packed pairs: the four samples
  int32_t value_shift;  // two-byte samples: how far above bit 0 the value lies (p010le: 6)
  // Numbered rows: the overlay the pictures are shown through; 0: the numbered row's of `code`.
  uint32_t overlay_fourcc;
  // Y4M colour tags of this row's planes at 8 bits ("420 420jpeg"); the first, with a depth
  // after it, names the deeper ones ("420p10", "mono16"). nullptr: Y4M has none.
  const char* y4m_tags;
  uint64_t (*file_picture_bytes)(const PictureGeometry& geometry);
  ReadLayout read;
};

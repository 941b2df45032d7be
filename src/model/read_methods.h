// Read methods: how one picture of a slot's file becomes three planar plane buffers. The file
// has already been positioned by the frame reader; every method reads from where it stands.
//
// The field modes (input kind * 16 + output kind; kinds 0 frame, 1 top, 2 bottom):
//   0        whole planes, one picture per frame
//   1, 2     split: a frame is read with its top (1) or bottom (2) field stacked above the other
//   16, 32   field blocks woven into a frame: each plane stores one field's rows, then the
//            other's; the first stored field is the top field (16) or the bottom field (32)
//   33       bottom-first field blocks stacked with the top field above
//   17, 34   alternate lines: a file of frames of twice the configured height, read one field
//            per picture, top field first (17) or bottom field first (34)
//   18, 19   paired planes: pictures in pairs with their planes interleaved (Y1 Y2 U1 U2 V1
//            V2), the first member first (18) or the second member first (19)
//   others   nothing is read
// A layout other than planar (-411 and uyvy422: U Y V Y bytes for each two pixels; yuyv422,
// yvyu422; nv12, nv21, p010le: the Y plane, then U and V in pairs) is read by its packing's
// method in every field mode. The pixel-layout rows (model/pixel_formats.h) point at the
// methods here.
#pragma once

#include <cstdint>
#include <cstdio>

#include "model/picture.h"
#include "model/pixel_layout.h"

// Every method writes only the width x height samples of each plane of the picture, whose rows
// are packed (stride = width), as the slots make them.
//
// Reads one picture by the layout's method: the method of its packing, which for a planar
// layout is the method of the field mode.
//
// The methods that take two pictures from one block of two picture sizes (17, 18, 19, 34) need
// to know which member the file stands at. They take it from the file position counted in
// picture sizes, so that shifted and relative reads get the member the file is at; only when
// the position cannot be told do they use picture_index (the 0-based index of the picture
// about to be read). After reading the first member they leave the file at the second, so that
// the file always stands just behind the picture read, as it does in mode 0.
ReadResult read_picture(std::FILE* file, const PixelLayout& layout, int32_t interlace_mode,
                        int64_t picture_index, const Picture& picture);

// The same over the bytes of one picture held in memory (a picture a pipe gave, a decoded
// picture in its planar file layout), read as a file of that one picture. Bytes no stream can
// be made over (none) are a short read.
ReadResult read_picture_from_memory(const uint8_t* bytes, size_t size, const PixelLayout& layout,
                                    int32_t interlace_mode, const Picture& picture);

// False for a planar layout in a field mode without a read method: read_picture then reads
// nothing and moves no file, so such a sequence never runs out.
bool has_read_method(const PixelLayout& layout, int32_t interlace_mode);

// Field mode 0: each plane read whole, Y, U, V in turn.
ReadResult read_whole_planes(std::FILE* file, const Picture& picture);

// The read methods of the three packings, for the layout rows.
ReadResult read_planar(std::FILE* file, const PixelLayout& layout, int32_t interlace_mode,
                       int64_t picture_index, const Picture& picture);
ReadResult read_semi_planar(std::FILE* file, const PixelLayout& layout, int32_t interlace_mode,
                            int64_t picture_index, const Picture& picture);
ReadResult read_packed_pairs(std::FILE* file, const PixelLayout& layout, int32_t interlace_mode,
                             int64_t picture_index, const Picture& picture);

// Bytes of one picture in the file, for the layout rows: the planes back to back; the Y plane
// and one chroma pair for each U sample; four samples for each two pixels (an odd count of
// pixels ends with a whole pair).
uint64_t planar_file_bytes(const PictureGeometry& geometry);
uint64_t semi_planar_file_bytes(const PictureGeometry& geometry);
uint64_t packed_pair_file_bytes(const PictureGeometry& geometry);

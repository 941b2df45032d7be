// The pixel layouts kelo reads: one row each (model/pixel_layout.h), in one table from which
// every other view is made: the format codes of the command line, ffmpeg's pixel-format names
// ("yuv420p", "nv12", "yuv420p10le", ...) and the list of them, the words of file names, the
// Y4M colour tags, and the layout and overlay of the sequence in force.
//
// Adding a layout is one row of kPixelLayouts in pixel_formats.cpp (and a read method and a
// picture size in read_methods.h when its packing is new).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "model/pixel_layout.h"
#include "model/viewer_state.h"

// Codes that no row has behave as this one.
constexpr int32_t kDefaultFormatCode = 420;

// The rows, named ones first in the order "Known format names" lists them.
struct PixelLayoutRows {
  const PixelLayout* first;
  const PixelLayout* last;
  const PixelLayout* begin() const { return first; }
  const PixelLayout* end() const { return last; }
};
PixelLayoutRows pixel_layouts();

// The row a format code selects; a code no row has gets the row of kDefaultFormatCode.
const PixelLayout& numbered_layout(int32_t format_code);

// The row of an ffmpeg name, or nullptr when kelo does not know it.
const PixelLayout* find_pixel_format(const char* name);

// The row of an ffmpeg name or of another name of a row ("p010"), or nullptr.
const PixelLayout* find_pixel_format_alias(const char* word);

// The named row of the same code, packing and sample order as `family` at another depth
// (yuv420p at 10 bits: yuv420p10le; nv12 at 10: p010le), or nullptr when none has it.
const PixelLayout* layout_at_depth(const PixelLayout& family, int32_t bits);

// True when pictures of the layout at a luma size have chroma sizes that writers and decoders
// round up (a 175-wide 4:2:0 picture has 88-wide chroma) where kelo's planes round down.
bool chroma_rounds_up(const PixelLayout& layout, uint32_t width, uint32_t height);

// ffmpeg's name for a code, layout and depth, or nullptr when none names them (codes such as
// -420 or 421, depths without a row): the first named row of the code and depth whose packing
// and order are the layout's (yuvj420p's planes are named yuv420p).
const char* pixel_format_name(int32_t format_code, const PixelLayout& layout, int32_t sample_bits);

// The layout of the sequence in force: the row a name, a file name or a Y4M header chose
// (ViewerState::file_layout) while the format code names its planes (a code set on its own,
// as a number does, is not overridden by a row chosen before), otherwise the row the code
// selects.
const PixelLayout& layout_in_force(const SessionState& session);

// The overlay the pictures of a format code are shown through: its row's (the sign of a code
// changes at most the overlay).
uint32_t overlay_of_code(int32_t format_code);

// True when the first `length` characters of text begin some known name.
bool begins_pixel_format_name(const char* text, size_t length);

// A format argument of the command line or of open and reopen: a number, read as "%d" reads it
// (today's format codes, their rows: planar 8-bit samples but for -411), or an ffmpeg name.
// Returns false, and changes nothing, when the text is neither. `layout` becomes nullptr for a
// number (the row the code selects) and the name's row otherwise.
bool parse_format_argument(const char* text, int32_t& format_code, const PixelLayout*& layout,
                           int32_t& sample_bits);

// Writes "Known format names: yuv420p yuv422p ...\n" to the stream.
void print_pixel_format_names(std::FILE* stream);

// ffmpeg's pixel-format names ("yuv420p", "nv12", "yuv420p10le", ...) for the layouts kelo
// reads, and what each means for the viewer: the planar format code it is shown and measured
// as, how its samples lie in the file and how many bits a sample has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "model/formats.h"

struct PixelFormat {
  const char* name;     // ffmpeg's name
  int32_t format_code;  // the planar code with the same plane sizes
  FileLayout layout;    // how the samples lie in the file
  int32_t sample_bits;  // 8; 9 to 16 take two bytes per sample, little-endian
};

// The format of an ffmpeg name, or nullptr when kelo does not know it.
const PixelFormat* find_pixel_format(const char* name);

// ffmpeg's name for a format, or nullptr when none names it (codes such as -420 or 421).
const char* pixel_format_name(int32_t format_code, FileLayout layout, int32_t sample_bits);

// True when the first `length` characters of text begin some known name.
bool begins_pixel_format_name(const char* text, size_t length);

// A format argument of the command line or of open and reopen: a number, read as "%d" reads it
// (today's format codes, planar 8-bit samples), or an ffmpeg name. Returns false, and changes
// nothing, when the text is neither.
bool parse_format_argument(const char* text, int32_t& format_code, FileLayout& layout,
                           int32_t& sample_bits);

// Writes "Known format names: yuv420p yuv422p ...\n" to the stream.
void print_pixel_format_names(std::FILE* stream);

#include "model/pixel_formats.h"

#include <cstdio>
#include <cstring>

namespace {

// yuvj formats differ from yuv only in the range their samples claim; the layout is the same.
constexpr PixelFormat kPixelFormats[] = {
    {"yuv420p", 420, FileLayout::planar, 8},
    {"yuv422p", 422, FileLayout::planar, 8},
    {"yuv444p", 444, FileLayout::planar, 8},
    {"gray", 400, FileLayout::planar, 8},
    {"yuvj420p", 420, FileLayout::planar, 8},
    {"yuvj422p", 422, FileLayout::planar, 8},
    {"yuvj444p", 444, FileLayout::planar, 8},
    {"nv12", 420, FileLayout::semi_planar_uv, 8},
    {"nv21", 420, FileLayout::semi_planar_vu, 8},
    {"yuyv422", 422, FileLayout::packed_yuyv, 8},
    {"uyvy422", 422, FileLayout::packed_uyvy, 8},
    {"yvyu422", 422, FileLayout::packed_yvyu, 8},
    // Two bytes per sample, little-endian: the planar layouts with 9 to 16 bits, and the
    // semi-planar ones with the value in the high bits.
    {"yuv420p9le", 420, FileLayout::planar, 9},
    {"yuv422p9le", 422, FileLayout::planar, 9},
    {"yuv444p9le", 444, FileLayout::planar, 9},
    {"gray9le", 400, FileLayout::planar, 9},
    {"yuv420p10le", 420, FileLayout::planar, 10},
    {"yuv422p10le", 422, FileLayout::planar, 10},
    {"yuv444p10le", 444, FileLayout::planar, 10},
    {"gray10le", 400, FileLayout::planar, 10},
    {"yuv420p12le", 420, FileLayout::planar, 12},
    {"yuv422p12le", 422, FileLayout::planar, 12},
    {"yuv444p12le", 444, FileLayout::planar, 12},
    {"gray12le", 400, FileLayout::planar, 12},
    {"yuv420p14le", 420, FileLayout::planar, 14},
    {"yuv422p14le", 422, FileLayout::planar, 14},
    {"yuv444p14le", 444, FileLayout::planar, 14},
    {"gray14le", 400, FileLayout::planar, 14},
    {"yuv420p16le", 420, FileLayout::planar, 16},
    {"yuv422p16le", 422, FileLayout::planar, 16},
    {"yuv444p16le", 444, FileLayout::planar, 16},
    {"gray16le", 400, FileLayout::planar, 16},
    {"p010le", 420, FileLayout::semi_planar_uv, 10},
    {"p016le", 420, FileLayout::semi_planar_uv, 16},
};

}  // namespace

const PixelFormat* find_pixel_format(const char* name) {
  for (const PixelFormat& format : kPixelFormats)
    if (std::strcmp(format.name, name) == 0) return &format;
  return nullptr;
}

const char* pixel_format_name(int32_t format_code, FileLayout layout, int32_t sample_bits) {
  for (const PixelFormat& format : kPixelFormats)
    if (format.format_code == format_code && format.layout == layout &&
        format.sample_bits == sample_bits)
      return format.name;
  return nullptr;
}

bool begins_pixel_format_name(const char* text, size_t length) {
  for (const PixelFormat& format : kPixelFormats)
    if (std::strncmp(format.name, text, length) == 0 && std::strlen(format.name) >= length)
      return true;
  return false;
}

bool parse_format_argument(const char* text, int32_t& format_code, FileLayout& layout,
                           int32_t& sample_bits) {
  int number = 0;
  if (std::sscanf(text, "%d", &number) == 1) {
    format_code = number;
    layout = FileLayout::planar;
    sample_bits = 8;
    return true;
  }
  const PixelFormat* format = find_pixel_format(text);
  if (format == nullptr) return false;
  format_code = format->format_code;
  layout = format->layout;
  sample_bits = format->sample_bits;
  return true;
}

void print_pixel_format_names(std::FILE* stream) {
  std::fprintf(stream, "Known format names:");
  for (const PixelFormat& format : kPixelFormats) std::fprintf(stream, " %s", format.name);
  std::fprintf(stream, "\n");
}

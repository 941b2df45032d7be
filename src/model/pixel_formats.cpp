#include "model/pixel_formats.h"

#include <cstdio>
#include <cstring>

namespace {

// yuvj formats differ from yuv only in the range their samples claim; the layout is the same.
constexpr PixelFormat kPixelFormats[] = {
    {"yuv420p", 420, FileLayout::planar, 8},      {"yuv422p", 422, FileLayout::planar, 8},
    {"yuv444p", 444, FileLayout::planar, 8},      {"gray", 400, FileLayout::planar, 8},
    {"yuvj420p", 420, FileLayout::planar, 8},     {"yuvj422p", 422, FileLayout::planar, 8},
    {"yuvj444p", 444, FileLayout::planar, 8},     {"nv12", 420, FileLayout::semi_planar_uv, 8},
    {"nv21", 420, FileLayout::semi_planar_vu, 8}, {"yuyv422", 422, FileLayout::packed_yuyv, 8},
    {"uyvy422", 422, FileLayout::packed_uyvy, 8}, {"yvyu422", 422, FileLayout::packed_yvyu, 8},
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

/*
 * Maps an FFmpeg pixel format to a planar row, first by the format's own name, then by the chroma
 * subsampling and first component's depth in its descriptor. Where neither finds a row, the result
 * keeps its null layout and a target format of -1. Plane sizes are worked out separately, from the
 * row alone.
 */
#include "model/decoder_layouts.h"

#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "model/pixel_formats.h"

namespace {

// The depths of kelo's planar rows, smallest first.
constexpr int32_t kPlanarDepths[] = {8, 9, 10, 12, 14, 16};

// The first planar row of the code and depth: the yuv rows stand before the yuvj ones.
const PixelLayout* planar_row(int32_t code, int32_t bits) {
  for (const PixelLayout& row : pixel_layouts())
    if (row.name != nullptr && row.packing == Packing::planar && row.code == code &&
        row.bits == bits)
      return &row;
  return nullptr;
}

int32_t depth_at_or_above(int32_t bits) {
  // Relies on the ascending order: 11 gives 12, while 17 gives 0, which the caller takes as no
  // row.
  for (int32_t depth : kPlanarDepths)
    if (depth >= bits) return depth;
  return 0;
}

// The chroma code that subsamples no more than log2 divisors x and y do.
int32_t chroma_code_keeping(int log2_x, int log2_y) {
  // Shifts of (0, 1), as in 4:4:0, fall through both tests to 444.
  if (log2_x >= 1 && log2_y >= 1) return 420;
  if (log2_x >= 1) return 422;
  return 444;
}

}  // namespace

DecoderLayout decoder_layout(int av_pixel_format) {
  DecoderLayout result;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(av_pixel_format));
  // Tested before the name lookup, so hardware, palette and bitstream formats never get a row.
  if (desc == nullptr || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL |
                                         AV_PIX_FMT_FLAG_BITSTREAM)) != 0)
    return result;
  const PixelLayout* own = find_pixel_format(desc->name);
  if (own != nullptr && own->packing == Packing::planar) {
    result.layout = own;
    result.target_format = av_pixel_format;
    return result;
  }
  const int32_t bits = depth_at_or_above(desc->comp[0].depth);
  const bool grey = desc->nb_components <= 2 && (desc->flags & AV_PIX_FMT_FLAG_RGB) == 0;
  int32_t code = 444;
  if (grey)
    code = 400;
  else if ((desc->flags & AV_PIX_FMT_FLAG_RGB) == 0)
    code = chroma_code_keeping(desc->log2_chroma_w, desc->log2_chroma_h);
  result.layout = bits != 0 ? planar_row(code, bits) : nullptr;
  if (result.layout == nullptr) return result;
  // planar_row skips nameless rows, so there is a name to look up.
  result.target_format = av_get_pix_fmt(result.layout->name);
  result.converted = true;
  return result;
}

PictureGeometry decoded_geometry(const PixelLayout& layout, uint32_t width, uint32_t height) {
  PictureGeometry geometry{};
  geometry.width[0] = width;
  geometry.height[0] = height;
  for (int p = 1; p < 3 && !layout.grey; ++p) {
    // Adding the divisor less one rounds up: 5 over 2 gives 6 / 2 = 3.
    geometry.width[p] = (width + uint32_t(layout.x_div) - 1) / uint32_t(layout.x_div);
    geometry.height[p] = (height + uint32_t(layout.y_div) - 1) / uint32_t(layout.y_div);
  }
  geometry.sample_bytes = layout.bits > 8 ? 2 : 1;
  return geometry;
}

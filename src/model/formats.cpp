#include "model/formats.h"

#include "model/session_state.h"

namespace {

// AYUV keeps the A byte of every pixel (offset 3) untouched. Where the display has no AYUV,
// 4:4:4 pictures are shown through IYUV (see create_overlay).
constexpr OverlayLayout kOverlayLayouts[] = {
    // fourcc, name, planar, overlay plane of Y U V, packed offsets, packed steps, grid step,
    // chroma divisor
    {make_fourcc("IYUV"), "YUV", true, {0, 1, 2}, {0, 0, 0}, {1, 1, 1}, 1, 2},
    {make_fourcc("YV12"), "YUV12", true, {0, 2, 1}, {0, 0, 0}, {1, 1, 1}, 1, 2},
    {make_fourcc("YUY2"), "YUYV", false, {0, 0, 0}, {0, 1, 3}, {2, 4, 4}, 2, 1},
    {make_fourcc("YVYU"), "YVYU", false, {0, 0, 0}, {0, 3, 1}, {2, 4, 4}, 2, 1},
    {make_fourcc("UYVY"), "UYVY", false, {0, 0, 0}, {1, 0, 2}, {2, 4, 4}, 2, 1},
    {make_fourcc("AYUV"), "AYUV", false, {0, 0, 0}, {2, 1, 0}, {4, 4, 4}, 4, 1},
};

}  // namespace

const OverlayLayout* overlay_layout(uint32_t fourcc) {
  for (const OverlayLayout& layout : kOverlayLayouts)
    if (layout.fourcc == fourcc) return &layout;
  return nullptr;
}

const char* overlay_display_name(uint32_t fourcc) {
  const OverlayLayout* layout = overlay_layout(fourcc);
  return layout != nullptr ? layout->name : "";
}

int overlay_plane_divisor(uint32_t fourcc, int k) {
  const OverlayLayout* layout = overlay_layout(fourcc);
  return k == 0 || layout == nullptr ? 1 : layout->chroma_div;
}

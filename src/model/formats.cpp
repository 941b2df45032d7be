#include "model/formats.h"

namespace {

// The sign of a code changes at most the overlay and, for -411 alone, the file layout.
constexpr PictureFormat kPictureFormats[] = {
    // code, x div, y div, grey, file layout, overlay
    {400, 2, 2, true, FileLayout::planar, make_fourcc("YV12")},
    {-400, 2, 2, true, FileLayout::planar, make_fourcc("YV12")},
    {411, 2, 1, false, FileLayout::planar, make_fourcc("UYVY")},
    {-411, 2, 1, false, FileLayout::packed_uyvy, make_fourcc("UYVY")},
    {422, 2, 1, false, FileLayout::planar, make_fourcc("YUY2")},
    {-422, 2, 1, false, FileLayout::planar, make_fourcc("YVYU")},
    {444, 1, 1, false, FileLayout::planar, make_fourcc("AYUV")},
    {-444, 1, 1, false, FileLayout::planar, make_fourcc("AYUV")},
    {-420, 2, 2, false, FileLayout::planar, make_fourcc("YV12")},
    {420, 2, 2, false, FileLayout::planar, make_fourcc("IYUV")},
};

// AYUV keeps the A byte of every pixel (offset 3) untouched. Where the display has no AYUV,
// 4:4:4 pictures are shown through IYUV (see create_overlay).
constexpr OverlayLayout kOverlayLayouts[] = {
    // fourcc, name, planar, overlay plane of Y U V, packed offsets, packed steps, grid step
    {make_fourcc("IYUV"), "YUV", true, {0, 1, 2}, {0, 0, 0}, {1, 1, 1}, 1},
    {make_fourcc("YV12"), "YUV12", true, {0, 2, 1}, {0, 0, 0}, {1, 1, 1}, 1},
    {make_fourcc("YUY2"), "YUYV", false, {0, 0, 0}, {0, 1, 3}, {2, 4, 4}, 2},
    {make_fourcc("YVYU"), "YVYU", false, {0, 0, 0}, {0, 3, 1}, {2, 4, 4}, 2},
    {make_fourcc("UYVY"), "UYVY", false, {0, 0, 0}, {1, 0, 2}, {2, 4, 4}, 2},
    {make_fourcc("AYUV"), "AYUV", false, {0, 0, 0}, {2, 1, 0}, {4, 4, 4}, 4},
};

const PictureFormat* find_format(int32_t code) {
  for (const PictureFormat& row : kPictureFormats)
    if (row.code == code) return &row;
  return nullptr;
}

}  // namespace

const PictureFormat& format_info(int32_t format_code) {
  static const PictureFormat& default_format = *find_format(kDefaultFormatCode);
  const PictureFormat* row = find_format(format_code);
  return row != nullptr ? *row : default_format;
}

FileLayout sequence_layout(const ViewerState& vs) {
  const FileLayout table_layout = format_info(vs.format_code).layout;
  return table_layout != FileLayout::planar ? table_layout : vs.file_layout;
}

const OverlayLayout* overlay_layout(uint32_t fourcc) {
  for (const OverlayLayout& layout : kOverlayLayouts)
    if (layout.fourcc == fourcc) return &layout;
  return nullptr;
}

const char* overlay_display_name(uint32_t fourcc) {
  const OverlayLayout* layout = overlay_layout(fourcc);
  return layout != nullptr ? layout->name : "";
}

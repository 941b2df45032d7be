#include "model/geometry.h"

namespace {

struct FormatRow {
  int32_t code;
  FormatInfo info;
};

// The sign of a code changes at most the overlay; -411 alone also changes the file layout
// (packed U Y V Y), which the frame reader handles.
constexpr FormatRow kFormats[] = {
    {400, {2, 2, true, false, false, 1, make_fourcc("YV12")}},
    {-400, {2, 2, true, false, false, 1, make_fourcc("YV12")}},
    {411, {2, 1, false, false, true, 2, make_fourcc("UYVY")}},
    {-411, {2, 1, false, false, true, 2, make_fourcc("UYVY")}},
    {422, {2, 1, false, false, true, 2, make_fourcc("YUY2")}},
    {-422, {2, 1, false, false, true, 2, make_fourcc("YVYU")}},
    {444, {1, 1, false, true, true, 4, make_fourcc("AYUV")}},
    {-444, {1, 1, false, true, true, 4, make_fourcc("AYUV")}},
    {-420, {2, 2, false, false, false, 1, make_fourcc("YV12")}},
    {420, {2, 2, false, false, false, 1, make_fourcc("IYUV")}},
};

constexpr const FormatInfo& kDefaultFormat = kFormats[9].info;

struct OverlayName {
  uint32_t fourcc;
  const char* name;
};

constexpr OverlayName kOverlayNames[] = {
    {make_fourcc("YV12"), "YUV12"}, {make_fourcc("IYUV"), "YUV"},  {make_fourcc("YUY2"), "YUYV"},
    {make_fourcc("UYVY"), "UYVY"},  {make_fourcc("YVYU"), "YVYU"},
};

}  // namespace

const FormatInfo& format_info(int32_t format_code) {
  for (const FormatRow& row : kFormats)
    if (row.code == format_code) return row.info;
  return kDefaultFormat;
}

const char* overlay_display_name(uint32_t fourcc) {
  for (const OverlayName& entry : kOverlayNames)
    if (entry.fourcc == fourcc) return entry.name;
  return "AYUV";
}

void derive_geometry(ViewerState& vs) {
  const FormatInfo& info = format_info(vs.format_code);
  const uint32_t w = vs.plane_width[0];
  const uint32_t h = vs.plane_height[0];
  uint32_t chroma_w = info.full_chroma_width ? w : w / 2;
  uint32_t chroma_h = info.full_chroma_height ? h : h / 2;
  if (info.grey) chroma_w = chroma_h = 0;
  for (int p = 1; p < kPlaneCount; ++p) {
    vs.plane_width[p] = chroma_w;
    vs.plane_height[p] = chroma_h;
  }
  vs.chroma_x_div = info.chroma_x_div;
  vs.chroma_y_div = info.chroma_y_div;
  vs.pixel_step = info.pixel_step;
  vs.overlay_fourcc = info.overlay_fourcc;
  vs.bitc = info.grey ? 1 : 7;
}

uint64_t frame_bytes(const ViewerState& vs) {
  uint64_t bytes = 0;
  for (int p = 0; p < kPlaneCount; ++p) bytes += uint64_t(vs.plane_width[p]) * vs.plane_height[p];
  return bytes;
}

int64_t frame_offset(const ViewerState& vs) {
  return int64_t(frame_bytes(vs)) * (int64_t(vs.frame_no) - 1);
}

bool picture_size_is_valid(const ViewerState& vs) {
  const uint32_t w = vs.plane_width[0], h = vs.plane_height[0];
  return w >= 1 && h >= 1 && w <= kMaxPictureSide && h <= kMaxPictureSide;
}

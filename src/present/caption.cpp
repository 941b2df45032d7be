#include "present/caption.h"

#include <cinttypes>
#include <cstdio>

#include "analysis/compare.h"
#include "analysis/metrics.h"
#include "model/frame_reader.h"
#include "model/geometry.h"
#include "model/info_files.h"
#include "model/slots.h"
#include "present/two_slot_layout.h"
#include "present/view.h"
#include "present/view_modes.h"

namespace {

// What grey pictures show for U and V: they have no chroma samples, and the window shows their
// chroma as this neutral value.
constexpr unsigned kNeutralChroma = 128;

// The luma sample under the pointer and the chroma sample that covers it.
struct PointerSample {
  int32_t x, y;    // luma position, held inside the picture
  int32_t cx, cy;  // chroma position (0, 0 for grey pictures)
};

struct Samples {
  unsigned y, u, v;
};

// The grid cell that holds a luma position. Grid sizes below 1 divide the picture into no
// cells at all.
struct GridCell {
  bool valid;
  int32_t col, row, number, in_x, in_y;
};

PointerSample pointer_sample(const ViewerState& vs) {
  int mx = 0, my = 0;
  SDL_GetMouseState(&mx, &my);
  PointerSample at{};
  // The sample the window shows under the pointer, at the view's scale and pan position; a
  // pointer right of or below the picture (a full-screen window) reads the last column or row.
  at.x = sample_x_at(vs, mx);
  at.y = sample_y_at(vs, my);
  if (vs.session.plane_width[1] != 0) {
    at.cx = at.x / vs.session.chroma_x_div;
    at.cy = at.y / vs.session.chroma_y_div;
  }
  return at;
}

// Sample (x, y) of one plane, its native value at any depth; 0 outside it.
unsigned picture_sample(const Picture& picture, int p, int32_t x, int32_t y) {
  const PlaneView& plane = picture[p];
  if (uint32_t(x) >= plane.width || uint32_t(y) >= plane.height) return 0;
  return picture.sample(p, uint32_t(x), uint32_t(y));
}

Samples slot_samples(const ViewerState& vs, int slot, const PointerSample& at) {
  const Picture shown = slot_picture(vs.session, slot);
  if (shown.empty()) return {0, 0, 0};
  // Grey pictures show the neutral chroma of their depth (128 for 8 bits, 512 for 10).
  const unsigned neutral = kNeutralChroma << (shown.bit_depth - 8);
  Samples s{picture_sample(shown, 0, at.x, at.y), neutral, neutral};
  if (vs.session.plane_width[1] != 0) {
    s.u = picture_sample(shown, 1, at.cx, at.cy);
    s.v = picture_sample(shown, 2, at.cx, at.cy);
  }
  return s;
}

Samples shown_samples(const ViewerState& vs, const PointerSample& at) {
  return slot_samples(vs, vs.view.shown_slot, at);
}

// The cell number divides the product row * W by the grid width, not W alone: for a width that
// is not a multiple of grid_w, consecutive rows of cells do not step by a whole number of cells.
// Info files number their paragraphs this way.
GridCell grid_cell(const ViewerState& vs, const PointerSample& at) {
  if (vs.view.grid_w < 1 || vs.view.grid_h < 1) return {false, 0, 0, 0, 0, 0};
  GridCell cell{true, at.x / vs.view.grid_w, at.y / vs.view.grid_h,
                0,    at.x % vs.view.grid_w, at.y % vs.view.grid_h};
  cell.number = cell.col + int32_t(int64_t(cell.row) * vs.session.plane_width[0] / vs.view.grid_w);
  return cell;
}

const char* shown_slot_name(const ViewerState& vs) {
  return vs.view.shown_slot >= 0 && vs.view.shown_slot < kSlotCount
             ? vs.session.slot_name[vs.view.shown_slot]
             : "";
}

bool can_measure_cells(const ViewerState& vs) {
  return slot_has_planes(vs.session, kMainSlot) && slot_has_planes(vs.session, kCompareSlot);
}

void sample_values_text(ViewerState& vs, const PointerSample& at, const Samples& s) {
  std::snprintf(vs.view.caption_text, sizeof vs.view.caption_text,
                "frame %3d, zoom=%3d, %3dx%3d=d(%3d,%3d,%3d)x(%02x,%02x,%02x)o(%o,%o,%o)",
                vs.session.frame_no, shown_zoom(vs.view), at.x, at.y, s.y, s.u, s.v, s.y, s.u, s.v,
                s.y, s.u, s.v);
}

void grid_cell_text(ViewerState& vs, const PointerSample& at, const Samples& s) {
  const GridCell cell = grid_cell(vs, at);
  if (!cell.valid) {
    std::snprintf(vs.view.caption_text, sizeof vs.view.caption_text,
                  "frame %d,%dx%d no grid cell=x(%02x,%02x,%02x)d(%d,%d,%d)o(%o,%o,%o)",
                  vs.session.frame_no, vs.view.grid_w, vs.view.grid_h, s.y, s.u, s.v, s.y, s.u, s.v,
                  s.y, s.u, s.v);
    return;
  }
  std::snprintf(vs.view.caption_text, sizeof vs.view.caption_text,
                "frame %d,%dx%d*%dx%d(%d)+%dx%d=x(%02x,%02x,%02x)d(%d,%d,%d)o(%o,%o,%o)",
                vs.session.frame_no, vs.view.grid_w, vs.view.grid_h, cell.col, cell.row,
                cell.number, cell.in_x, cell.in_y, s.y, s.u, s.v, s.y, s.u, s.v, s.y, s.u, s.v);
}

// Offsets of the three samples in a planar file read from its start: they take no account of
// shift tables, field modes or the packed input. 64-bit, as sequences of many GiB are read.
void file_position_text(ViewerState& vs, const PointerSample& at, const Samples& s) {
  const int64_t w = vs.session.plane_width[0], h = vs.session.plane_height[0];
  const int64_t chroma_w = vs.session.plane_width[1], chroma_h = vs.session.plane_height[1];
  // Before the first picture has been read (frame 0) the offsets are those of the first one.
  // A Y4M file's pictures start after the header and their frame lines.
  // Samples of more than 8 bits take two bytes each: the offsets are those of their low bytes.
  const int64_t frame = shown_picture_offset(vs.session);
  const int64_t bytes = sample_bytes(vs.session);
  const int64_t oy = frame + bytes * (at.y * w + at.x);
  const int64_t ou = frame + bytes * (w * h + at.cy * chroma_w + at.cx);
  const int64_t ov = frame + bytes * (w * h + chroma_w * chroma_h +
                                      at.cy * int64_t(vs.session.plane_width[2]) + at.cx);
  std::snprintf(vs.view.caption_text, sizeof vs.view.caption_text,
                "frame %d,%dx%d pos X%" PRIx64 ",%" PRIx64 ",%" PRIx64 ":%" PRId64 ",%" PRId64
                ",%" PRId64 "=x(%02x,%02x,%02x)d(%d,%d,%d)o(%o,%o,%o)",
                vs.session.frame_no, at.x, at.y, uint64_t(oy), uint64_t(ou), uint64_t(ov), oy, ou,
                ov, s.y, s.u, s.v, s.y, s.u, s.v, s.y, s.u, s.v);
}

void view_settings_text(ViewerState& vs) {
  std::snprintf(vs.view.caption_text, sizeof vs.view.caption_text, "frame %d %s zoom=%d bitc=%d",
                vs.session.frame_no, shown_slot_name(vs), shown_zoom(vs.view), vs.view.bitc);
}

// A metric of luma shows Y alone.
bool luma_only_metric(const ComparisonState& comparison) {
  const MetricExtractor* extractor = extractor_of(chosen_metric(comparison));
  return extractor != nullptr && extractor->luma_only;
}

void frame_metric_text(ViewerState& vs) {
  if (luma_only_metric(vs.comparison)) {
    std::snprintf(vs.view.caption_text, sizeof vs.view.caption_text, "frame %d %s Y:%4.3f cmp=%d",
                  vs.session.frame_no, metric_caption_name(chosen_metric(vs.comparison)),
                  vs.comparison.metric_result.headline()[0], vs.comparison.cmp_mode);
    return;
  }
  std::snprintf(vs.view.caption_text, sizeof vs.view.caption_text,
                "frame %d %s Y:%4.3f U:%4.3f V:%4.3f cmp=%d", vs.session.frame_no,
                metric_caption_name(chosen_metric(vs.comparison)),
                vs.comparison.metric_result.headline()[0],
                vs.comparison.metric_result.headline()[1],
                vs.comparison.metric_result.headline()[2], vs.comparison.cmp_mode);
}

// Measures slot 0 against slot 1 over the grid cell under the pointer, whatever slot is shown.
// The cell goes to the metric engine as it is: the engine keeps every window inside its plane.
void cell_metric_text(ViewerState& vs, const PointerSample& at) {
  const GridCell cell = grid_cell(vs, at);
  if (!cell.valid) {
    std::snprintf(vs.view.caption_text, sizeof vs.view.caption_text,
                  "frame %d %s %dx%d no grid cell", vs.session.frame_no,
                  metric_caption_name(chosen_metric(vs.comparison)), vs.view.grid_w,
                  vs.view.grid_h);
    return;
  }
  if (!can_measure_cells(vs)) {
    std::snprintf(vs.view.caption_text, sizeof vs.view.caption_text,
                  "frame %d %s %dx%d*%dx%d(%d)=no compare sequence", vs.session.frame_no,
                  metric_caption_name(chosen_metric(vs.comparison)), vs.view.grid_w, vs.view.grid_h,
                  cell.col, cell.row, cell.number);
    return;
  }
  const SampleWindow luma{cell.col * vs.view.grid_w, cell.row * vs.view.grid_h, vs.view.grid_w,
                          vs.view.grid_h};
  const MetricWindows windows{
      luma, chroma_window_of(luma, vs.session.chroma_x_div, vs.session.chroma_y_div)};
  double m[kPlaneCount] = {0.0, 0.0, 0.0};
  bool measured = true;
  const MetricCode* code = chosen_metric(vs.comparison);
  if (code != nullptr && code->sum_conversion) {
    convert_running_sums(vs.comparison, vs.session.sample_bits, m);
  } else {
    const MetricValues values = compute_metric(code, slot_picture(vs.session, kMainSlot),
                                               slot_picture(vs.session, kCompareSlot), windows);
    for (int p = 0; p < kPlaneCount; ++p) m[p] = values.value[p];
    measured = values.measured;
  }
  // The name is taken after the conversion: a pending sum conversion (-1) has become PSNR.
  // VMAF measures no cell below its smallest size: no number rather than a made-up one.
  if (luma_only_metric(vs.comparison)) {
    char value[32] = "too small";
    if (measured) std::snprintf(value, sizeof value, "%4.3f", m[0]);
    std::snprintf(vs.view.caption_text, sizeof vs.view.caption_text,
                  "frame %d %s %dx%d*%dx%d(%d)=Y:%s", vs.session.frame_no,
                  metric_caption_name(chosen_metric(vs.comparison)), vs.view.grid_w, vs.view.grid_h,
                  cell.col, cell.row, cell.number, value);
    return;
  }
  std::snprintf(vs.view.caption_text, sizeof vs.view.caption_text,
                "frame %d %s %dx%d*%dx%d(%d)=Y:%4.3f U:%4.3f V:%4.3f", vs.session.frame_no,
                metric_caption_name(chosen_metric(vs.comparison)), vs.view.grid_w, vs.view.grid_h,
                cell.col, cell.row, cell.number, m[0], m[1], m[2]);
}

void cell_info_text(ViewerState& vs, const PointerSample& at) {
  if (vs.session.info_file == nullptr) {
    std::snprintf(vs.view.caption_text, sizeof vs.view.caption_text, "frame %d %s zoom=%d %s",
                  vs.session.frame_no, shown_slot_name(vs), shown_zoom(vs.view),
                  vs.session.no_info_text);
    return;
  }
  const GridCell cell = grid_cell(vs, at);
  if (!cell.valid) {
    std::snprintf(vs.view.caption_text, sizeof vs.view.caption_text,
                  "frame %d %s zoom=%d no grid cell", vs.session.frame_no, shown_slot_name(vs),
                  shown_zoom(vs.view));
    return;
  }
  read_info_paragraph(vs.session, cell.number, vs.view.caption_text, sizeof vs.view.caption_text);
}

void slot_caption(ViewerState& vs, const PointerSample& at) {
  switch (vs.view.caption_type) {
    case 1:
      grid_cell_text(vs, at, shown_samples(vs, at));
      break;
    case 2:
      file_position_text(vs, at, shown_samples(vs, at));
      break;
    case 3:
      view_settings_text(vs);
      break;
    case 4:
      frame_metric_text(vs);
      break;
    case 5:
      cell_metric_text(vs, at);
      break;
    case 6:
      cell_info_text(vs, at);
      break;
    default:
      sample_values_text(vs, at, shown_samples(vs, at));
      break;
  }
}

const char* side_name(const ViewState& view, int side) {
  const bool down = split_view(view) ? view.split_horizontal != 0 : view.beside_down != 0;
  return side == 0 ? (down ? "top" : "left") : (down ? "bottom" : "right");
}

// A two-slot view: the caption of the slot on the pointer's side, as if it were shown, named by
// its side and slot, then the other slot's samples at the same position.
void two_slot_caption(ViewerState& vs, const PointerSample& at) {
  int mx = 0, my = 0, window_w = 0, window_h = 0;
  SDL_GetMouseState(&mx, &my);
  whole_window(vs, &window_w, &window_h);
  const int side = side_at(vs.view, window_w, window_h, mx, my);
  const int slot = vs.view.pair_slots[side], other = vs.view.pair_slots[1 - side];
  const int32_t shown = vs.view.shown_slot;
  vs.view.shown_slot = slot;
  slot_caption(vs, at);
  vs.view.shown_slot = shown;
  const Samples s = slot_samples(vs, other, at);
  char tail[96];
  std::snprintf(tail, sizeof tail, " | %s %d: d(%d,%d,%d)x(%02x,%02x,%02x)",
                side_name(vs.view, 1 - side), other + 1, s.y, s.u, s.v, s.y, s.u, s.v);
  const std::string text = std::string("[") + side_name(vs.view, side) + " " +
                           std::to_string(slot + 1) + "] " + vs.view.caption_text + tail;
  copy_text(vs.view.caption_text, text.c_str());
}

}  // namespace

void build_caption(ViewerState& vs) {
  const PointerSample at = pointer_sample(vs);
  if (vs.view.two_slot_view != kOneSlotView) {
    two_slot_caption(vs, at);
    return;
  }
  slot_caption(vs, at);
  const std::string label = flicker_label(vs.view);
  if (!label.empty()) copy_text(vs.view.caption_text, (label + vs.view.caption_text).c_str());
}

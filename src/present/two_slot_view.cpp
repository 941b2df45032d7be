#include "present/two_slot_view.h"

#include <cstring>
#include <vector>

#include "model/formats.h"
#include "model/sample_depth.h"
#include "model/slots.h"
#include "present/display.h"
#include "present/readout.h"
#include "present/two_slot_layout.h"
#include "present/view.h"

namespace {

constexpr uint8_t kNeutral = 128;
constexpr uint8_t kBlack = 16;         // beside the picture and in the gap
constexpr uint8_t kDividerLuma = 235;  // the split view's line
constexpr int kSmallestMark = 7;       // window pixels a side of the pointer's mark covers at least

// One axis of the window: for each pixel the side it decides (-1: this axis decides none), the
// luma sample along the axis (-1: none, beside the picture) and whether it is the divider's
// line or the gap.
struct Axis {
  std::vector<int8_t> side;
  std::vector<int32_t> sample;
  std::vector<uint8_t> separator;
};

Axis axis_of(const ViewerState& vs, bool down, int length) {
  Axis axis;
  axis.side.assign(size_t(length), -1);
  axis.sample.assign(size_t(length), -1);
  axis.separator.assign(size_t(length), 0);
  const ViewState& view = vs.view;
  const bool split_axis = split_view(view) && (view.split_horizontal != 0) == down;
  const bool pane_axis = side_by_side(view) && (view.beside_down != 0) == down;
  const int divider = shown_divider(view, length);
  const int64_t size = down ? vs.session.plane_height[0] : vs.session.plane_width[0];
  for (int m = 0; m < length; ++m) {
    int local = m;
    const int pane = pane_on_axis(view, down, length, m, &local);
    if (pane_axis) axis.side[size_t(m)] = int8_t(pane < 0 ? 1 : pane);
    if (split_axis) axis.side[size_t(m)] = int8_t(m < divider ? 0 : 1);
    if ((pane_axis && pane < 0) || (split_axis && (m == divider || m == divider + 1))) {
      axis.separator[size_t(m)] = 1;
      continue;
    }
    const int64_t sample = pane_sample(vs, down, local);
    if (sample >= 0 && sample < size) axis.sample[size_t(m)] = int32_t(sample);
  }
  return axis;
}

// The two pictures at 8 bits, each in storage of its own.
struct PairPictures {
  Picture picture[2];
};

bool pair_pictures(const ViewerState& vs, PairPictures& pair) {
  static std::vector<uint8_t> storage[2][kPlaneCount];
  for (int side = 0; side < 2; ++side) {
    const Picture picture = slot_picture(vs.session, vs.view.pair_slots[side]);
    if (picture.empty()) return false;
    pair.picture[side] = eight_bit_picture(picture, storage[side]);
  }
  return true;
}

bool plane_visible(const ViewState& view, int p) { return ((view.bitc >> p) & 1) != 0; }

// What each sample of a plane's row (or each row of a plane) shows along one axis: the divider's
// line or the gap, nothing (beside the picture), a side, or a sample whose side the other axis
// decides; and the plane's sample there.
constexpr int8_t kLine = -1, kNothing = -2, kEitherSide = 2;
struct Lookup {
  std::vector<int8_t> state;
  std::vector<int32_t> index;
};

// Entry i covers window pixel i * step; a plane of plane_len samples along the axis is indexed
// from the luma sample as its chroma covers it.
Lookup lookup_of(const Axis& axis, int count, int step, uint32_t plane_len, uint32_t luma_len) {
  Lookup lookup;
  lookup.state.assign(size_t(count), kNothing);
  lookup.index.assign(size_t(count), 0);
  for (int i = 0; i < count; ++i) {
    const size_t m = size_t(i) * size_t(step);
    if (m >= axis.sample.size()) continue;
    if (axis.separator[m] != 0) {
      lookup.state[size_t(i)] = kLine;
    } else if (axis.sample[m] >= 0 && luma_len > 0) {
      lookup.state[size_t(i)] = axis.side[m] >= 0 ? axis.side[m] : kEitherSide;
      lookup.index[size_t(i)] = int32_t(uint64_t(axis.sample[m]) * plane_len / luma_len);
    }
  }
  return lookup;
}

// Where one plane of the window's picture goes: sample i of row r at
// base + r * pitch + offset + i * byte_step.
struct PlaneTarget {
  uint8_t* base;
  int pitch, offset, byte_step, columns, rows;
};

// The levels of a plane where it shows no sample, and its two pictures' planes (nullptr: the
// plane is hidden or the picture has none, shown neutral).
struct PlaneSources {
  const PlaneView* plane[2];
  uint8_t line, nothing;
};

void write_plane(const PlaneTarget& target, const Lookup& columns, const Lookup& rows,
                 const PlaneSources& sources) {
  for (int r = 0; r < target.rows; ++r) {
    uint8_t* out = target.base + size_t(r) * target.pitch + target.offset;
    const int8_t row_state = rows.state[size_t(r)];
    const uint8_t* from[2] = {nullptr, nullptr};
    for (int side = 0; side < 2; ++side)
      if (row_state >= 0 && sources.plane[side] != nullptr)
        from[side] = sources.plane[side]->row(uint32_t(rows.index[size_t(r)]));
    for (int i = 0; i < target.columns; ++i) {
      const int8_t state = columns.state[size_t(i)];
      uint8_t value = sources.nothing;
      if (state == kLine || row_state == kLine) {
        value = sources.line;
      } else if (state != kNothing && row_state != kNothing) {
        const int side = state != kEitherSide ? state : row_state != kEitherSide ? row_state : 0;
        value = from[side] != nullptr ? from[side][columns.index[size_t(i)]] : kNeutral;
      }
      out[size_t(i) * size_t(target.byte_step)] = value;
    }
  }
}

struct Composition {
  const ViewState& view;
  const PairPictures& pair;
  Axis across, down;
  int width, height;  // the window
};

PlaneSources sources_of(const Composition& c, int p) {
  PlaneSources sources{{nullptr, nullptr}, kNeutral, kNeutral};
  if (p == 0) {
    sources.line = split_view(c.view) ? kDividerLuma : kBlack;
    sources.nothing = kBlack;
  }
  for (int side = 0; side < 2; ++side) {
    const PlaneView& plane = c.pair.picture[side][p];
    if (plane_visible(c.view, p) && plane.has_samples()) sources.plane[side] = &plane;
  }
  return sources;
}

// One plane whose samples cover step_x x step_y window pixels each.
void compose_plane(const Composition& c, int p, const PlaneTarget& target, int step_x, int step_y) {
  const Picture& picture = c.pair.picture[0];
  write_plane(target,
              lookup_of(c.across, target.columns, step_x, picture[p].width, picture[0].width),
              lookup_of(c.down, target.rows, step_y, picture[p].height, picture[0].height),
              sources_of(c, p));
}

int at_most(int a, int b) { return a < b ? a : b; }

void compose_planar(SDL_Overlay& overlay, const OverlayLayout& layout, const Composition& c) {
  for (int p = 0; p < kPlaneCount; ++p) {
    const int k = layout.overlay_plane[p];
    if (k >= overlay.planes) continue;
    const int d = overlay_plane_divisor(layout.fourcc, k);
    const PlaneTarget target{overlay.pixels[k],
                             overlay.pitches[k],
                             0,
                             1,
                             at_most((c.width + d - 1) / d, overlay.w / d),
                             at_most((c.height + d - 1) / d, overlay.h / d)};
    compose_plane(c, p, target, d, d);
  }
}

// Packed formats: each pixel's luma, and the chroma of the pixel each chroma sample starts at;
// nothing is written past a row's pitch.
void compose_packed(SDL_Overlay& overlay, const OverlayLayout& layout, const Composition& c) {
  const int pitch = overlay.pitches[0];
  for (int p = 0; p < kPlaneCount; ++p) {
    const int pixels = layout.step[p] / layout.step[0];  // window pixels per sample
    if (pixels < 1) continue;
    const int fitting = (pitch - layout.offset[p] + layout.step[p] - 1) / layout.step[p];
    const PlaneTarget target{overlay.pixels[0],
                             pitch,
                             layout.offset[p],
                             layout.step[p],
                             at_most(at_most((c.width + pixels - 1) / pixels, fitting),
                                     (overlay.w + pixels - 1) / pixels),
                             at_most(c.height, overlay.h)};
    compose_plane(c, p, target, pixels, 1);
  }
}

uint8_t* luma_pixel(SDL_Overlay& overlay, const OverlayLayout& layout, int x, int y) {
  if (layout.planar)
    return overlay.pixels[layout.overlay_plane[0]] +
           size_t(y) * overlay.pitches[layout.overlay_plane[0]] + x;
  return overlay.pixels[0] + size_t(y) * overlay.pitches[0] + layout.offset[0] +
         size_t(x) * layout.step[0];
}

// The grid over the luma of every pixel that shows a sample.
void draw_pair_grid(SDL_Overlay& overlay, const OverlayLayout& layout, const Composition& c) {
  const int width = at_most(c.width, overlay.w), height = at_most(c.height, overlay.h);
  for (int y = 0; y < height; ++y) {
    if (c.down.separator[size_t(y)] != 0 || c.down.sample[size_t(y)] < 0) continue;
    for (int x = 0; x < width; ++x) {
      if (c.across.separator[size_t(x)] != 0 || c.across.sample[size_t(x)] < 0) continue;
      const uint8_t mark = grid_mark_at(c.across.sample[size_t(x)], c.down.sample[size_t(y)],
                                        c.view.grid_w, c.view.grid_h);
      if (mark != 0) *luma_pixel(overlay, layout, x, y) = mark;
    }
  }
}

// The pixels of one pane along one axis that show `sample`: [first, last], or first > last.
void pixels_showing(const Axis& axis, int side, int32_t sample, int* first, int* last) {
  *first = int(axis.sample.size());
  *last = -1;
  for (size_t m = 0; m < axis.sample.size(); ++m) {
    if (axis.sample[m] != sample || (axis.side[m] >= 0 && axis.side[m] != side)) continue;
    if (int(m) < *first) *first = int(m);
    *last = int(m);
  }
}

// Whether window pixel (x, y) shows pane `side`: a mark stays inside its pane.
bool in_pane(const Composition& c, int side, int x, int y, int width, int height) {
  if (x < 0 || y < 0 || x >= width || y >= height) return false;
  const size_t i = size_t(x), j = size_t(y);
  if (c.across.separator[i] != 0 || c.down.separator[j] != 0) return false;
  return (c.across.side[i] < 0 || c.across.side[i] == side) &&
         (c.down.side[j] < 0 || c.down.side[j] == side);
}

struct MarkedSample {
  bool drawn = false;
  int32_t x = 0, y = 0;
};
MarkedSample& marked() {
  static MarkedSample mark;
  return mark;
}

// Side by side, the sample under the pointer is framed in both panes: a line around the pixels
// that show it (at least kSmallestMark wide), light on dark and dark on light.
void mark_pointer_sample(const ViewerState& vs, SDL_Overlay& overlay, const OverlayLayout& layout,
                         const Composition& c) {
  int mx = 0, my = 0;
  SDL_GetMouseState(&mx, &my);
  const int32_t sx = sample_x_at(vs, mx), sy = sample_y_at(vs, my);
  marked() = {true, sx, sy};
  const int width = c.width < overlay.w ? c.width : overlay.w;
  const int height = c.height < overlay.h ? c.height : overlay.h;
  for (int side = 0; side < 2; ++side) {
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    pixels_showing(c.across, side, sx, &x0, &x1);
    pixels_showing(c.down, side, sy, &y0, &y1);
    if (x0 > x1 || y0 > y1) continue;
    auto widen = [](int* a, int* b) {
      const int missing = kSmallestMark - (*b - *a + 1);
      if (missing > 0) *a -= missing / 2, *b += missing - missing / 2;
    };
    widen(&x0, &x1);
    widen(&y0, &y1);
    for (int y = y0 - 1; y <= y1 + 1; ++y)
      for (int x = x0 - 1; x <= x1 + 1; ++x) {
        const bool edge = x == x0 - 1 || x == x1 + 1 || y == y0 - 1 || y == y1 + 1;
        if (!edge || !in_pane(c, side, x, y, width, height)) continue;
        uint8_t* luma = luma_pixel(overlay, layout, x, y);
        *luma = *luma < kNeutral ? kDividerLuma : kBlack;
      }
  }
}

// The pair overlay for the window: made anew when the window's size or the format changed.
// Packed pixel pairs get an even width (see video.cpp); the extra column lies outside the window.
SDL_Overlay* pair_overlay_for(ViewerState& vs) {
  SDL_Surface* screen = vs.window.screen;
  const uint32_t format = vs.window.overlay->format;
  const OverlayLayout* layout = overlay_layout(format);
  const bool pairs = layout != nullptr && !layout->planar && layout->step[0] == 2;
  const int width = pairs && screen->w % 2 == 1 ? screen->w + 1 : screen->w;
  SDL_Overlay* pair = vs.window.pair_overlay;
  if (pair != nullptr && (pair->w != width || pair->h != screen->h || pair->format != format))
    free_pair_overlay(vs);
  if (vs.window.pair_overlay != nullptr) return vs.window.pair_overlay;
  pair = SDL_CreateYUVOverlay(width, screen->h, format, screen);
  if (pair != nullptr && SDL_LockYUVOverlay(pair) == 0) {
    for (int k = 0; k < pair->planes; ++k)
      std::memset(pair->pixels[k], kNeutral,
                  size_t(pair->pitches[k]) * size_t(pair->h / overlay_plane_divisor(format, k)));
    SDL_UnlockYUVOverlay(pair);
  }
  vs.window.pair_overlay = pair;
  return pair;
}

}  // namespace

uint8_t grid_mark_at(int64_t x, int64_t y, int grid_w, int grid_h) {
  if (grid_w < 1 || grid_h < 1 || x < 0 || y < 0) return 0;
  // Along a cell line: bright every half cell, dark a quarter cell after each (over the bright
  // one where a quarter cell is less than a sample). The columns' marks go over the rows'.
  auto along = [](int64_t position, int64_t cell) -> uint8_t {
    const int64_t half = (cell + 1) / 2, quarter = cell / 4;
    if (position % half == quarter) return 32;
    return position % half == 0 ? 240 : 0;
  };
  if (x % grid_w == 0) {
    const uint8_t mark = along(y, grid_h);
    if (mark != 0) return mark;
  }
  return y % grid_h == 0 ? along(x, grid_w) : 0;
}

bool show_two_slots(ViewerState& vs) {
  PairPictures pair;
  if (vs.window.overlay == nullptr || vs.window.screen == nullptr || !pair_pictures(vs, pair))
    return false;
  const OverlayLayout* layout = overlay_layout(vs.window.overlay->format);
  SDL_Overlay* overlay = layout != nullptr ? pair_overlay_for(vs) : nullptr;
  if (overlay == nullptr) return false;
  vs.view.display_rect = view_display_rect(vs);
  const int width = vs.window.screen->w, height = vs.window.screen->h;
  const Composition composition{
      vs.view, pair, axis_of(vs, false, width), axis_of(vs, true, height), width, height};
  if (SDL_LockYUVOverlay(overlay) != 0) return false;
  if (layout->planar)
    compose_planar(*overlay, *layout, composition);
  else
    compose_packed(*overlay, *layout, composition);
  if (vs.view.grid_on == 1 && plane_visible(vs.view, 0))
    draw_pair_grid(*overlay, *layout, composition);
  marked().drawn = false;
  if (side_by_side(vs.view)) mark_pointer_sample(vs, *overlay, *layout, composition);
  if (vs.view.readout_on != 0)
    draw_readout_into(vs, *overlay, VisibleArea{0, 0, width, height, 1.0}, width);
  SDL_UnlockYUVOverlay(overlay);
  display_overlay(vs);
  return true;
}

bool pair_mark_moved(const ViewerState& vs) {
  if (!side_by_side(vs.view) || !marked().drawn) return false;
  int mx = 0, my = 0;
  SDL_GetMouseState(&mx, &my);
  if (sample_x_at(vs, mx) == marked().x && sample_y_at(vs, my) == marked().y) return false;
  SDL_Event waiting;
  return SDL_PeepEvents(&waiting, 1, SDL_PEEKEVENT, SDL_ALLEVENTS) <= 0;
}

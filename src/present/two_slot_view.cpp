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

// What one window pixel shows: a sample of the first or second slot, or a fixed level.
struct Shown {
  int side;       // 0 or 1; -1: no sample
  int32_t x, y;   // the luma sample
  uint8_t level;  // without a sample: the luma shown (chroma is neutral)
};

Shown shown_at(const ViewState& view, const Axis& across, const Axis& down, int px, int py) {
  const size_t i = size_t(px), j = size_t(py);
  if (across.separator[i] != 0 || down.separator[j] != 0)
    return {-1, 0, 0, split_view(view) ? kDividerLuma : kBlack};
  if (across.sample[i] < 0 || down.sample[j] < 0) return {-1, 0, 0, kBlack};
  const int side = across.side[i] >= 0 ? across.side[i] : down.side[j] >= 0 ? down.side[j] : 0;
  return {side, across.sample[i], down.sample[j], 0};
}

// The two pictures at 8 bits, each in storage of its own.
struct PairPictures {
  Picture picture[2];
};

bool pair_pictures(const ViewerState& vs, PairPictures& pair) {
  static std::vector<uint8_t> storage[2][kPlaneCount];
  for (int side = 0; side < 2; ++side) {
    const Picture picture = slot_picture(vs, vs.view.pair_slots[side]);
    if (picture.empty()) return false;
    pair.picture[side] = eight_bit_picture(picture, storage[side]);
  }
  return true;
}

bool plane_visible(const ViewState& view, int p) { return ((view.bitc >> p) & 1) != 0; }

uint8_t luma_of(const ViewState& view, const PairPictures& pair, const Shown& shown) {
  if (shown.side < 0) return shown.level;
  if (!plane_visible(view, 0)) return kNeutral;
  if (view.grid_on == 1) {
    const uint8_t mark = grid_mark_at(shown.x, shown.y, view.grid_w, view.grid_h);
    if (mark != 0) return mark;
  }
  return pair.picture[shown.side][0].row(uint32_t(shown.y))[shown.x];
}

// The chroma sample that covers the luma sample; grey pictures show neutral chroma.
uint8_t chroma_of(const ViewState& view, const PairPictures& pair, int p, const Shown& shown) {
  if (shown.side < 0 || !plane_visible(view, p)) return kNeutral;
  const Picture& picture = pair.picture[shown.side];
  const PlaneView& plane = picture[p];
  if (!plane.has_samples() || !picture[0].has_samples()) return kNeutral;
  const uint64_t cx = uint64_t(shown.x) * plane.width / picture[0].width;
  const uint64_t cy = uint64_t(shown.y) * plane.height / picture[0].height;
  return plane.row(uint32_t(cy))[cx];
}

struct Composition {
  const ViewState& view;
  const PairPictures& pair;
  Axis across, down;
  int width, height;  // the window
  Shown at(int px, int py) const { return shown_at(view, across, down, px, py); }
};

void compose_planar(SDL_Overlay& overlay, const OverlayLayout& layout, const Composition& c) {
  const int k0 = layout.overlay_plane[0];
  for (int y = 0; y < c.height && y < overlay.h; ++y) {
    uint8_t* row = overlay.pixels[k0] + size_t(y) * overlay.pitches[k0];
    for (int x = 0; x < c.width && x < overlay.w; ++x) row[x] = luma_of(c.view, c.pair, c.at(x, y));
  }
  for (int p = 1; p < kPlaneCount; ++p) {
    const int k = layout.overlay_plane[p];
    if (k >= overlay.planes) continue;
    const int d = overlay_plane_divisor(layout.fourcc, k);
    for (int y = 0; y * d < c.height && y < overlay.h / d; ++y) {
      uint8_t* row = overlay.pixels[k] + size_t(y) * overlay.pitches[k];
      for (int x = 0; x * d < c.width && x < overlay.w / d; ++x)
        row[x] = chroma_of(c.view, c.pair, p, c.at(x * d, y * d));
    }
  }
}

// Packed formats: each pixel's luma, and the chroma of the pixel each chroma sample starts at.
void compose_packed(SDL_Overlay& overlay, const OverlayLayout& layout, const Composition& c) {
  const int pitch = overlay.pitches[0];
  for (int y = 0; y < c.height && y < overlay.h; ++y) {
    uint8_t* row = overlay.pixels[0] + size_t(y) * pitch;
    for (int x = 0; x < c.width && x < overlay.w; ++x) {
      const Shown shown = c.at(x, y);
      const int at = x * layout.step[0];
      if (layout.offset[0] + at < pitch)
        row[layout.offset[0] + at] = luma_of(c.view, c.pair, shown);
      for (int p = 1; p < kPlaneCount; ++p)
        if (at % layout.step[p] == 0 && layout.offset[p] + at < pitch)
          row[layout.offset[p] + at] = chroma_of(c.view, c.pair, p, shown);
    }
  }
}

uint8_t* luma_pixel(SDL_Overlay& overlay, const OverlayLayout& layout, int x, int y) {
  if (layout.planar)
    return overlay.pixels[layout.overlay_plane[0]] +
           size_t(y) * overlay.pitches[layout.overlay_plane[0]] + x;
  return overlay.pixels[0] + size_t(y) * overlay.pitches[0] + layout.offset[0] +
         size_t(x) * layout.step[0];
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

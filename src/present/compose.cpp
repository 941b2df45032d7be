/*
 * Writes the shown slot's planes into the display overlay. show_frame takes the picture at 8 bits,
 * finds the layout for the overlay's format and, while the overlay is locked, composes the planes,
 * then the grid, then the readout, so that later layers lie on top. The copy and fill kernels
 * check no buffer ends, so compose_planar and compose_packed cut the sizes before calling them. A
 * two-slot view that succeeds replaces all of this.
 */
#include "present/compose.h"

#include <cstring>
#include <vector>

#include "model/sample_depth.h"
#include "model/slots.h"
#include "present/display.h"
#include "present/readout.h"
#include "present/two_slot_view.h"

namespace {

// The middle of the 8-bit range: as chroma it adds no colour, as luma it is an even grey.
constexpr uint8_t kHiddenSample = 128;

int min_int(int a, int b) { return a < b ? a : b; }

// Bit p of bitc shows plane p: 5 is binary 101, so planes 0 and 2 show and plane 1 is hidden.
bool plane_visible(const ViewerState& vs, int p) { return (vs.view.bitc >> p) & 1; }

void compose_planar(ViewerState& vs, const OverlayLayout& layout, const Picture& picture) {
  SDL_Overlay* overlay = vs.window.overlay;
  const bool reduce_chroma =
      vs.session.overlay_fourcc == make_fourcc("AYUV");  // 4:4:4 shown through IYUV
  for (int p = 0; p < kPlaneCount; ++p) {
    const int k = layout.overlay_plane[p];
    if (k >= overlay->planes) continue;
    const int rows = overlay->h / overlay_plane_divisor(layout.fourcc, k);
    const int columns = overlay->w / overlay_plane_divisor(layout.fourcc, k);
    const int pitch = overlay->pitches[k];
    uint8_t* dst = overlay->pixels[k];
    const int src_w = int(picture[p].width);
    const int src_h = int(picture[p].height);
    // Chroma starts from the overlay's own size, not the picture's, so a grey picture with src_w 0
    // still gets its chroma planes filled.
    const int w = min_int(min_int(p == 0 ? src_w : columns, pitch), columns);
    const int h = min_int(p == 0 ? src_h : rows, rows);
    // Grey pictures have no chroma samples: their chroma is always neutral.
    if (!plane_visible(vs, p) || src_w == 0 || src_h == 0) {
      fill_plane_planar(dst, pitch, w, h, kHiddenSample);
    } else if (p > 0 && reduce_chroma) {
      reduce_chroma_2x2(dst, pitch, picture[p].data, src_w, src_h);
    } else if (p > 0 && (src_w != w || src_h < h)) {
      // Chroma of another size than the overlay's (never for the formats the geometry pairs
      // with these overlays): copy what fits, row by row at the source stride.
      for (int r = 0; r < min_int(h, src_h); ++r)
        std::memcpy(dst + size_t(r) * pitch, picture[p].row(uint32_t(r)),
                    size_t(min_int(w, src_w)));
    } else {
      copy_plane_planar(dst, pitch, picture[p].data, w, h);
    }
  }
}

void compose_packed(ViewerState& vs, const OverlayLayout& layout, const Picture& picture) {
  SDL_Overlay* overlay = vs.window.overlay;
  const int pitch = overlay->pitches[0];
  for (int p = 0; p < kPlaneCount; ++p) {
    const int src_w = int(picture[p].width);
    const int h = min_int(int(picture[p].height), overlay->h);
    if (src_w == 0 || h == 0) continue;
    // Samples that would land past the row pitch are not written.
    const int fitting = (pitch - layout.offset[p] + layout.step[p] - 1) / layout.step[p];
    // With pitch 16, offset 1 and step 4, fitting is 18 / 4 = 4: bytes 1, 5, 9 and 13. A fifth
    // sample would land on byte 17, in the next row.
    const int w = min_int(src_w, fitting);
    if (plane_visible(vs, p)) {
      if (w == src_w) {
        copy_plane_packed(overlay->pixels[0], pitch, layout.offset[p], layout.step[p],
                          picture[p].data, w, h);
      } else {
        // copy_plane_packed takes the width as the source stride too, so a narrowed plane goes one
        // row at a time, each from its own row start.
        for (int r = 0; r < h; ++r)
          copy_plane_packed(overlay->pixels[0] + size_t(r) * pitch, pitch, layout.offset[p],
                            layout.step[p], picture[p].row(uint32_t(r)), w, 1);
      }
    } else {
      fill_plane_packed(overlay->pixels[0], pitch, layout.offset[p], layout.step[p], w, h,
                        kHiddenSample);
    }
  }
}

}  // namespace

void copy_plane_planar(uint8_t* dst, int dst_pitch, const uint8_t* src, int width, int height) {
  // A negative size cast to size_t would become a huge byte count.
  if (width <= 0 || height <= 0) return;
  if (dst_pitch == width) {
    std::memcpy(dst, src, size_t(width) * height);
    return;
  }
  for (int r = 0; r < height; ++r)
    std::memcpy(dst + size_t(r) * dst_pitch, src + size_t(r) * width, size_t(width));
}

void fill_plane_planar(uint8_t* dst, int dst_pitch, int width, int height, uint8_t value) {
  if (width <= 0 || height <= 0) return;
  if (dst_pitch == width) {
    std::memset(dst, value, size_t(width) * height);
    return;
  }
  for (int r = 0; r < height; ++r) std::memset(dst + size_t(r) * dst_pitch, value, size_t(width));
}

void copy_plane_packed(uint8_t* dst, int dst_pitch, int offset, int step, const uint8_t* src,
                       int width, int height) {
  for (int r = 0; r < height; ++r) {
    // Only every step-th byte from offset on is written; the bytes between belong to the other
    // planes, which are interleaved by their own calls.
    uint8_t* out = dst + size_t(r) * dst_pitch + offset;
    const uint8_t* in = src + size_t(r) * width;
    for (int x = 0; x < width; ++x) out[size_t(x) * step] = in[x];
  }
}

void fill_plane_packed(uint8_t* dst, int dst_pitch, int offset, int step, int width, int height,
                       uint8_t value) {
  for (int r = 0; r < height; ++r) {
    uint8_t* out = dst + size_t(r) * dst_pitch + offset;
    for (int x = 0; x < width; ++x) out[size_t(x) * step] = value;
  }
}

void reduce_chroma_2x2(uint8_t* dst, int dst_pitch, const uint8_t* src, int src_width,
                       int src_height) {
  const int w = src_width / 2, h = src_height / 2;
  for (int r = 0; r < h; ++r) {
    const uint8_t* top = src + size_t(2 * r) * src_width;
    const uint8_t* bottom = top + src_width;
    uint8_t* out = dst + size_t(r) * dst_pitch;
    // Adding 2 before the division rounds to nearest, halves up: 10, 10, 11 and 11 sum to 42, and
    // 44 / 4 gives 11.
    for (int x = 0; x < w; ++x)
      out[x] = uint8_t((top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + 2) / 4);
  }
}

void draw_grid(uint8_t* plane0, int pitch, int pixel_step, int width, int height, int grid_w,
               int grid_h) {
  if (grid_w < 1 || grid_h < 1) return;
  // 64-bit: the grid command stores any cell size up to the largest int, and grid_w + 1 would
  // overflow there.
  const int64_t s = (int64_t(grid_w) + 1) / 2, t = (int64_t(grid_h) + 1) / 2;
  // A cell of 16 gives s = 8 and dx = 4: bright dots at 0, 8, 16 and dark ones at 4, 12, 20.
  // Rounding s up keeps it at 1 for a cell of 1, where a step of 0 would loop forever. Below a
  // cell size of 4 the quarter is 0 and the dark dot overwrites the bright one.
  const int64_t dx = grid_w / 4, dy = grid_h / 4;
  auto mark = [&](int64_t x, int64_t y, uint8_t value) {
    plane0[size_t(y) * pitch + size_t(x) * pixel_step] = value;
  };
  for (int64_t y = 0; y < height; y += grid_h)
    for (int64_t x = 0; x < width; x += s) {
      mark(x, y, 240);
      if (x + dx < width) mark(x + dx, y, 32);
    }
  for (int64_t x = 0; x < width; x += grid_w)
    for (int64_t y = 0; y < height; y += t) {
      mark(x, y, 240);
      if (y + dy < height) mark(x, y + dy, 32);
    }
}

Picture display_picture(const Picture& picture) {
  static std::vector<uint8_t> scaled[kPlaneCount];
  return eight_bit_picture(picture, scaled);
}

void show_frame(ViewerState& vs) {
  // A two-slot view whose pictures cannot be had shows the shown slot as ever.
  if (vs.view.two_slot_view != 0) {
    if (show_two_slots(vs)) return;
    // display_overlay prefers the pair overlay whenever a two-slot view is on and one exists, so a
    // leftover would be displayed instead of the frame composed below.
    free_pair_overlay(vs);
  }
  const Picture picture = display_picture(slot_picture(vs.session, vs.view.shown_slot));
  if (vs.window.overlay == nullptr || picture.empty()) return;
  const OverlayLayout* layout = overlay_layout(vs.window.overlay->format);
  if (layout == nullptr) return;

  vs.view.display_rect = zoomed_display_rect(vs);
  SDL_LockYUVOverlay(vs.window.overlay);
  if (layout->planar)
    compose_planar(vs, *layout, picture);
  else
    compose_packed(vs, *layout, picture);
  if (vs.view.grid_on == 1)
    draw_grid(vs.window.overlay->pixels[0], vs.window.overlay->pitches[0], layout->grid_step,
              min_int(int(vs.session.plane_width[0]), vs.window.overlay->w),
              min_int(int(vs.session.plane_height[0]), vs.window.overlay->h), vs.view.grid_w,
              vs.view.grid_h);
  if (vs.view.readout_on != 0) draw_readout(vs);  // over the picture where the window shows it
  SDL_UnlockYUVOverlay(vs.window.overlay);
  // Comes after the unlock because showing a clipped part locks the overlay again to copy from it.
  display_overlay(vs);
}

void refresh_readout(ViewerState& vs) {
  // Captions are rebuilt on every mouse motion, so the frame is composed again only when one of
  // the two marks is out of date.
  if (readout_needs_redraw(vs) || pair_mark_moved(vs)) show_frame(vs);
}

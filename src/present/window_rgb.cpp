#include "present/window_rgb.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "model/worker_pool.h"

namespace {

bool channels_of_bytes(const SDL_PixelFormat& format) {
  return format.BitsPerPixel == 32 && format.Rloss == 0 && format.Gloss == 0 && format.Bloss == 0 &&
         format.Rshift % 8 == 0 && format.Gshift % 8 == 0 && format.Bshift % 8 == 0;
}

// The RGB picture for a part of w x h pixels where the screen is not 32-bit with a byte per
// channel: R, G, B from the high byte down, which the blit converts to the screen's layout.
SDL_Surface* rgb_picture_for(ViewerState& vs, int w, int h) {
  SDL_Surface* picture = vs.window.rgb_picture;
  if (picture != nullptr && (picture->w != w || picture->h != h)) free_rgb_picture(vs);
  if (vs.window.rgb_picture == nullptr)
    vs.window.rgb_picture =
        SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  return vs.window.rgb_picture;
}

// Which overlay sample each pixel of the part shows, along one axis: pixel `first + i` of the
// window, with the whole overlay of `samples` samples over `length` pixels from `origin`. The
// same rounding as the caption's (view.h): floor((pixel - origin) * samples / length).
int source_of(int pixel, int origin, int length, int samples) {
  const int64_t sample = int64_t(pixel - origin) * samples / length;
  return int(sample < 0 ? 0 : sample >= samples ? samples - 1 : sample);
}

struct Part {
  int x0, y0, w, h;  // the part of the window the overlay covers
};

// Pixels converted at a time: the runs live on the worker's stack, so that no worker allocates
// (a thread's first allocation reserves a memory arena of its own, address space that a window
// under a memory limit may need).
constexpr int kChunk = 512;

// Converts the rows of one band of the part into the target. Window rows that show one overlay
// row are converted once and copied.
void convert_band(const OverlayPlane (&planes)[3], const SDL_Rect& rect, int overlay_h,
                  const Part& part, const std::vector<int>& columns, const YuvFactors& factors,
                  const PixelShifts& shifts, uint8_t* pixels, int pitch, RowBand band) {
  const bool one_to_one = columns.back() - columns.front() + 1 == part.w;
  uint8_t y_run[kChunk], u_run[kChunk], v_run[kChunk];
  int last_row = -1;
  for (int r = band.first; r < band.first + band.count; ++r) {
    uint32_t* out = reinterpret_cast<uint32_t*>(pixels + int64_t(r) * pitch);
    const int row = source_of(part.y0 + r, rect.y, rect.h, overlay_h);
    if (row == last_row) {
      std::memcpy(out, pixels + int64_t(r - 1) * pitch, size_t(part.w) * 4);
      continue;
    }
    last_row = row;
    for (int i = 0; i < part.w; i += kChunk) {
      const int count = std::min(kChunk, part.w - i);
      if (one_to_one)
        gather_yuv_row(planes[0], planes[1], planes[2], columns[size_t(i)], count, row, y_run,
                       u_run, v_run);
      else
        gather_yuv_columns(planes[0], planes[1], planes[2], &columns[size_t(i)], count, row, y_run,
                           u_run, v_run);
      yuv_run_to_pixels(y_run, u_run, v_run, count, factors, shifts, out + i);
    }
  }
}

// Converts the part into `target` (locked), whose pixel (0, 0) is the part's top-left corner.
bool convert_part(const SDL_Overlay& overlay, const SDL_Rect& rect, const Part& part,
                  const ColourConversion& conversion, const SDL_PixelFormat& format,
                  uint8_t* target, int pitch) {
  OverlayPlane planes[3];
  if (!overlay_planes(overlay, planes)) return false;
  const PixelShifts shifts{format.Rshift, format.Gshift, format.Bshift};
  const YuvFactors factors = yuv_factors(conversion);
  try {
    std::vector<int> columns(static_cast<size_t>(part.w));
    for (int i = 0; i < part.w; ++i)
      columns[size_t(i)] = source_of(part.x0 + i, rect.x, rect.w, overlay.w);
    const int band_rows = rows_per_band(uint32_t(part.w));
    run_tasks_over(int64_t(part.w) * part.h, band_count(part.h, band_rows), [&](int task) {
      convert_band(planes, rect, overlay.h, part, columns, factors, shifts, target, pitch,
                   row_band(part.h, band_rows, task));
    });
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

void free_rgb_picture(ViewerState& vs) {
  if (vs.window.rgb_picture == nullptr) return;
  SDL_FreeSurface(vs.window.rgb_picture);
  vs.window.rgb_picture = nullptr;
}

// A 32-bit screen with a byte per channel takes the converted pixels itself: no picture of the
// window's size more, and no copy. Any other screen gets the RGB picture blitted.
bool show_overlay_as_rgb(ViewerState& vs, const ColourConversion& conversion) {
  return show_overlay_as_rgb(vs, vs.window.overlay, vs.view.display_rect, conversion);
}

bool show_overlay_as_rgb(ViewerState& vs, SDL_Overlay* overlay, const SDL_Rect& rect,
                         const ColourConversion& conversion) {
  SDL_Surface* screen = vs.window.screen;
  if (overlay == nullptr || screen == nullptr || rect.w == 0 || rect.h == 0) return false;
  const int x0 = std::max(0, int(rect.x)), y0 = std::max(0, int(rect.y));
  const int x1 = std::min(screen->w, rect.x + int(rect.w));
  const int y1 = std::min(screen->h, rect.y + int(rect.h));
  if (x1 <= x0 || y1 <= y0) return true;  // nothing of the picture is in the window
  const Part part{x0, y0, x1 - x0, y1 - y0};
  const bool into_screen = channels_of_bytes(*screen->format);
  SDL_Surface* target = into_screen ? screen : rgb_picture_for(vs, part.w, part.h);
  if (target == nullptr || SDL_LockYUVOverlay(overlay) != 0) return false;
  bool shown = false;
  if (SDL_LockSurface(target) == 0) {
    uint8_t* pixels = static_cast<uint8_t*>(target->pixels);
    if (into_screen) pixels += int64_t(y0) * target->pitch + int64_t(x0) * 4;
    shown = convert_part(*overlay, rect, part, conversion, *target->format, pixels, target->pitch);
    SDL_UnlockSurface(target);
  }
  SDL_UnlockYUVOverlay(overlay);
  if (!shown) return false;
  SDL_Rect to{Sint16(x0), Sint16(y0), Uint16(part.w), Uint16(part.h)};
  if (!into_screen && SDL_BlitSurface(target, nullptr, screen, &to) != 0) return false;
  SDL_UpdateRect(screen, x0, y0, Uint32(part.w), Uint32(part.h));
  return true;
}

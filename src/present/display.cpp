#include "present/display.h"

#include <cstring>

#include "model/formats.h"
#include "present/display_clip.h"
#include "present/display_conversion.h"
#include "present/view.h"
#include "present/window_rgb.h"

namespace {

// sdl12-compat (SDL 1.2 on top of SDL 2) reports versions from 1.2.50 on. It hangs in
// SDL_FreeYUVOverlay when an overlay was displayed and nothing was presented since, so there
// every display is followed by a present. Classic SDL draws software overlays into the screen
// itself, and an extra present could cover a hardware overlay there.
bool video_needs_present() {
  static const bool needs = SDL_Linked_Version()->patch >= 50;
  return needs;
}

// Copies the clip's samples of the overlay into the clip overlay (made anew when its size or
// format changed); false when that overlay cannot be had.
bool show_clipped_part(ViewerState& vs, const DisplayClip& clip) {
  SDL_Overlay* whole = vs.window.overlay;
  SDL_Overlay* part = vs.window.clip_overlay;
  if (part != nullptr && (part->w != clip.w || part->h != clip.h || part->format != whole->format))
    free_clip_overlay(vs);
  if (vs.window.clip_overlay == nullptr)
    vs.window.clip_overlay = SDL_CreateYUVOverlay(clip.w, clip.h, whole->format, vs.window.screen);
  part = vs.window.clip_overlay;
  if (part == nullptr || part->planes != whole->planes) return false;
  const OverlayLayout* layout = overlay_layout(whole->format);
  const int pixel_bytes = layout == nullptr || layout->planar ? 1 : layout->step[0];
  if (SDL_LockYUVOverlay(whole) != 0) return false;
  if (SDL_LockYUVOverlay(part) == 0) {
    for (int k = 0; k < part->planes; ++k) {
      const int divisor = overlay_plane_divisor(whole->format, k);
      const int rows = part->h / divisor;
      const size_t bytes = size_t(part->w / divisor) * pixel_bytes;
      const size_t column = size_t(clip.x / divisor) * pixel_bytes;
      for (int r = 0; r < rows; ++r)
        std::memcpy(part->pixels[k] + size_t(r) * part->pitches[k],
                    whole->pixels[k] + size_t(clip.y / divisor + r) * whole->pitches[k] + column,
                    bytes);
    }
    SDL_UnlockYUVOverlay(part);
  }
  SDL_UnlockYUVOverlay(whole);
  return true;
}

}  // namespace

void free_clip_overlay(ViewerState& vs) {
  if (vs.window.clip_overlay == nullptr) return;
  SDL_FreeYUVOverlay(vs.window.clip_overlay);
  vs.window.clip_overlay = nullptr;
}

SDL_Rect zoomed_display_rect(const ViewerState& vs) {
  // The overlay's extra column of an odd width (see overlay_width) falls right of the window.
  return view_display_rect(vs);
}

// The picture of a two-slot view is the window's own size: it is shown whole, pixel for pixel.
void display_pair_overlay(ViewerState& vs) {
  SDL_Overlay* pair = vs.window.pair_overlay;
  SDL_Surface* screen = vs.window.screen;
  if (pair == nullptr || screen == nullptr || pair->w != screen->w || pair->h != screen->h) return;
  SDL_Rect whole{0, 0, Uint16(pair->w), Uint16(pair->h)};
  const ColourConversion wanted = snapshot_conversion(vs);
  if (!overlay_shows(vs, wanted)) {
    vs.window.rgb_window_failed = show_overlay_as_rgb(vs, pair, whole, wanted) ? 0 : 1;
    if (vs.window.rgb_window_failed == 0) return;
  }
  SDL_DisplayYUVOverlay(pair, &whole);
  if (video_needs_present()) SDL_UpdateRect(screen, 0, 0, 0, 0);
}

void free_pair_overlay(ViewerState& vs) {
  if (vs.window.pair_overlay == nullptr) return;
  SDL_FreeYUVOverlay(vs.window.pair_overlay);
  vs.window.pair_overlay = nullptr;
}

void display_overlay(ViewerState& vs) {
  if (vs.view.two_slot_view != 0 && vs.window.pair_overlay != nullptr) {
    display_pair_overlay(vs);
    return;
  }
  if (vs.window.overlay == nullptr || vs.window.screen == nullptr) return;
  const ColourConversion wanted = snapshot_conversion(vs);
  if (!overlay_shows(vs, wanted)) {
    vs.window.rgb_window_failed = show_overlay_as_rgb(vs, wanted) ? 0 : 1;
    if (vs.window.rgb_window_failed == 0) return;
  }
  const DisplayClip clip =
      clip_display_rect(vs.window.overlay->w, vs.window.overlay->h, vs.view.display_rect,
                        vs.window.screen->w, vs.window.screen->h);
  if (clip.whole) {
    SDL_DisplayYUVOverlay(vs.window.overlay, &vs.view.display_rect);
  } else if (!clip.empty() && show_clipped_part(vs, clip)) {
    SDL_Rect rect = clip.rect;
    SDL_DisplayYUVOverlay(vs.window.clip_overlay, &rect);
  }
  if (video_needs_present()) SDL_UpdateRect(vs.window.screen, 0, 0, 0, 0);
}

void free_overlay(ViewerState& vs) {
  free_clip_overlay(vs);
  free_pair_overlay(vs);
  free_rgb_picture(vs);
  if (vs.window.overlay == nullptr) return;
  SDL_FreeYUVOverlay(vs.window.overlay);
  vs.window.overlay = nullptr;
}

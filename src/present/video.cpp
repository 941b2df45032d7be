#include "present/video.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "model/formats.h"
#include "model/frame_reader.h"
#include "model/geometry.h"
#include "model/info_files.h"
#include "model/pixel_formats.h"
#include "model/slots.h"
#include "present/compose.h"
#include "present/frame_pipeline.h"
#include "present/opening.h"
#include "present/two_slot_layout.h"
#include "present/view.h"
#include "present/window_rgb.h"

namespace {

[[noreturn]] void end_with_video_error(const char* format, int status) {
  std::fprintf(stderr, format, SDL_GetError());
  SDL_Quit();
  std::exit(status);
}

// The window for the present scale (view_window_size: the scaled picture, within the screen).
// The whole scaled picture must still fit the 16-bit sides of SDL rectangles, as the display
// rectangle covers it.
SDL_Surface* set_window_size(ViewerState& vs) {
  const int64_t full_w = int64_t(vs.view.zoom) * vs.session.plane_width[0];
  const int64_t full_h = int64_t(vs.view.zoom) * vs.session.plane_height[0];
  if (vs.view.zoom < 1 || full_w > UINT16_MAX || full_h > UINT16_MAX) return nullptr;
  int w = 0, h = 0;
  view_window_size(vs, &w, &h);
  // SDL 1.2 keeps a surface's row length in bytes in 16 bits: a wider window would get a
  // wrapped pitch, and drawing into it runs past its pixels.
  const int64_t bytes_per_pixel = (vs.window.video_bpp + 7) / 8;
  if (int64_t(w) * bytes_per_pixel > UINT16_MAX) return nullptr;
  // The RGB picture of the window's own conversion is made for the window: it goes first, so
  // that its memory is there for the new window (classic SDL's dummy driver frees its buffer
  // twice when the next one cannot be had).
  free_rgb_picture(vs);
  SDL_Surface* screen = SDL_SetVideoMode(w, h, vs.window.video_bpp, vs.window.video_flags);
  if (screen != nullptr) {
    vs.view.window_zoom = vs.view.zoom;
    vs.view.window_zoom_out = vs.view.zoom_out;
  }
  return screen;
}

// A picture larger than the screen opens at the largest scale that fits: zoom 1 for a narrow
// picture that would open at 2, else 1/n. Pictures that fit open as they always did.
void fit_opening_scale_to_screen(ViewerState& vs) {
  const int64_t w = vs.session.plane_width[0], h = vs.session.plane_height[0];
  int64_t limit_w = 0, limit_h = 0;  // side by side: the pair within the screen
  pane_limits(vs.view, vs.view.screen_limit_w, vs.view.screen_limit_h, &limit_w, &limit_h);
  if (fitting_zoom_out(vs.view.zoom * w, vs.view.zoom * h, limit_w, limit_h) == 1) return;
  vs.view.zoom = 1;
  vs.view.zoom_out = fitting_zoom_out(w, h, limit_w, limit_h);
  if (vs.view.zoom_out > 1)
    std::fprintf(stderr, "Picture %dx%d is larger than the screen (%dx%d): shown at 1/%d\n", int(w),
                 int(h), int(vs.view.screen_limit_w), int(vs.view.screen_limit_h),
                 vs.view.zoom_out);
  else
    std::fprintf(stderr, "Picture %dx%d at zoom 2 is larger than the screen (%dx%d): shown at 1\n",
                 int(w), int(h), int(vs.view.screen_limit_w), int(vs.view.screen_limit_h));
}

// Releases slot buffers made for another geometry (slots kept by the _unclose openings) and
// makes them anew, zero-filled, for the present one: no stage may read or write past them.
void fit_kept_slots_to_geometry(ViewerState& vs) {
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (!slot_kept_from_other_geometry(vs.session, slot)) continue;
    if (alloc_slot(vs.session, slot) != 0 && vs.view.shown_slot == slot)
      vs.view.shown_slot = kMainSlot;
  }
}

// Makes an overlay of the current format; where the display lacks AYUV (SDL's software
// overlays never have it), 4:4:4 pictures are shown through IYUV with the chroma reduced for
// display only.
// sdl12-compat converts packed two-byte overlays (YUY2, UYVY, YVYU) in whole pixel pairs and so
// reads past the buffer of an odd width: those overlays get one column more, which holds no
// sample and lies outside the window.
int overlay_width(const ViewerState& vs) {
  const OverlayLayout* layout = overlay_layout(vs.session.overlay_fourcc);
  const int width = int(vs.session.plane_width[0]);
  const bool pixel_pairs = layout != nullptr && !layout->planar && layout->step[0] == 2;
  return pixel_pairs && width % 2 == 1 ? width + 1 : width;
}

SDL_Overlay* create_overlay(ViewerState& vs) {
  SDL_Overlay* overlay = SDL_CreateYUVOverlay(overlay_width(vs), int(vs.session.plane_height[0]),
                                              vs.session.overlay_fourcc, vs.window.screen);
  if (overlay == nullptr && vs.session.overlay_fourcc == make_fourcc("AYUV"))
    overlay = SDL_CreateYUVOverlay(int(vs.session.plane_width[0]), int(vs.session.plane_height[0]),
                                   make_fourcc("IYUV"), vs.window.screen);
  // SDL does not clear a new overlay, and composition leaves bytes outside the picture's samples
  // alone (the last pixel pair of an odd width, the A byte of AYUV), which the display still
  // reads: they start neutral.
  if (overlay != nullptr && SDL_LockYUVOverlay(overlay) == 0) {
    for (int k = 0; k < overlay->planes; ++k) {
      const int rows = overlay->h / overlay_plane_divisor(overlay->format, k);
      std::memset(overlay->pixels[k], 128, size_t(overlay->pitches[k]) * size_t(rows));
    }
    SDL_UnlockYUVOverlay(overlay);
  }
  return overlay;
}

// A new window surface may no longer be the one the overlay was made for: the overlay is made
// anew on it with the same format and its present picture copied over, so that what was shown
// last is shown again without composing.
void rebind_overlay(ViewerState& vs) {
  free_clip_overlay(vs);  // made for the old surface; made anew at the next display
  free_pair_overlay(vs);  // likewise, at the next composition
  SDL_Overlay* old_overlay = vs.window.overlay;
  if (old_overlay == nullptr) return;
  SDL_Overlay* overlay =
      SDL_CreateYUVOverlay(old_overlay->w, old_overlay->h, old_overlay->format, vs.window.screen);
  if (overlay == nullptr) return;
  if (SDL_LockYUVOverlay(old_overlay) == 0) {
    if (SDL_LockYUVOverlay(overlay) == 0) {
      const int planes =
          overlay->planes < old_overlay->planes ? overlay->planes : old_overlay->planes;
      for (int k = 0; k < planes; ++k) {
        const int rows = overlay->h / overlay_plane_divisor(overlay->format, k);
        const int bytes = overlay->pitches[k] < old_overlay->pitches[k] ? overlay->pitches[k]
                                                                        : old_overlay->pitches[k];
        for (int r = 0; r < rows; ++r)
          std::memcpy(overlay->pixels[k] + size_t(r) * overlay->pitches[k],
                      old_overlay->pixels[k] + size_t(r) * old_overlay->pitches[k], size_t(bytes));
      }
      SDL_UnlockYUVOverlay(overlay);
    }
    SDL_UnlockYUVOverlay(old_overlay);
  }
  SDL_FreeYUVOverlay(old_overlay);
  vs.window.overlay = overlay;
}

// Packed pixel pairs of an odd width would run across row ends, and picture positions
// (frame_bytes) would no longer match the packed picture size; the chroma pairs of nv12 and nv21
// fill the chroma planes only for even sides.
bool layout_fits_size(const ViewerState& vs) {
  const PixelLayout& layout = layout_in_force(vs.session);
  const uint32_t w = vs.session.plane_width[0], h = vs.session.plane_height[0];
  const bool packed = layout.packing == Packing::packed_pairs;
  const bool semi_planar = layout.packing == Packing::semi_planar;
  const char* name = pixel_format_name(vs.session.format_code, layout, vs.session.sample_bits);
  char code[16];
  if (name == nullptr) {
    std::snprintf(code, sizeof code, "%d", int(vs.session.format_code));
    name = code;
  }
  if (packed && w % 2 != 0) {
    std::fprintf(stderr, "Format %s needs an even width: %d cannot be opened\n", name, int(w));
    return false;
  }
  if (semi_planar && (w % 2 != 0 || h % 2 != 0)) {
    std::fprintf(stderr, "Format %s needs an even width and height: %dx%d cannot be opened\n", name,
                 int(w), int(h));
    return false;
  }
  return true;
}

// Starts SDL's video (once per process) and takes the display's depth and, before the first
// window, the screen's size as the limit for windows.
void start_video(ViewerState& vs) {
  if (SDL_Init(SDL_INIT_VIDEO) < 0) {
    std::fprintf(stderr, "Unable to set video mode: %s\n", SDL_GetError());
    std::exit(1);
  }
  static bool quit_registered = false;
  if (!quit_registered) {
    std::atexit(SDL_Quit);
    quit_registered = true;
  }
  const SDL_VideoInfo* info = SDL_GetVideoInfo();
  if (info == nullptr) end_with_video_error("SDL ERROR Video query failed: %s\n", 0);
  vs.window.video_bpp = info->vfmt->BitsPerPixel;
  // Overlays cannot be made on palette displays (SDL's dummy driver reports 8 bits).
  if (vs.window.video_bpp < 16) vs.window.video_bpp = 32;
  vs.window.video_flags = info->hw_available ? SDL_HWSURFACE : 0;
  // Only before the process's first window does the video information tell the screen's size
  // (later it tells the window's). Classic SDL's dummy driver tells none; a limit already in the
  // state (below 0: none) stays.
  static int screen_w = -1, screen_h = -1;
  if (screen_w < 0) {
    screen_w = info->current_w;
    screen_h = info->current_h;
  }
  if (vs.view.screen_limit_w == 0 && vs.view.screen_limit_h == 0 && screen_w > 0 && screen_h > 0) {
    vs.view.screen_limit_w = screen_w;
    vs.view.screen_limit_h = screen_h;
  }
}

// "Open NAME file as YUV:420 352x288 frames 300"; deeper samples name their depth after the
// format ("YUV:420 10-bit"), 8-bit lines have no word.
void print_opening_line(const ViewerState& vs) {
  const int64_t pictures = shown_picture_count(vs, kMainSlot);
  char depth[16] = "";
  if (vs.session.sample_bits != 8)
    std::snprintf(depth, sizeof depth, " %d-bit", int(vs.session.sample_bits));
  std::printf("Open %s file as %s:%d%s %dx%d frames %" PRId64 "\n", vs.session.slot_name[kMainSlot],
              overlay_display_name(vs.session.overlay_fourcc), vs.session.format_code, depth,
              int(vs.session.plane_width[0]), int(vs.session.plane_height[0]), pictures);
}

// The picture size and the layout allow an opening; otherwise the reason is on standard error.
bool size_can_be_opened(ViewerState& vs) {
  if (!picture_size_is_valid(vs.session)) {
    std::fprintf(stderr, "Picture size %dx%d cannot be opened: each side must be 1 to %u\n",
                 int(vs.session.plane_width[0]), int(vs.session.plane_height[0]), kMaxPictureSide);
    return false;
  }
  // Packed U Y V Y pictures of an odd width would hold pixel pairs that run across row ends, and
  // picture positions (frame_bytes) would no longer match the packed picture size.
  return layout_fits_size(vs);
}

// The window and the overlay for the opening's geometry, at the opening's scale.
void set_up_window(ViewerState& vs) {
  vs.view.zoom = vs.view.min_zoom = vs.session.plane_width[0] < 100 ? 2 : 1;
  vs.view.zoom_out = 1;
  vs.view.view_x = vs.view.view_y = 0;

  start_video(vs);
  fit_opening_scale_to_screen(vs);

  free_overlay(vs);
  vs.window.screen = set_window_size(vs);
  if (vs.window.screen == nullptr)
    end_with_video_error("SDL ERROR Video mode set failed: %s\n", 1);  // a failure, not 0
  SDL_EnableKeyRepeat(500, 10);

  derive_geometry(vs.session, vs.view);
  fit_kept_slots_to_geometry(vs);
  vs.window.overlay = create_overlay(vs);
  if (vs.window.overlay == nullptr) {
    std::fprintf(stderr, "Couldn't create overlay\n");
    std::exit(1);
  }
  vs.view.display_rect = zoomed_display_rect(vs);
}

}  // namespace

int open_sequence(ViewerState& vs) {
  OpeningNotes notes;
  if (!prepare_opening(vs, notes) || !size_can_be_opened(vs)) return 1;
  set_up_window(vs);

  release_slot(vs.session, kMainSlot);
  if (!open_main_file(vs, notes)) return 1;
  if (alloc_slot(vs.session, kMainSlot) != 0) {
    release_slot(vs.session, kMainSlot);
    return 1;
  }

  print_opening_line(vs);
  std::fflush(stdout);
  report_opening(vs, notes);
  vs.session.frame_no = 0;
  return 0;
}

void close_sequence(ViewerState& vs) {
  free_overlay(vs);
  for (int slot = 0; slot < kSlotCount; ++slot) release_slot(vs.session, slot);
  vs.view.shown_slot = kMainSlot;
}

bool apply_zoom(ViewerState& vs) {
  if (vs.window.screen == nullptr || vs.session.plane_width[0] == 0) return false;
  bool resized = true;
  SDL_Surface* screen = set_window_size(vs);
  if (screen == nullptr) {
    // Keep a usable window: go back to the scale that worked.
    resized = false;
    vs.view.zoom = vs.view.window_zoom;
    vs.view.zoom_out = vs.view.window_zoom_out;
    screen = set_window_size(vs);
    // SDL has let the old window go with the failed mode set: no surface is left to draw on.
    if (screen == nullptr) end_with_video_error("SDL ERROR Video mode set failed: %s\n", 1);
  }
  vs.window.screen = screen;
  vs.view.display_rect = zoomed_display_rect(vs);
  rebind_overlay(vs);
  if (vs.view.two_slot_view != 0)
    show_frame(vs);  // the window's picture of a two-slot view is made for its size
  else
    display_overlay(vs);
  return resized;
}

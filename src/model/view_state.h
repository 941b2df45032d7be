// How the pictures are shown: which slot and planes, at which scale and offset, with which
// aids (grid, caption, readout, colour conversion); and the window that shows them.
#pragma once

#include <SDL.h>

#include <cstdint>

constexpr int kCaptionSize = 32032;

struct ViewState {
  int32_t bitc = 7;  // visible planes: bit 0 Y, bit 1 U, bit 2 V
  int32_t zoom = 1;
  int32_t min_zoom = 1;
  SDL_Rect display_rect = {0, 0, 0, 0};

  int32_t shown_slot = 0;
  int32_t grid_on = 0;
  int32_t grid_w = 16;
  int32_t grid_h = 16;

  int32_t caption_type = 0;
  char caption_text[kCaptionSize] = {};

  // The readout drawn over the picture, and the YUV to RGB conversion of the window and the
  // snapshots.
  int32_t readout_on = 0;
  int32_t rgb_matrix = 601;    // 601 or 709
  int32_t rgb_full_range = 0;  // 0: Y 16..235 and chroma 16..240; 1: 0..255

  // Above 1, zoom_out shows the picture at 1/zoom_out of its size (zoom is then 1).
  // Sample (0, 0) lands at window pixel (view_x, view_y): 0, or negative once a picture larger
  // than the window has been panned. The screen's size is taken at the first opening, when the
  // video driver tells one; windows stay within it (a limit of 0 or below: none).
  int32_t zoom_out = 1;
  int32_t view_x = 0;
  int32_t view_y = 0;
  int32_t screen_limit_w = 0;
  int32_t screen_limit_h = 0;
  int32_t window_zoom = 1;  // the scale the present window was made for
  int32_t window_zoom_out = 1;

  // Two slots at once (present/two_slot_layout.h). two_slot_view: 0 the shown slot alone, 1 the
  // split view (pair_slots[0] before the divider, pair_slots[1] after it), 2 side by side. The
  // divider is a window pixel along its axis (-1: the middle); split_horizontal puts it across
  // the window. beside_wanted: 0 the arrangement by the picture's shape and the screen, 1 left
  // and right, 2 top and bottom; beside_down is the one in force. flicker_ms above 0 alternates
  // the shown slot between the pair's slots; held_slot is the slot shown before the hold key
  // went down (-1: not held).
  int32_t two_slot_view = 0;
  int32_t pair_slots[2] = {0, 1};
  int32_t divider = -1;
  int32_t split_horizontal = 0;
  int32_t beside_wanted = 0;
  int32_t beside_down = 0;
  int32_t flicker_ms = 0;
  int32_t held_slot = -1;
};

// The zoom that captions and printouts show: zoom, or -n for a reduction to 1/n.
inline int32_t shown_zoom(const ViewState& view) {
  return view.zoom_out > 1 ? -view.zoom_out : view.zoom;
}

// The video system's window and the pictures kelo hands it.
struct WindowState {
  SDL_Surface* screen = nullptr;
  SDL_Overlay* overlay = nullptr;
  // The part of the overlay inside the window, shown instead of the whole overlay when the
  // display rectangle reaches past the window (present/display_clip.h); made on demand.
  SDL_Overlay* clip_overlay = nullptr;
  // Where the video system cannot show the overlay with the conversion asked for, kelo converts
  // the part inside the window itself into this RGB picture and blits it (present/window_rgb.h);
  // rgb_window_failed says that the last such display could not be had and the overlay was
  // shown as the video system converts it.
  SDL_Surface* rgb_picture = nullptr;
  // The window's picture of a two-slot view, one pixel per window pixel (present/two_slot_view.h).
  SDL_Overlay* pair_overlay = nullptr;
  int32_t rgb_window_failed = 0;
  int32_t video_bpp = 0;
  uint32_t video_flags = 0;
};

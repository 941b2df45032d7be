// The part of the display rectangle that lies in the window.
//
// The window shows the overlay scaled over display_rect, which may be far larger than the window
// (a large zoom, a panned view). Classic SDL clips such a rectangle itself; sdl12-compat scales
// the overlay onto a surface of the whole rectangle, up to 65535 pixels a side (gigabytes and
// seconds per redraw). So only the overlay samples that are at least partly visible are shown,
// over the part of the rectangle they cover: the picture in the window is the same, and the
// memory and time of a redraw stay bounded by the window's size.
#pragma once

#include <SDL.h>

#include <cstdint>

struct DisplayClip {
  bool whole = true;  // the rectangle lies inside the window: show the whole overlay over it
  // Otherwise: the overlay samples shown (luma columns and rows), each start and size even
  // but at the overlay's last column or row, so that subsampled chroma and pixel pairs stay
  // whole ...
  int x = 0, y = 0, w = 0, h = 0;
  // ... and the rectangle they are shown over, at the same scale as the whole rectangle; it
  // reaches at most two samples past the window on each side. Where a sample is larger than
  // half the window, that side is the window's instead.
  SDL_Rect rect = {0, 0, 0, 0};
  bool empty() const { return !whole && (w <= 0 || h <= 0); }
};

// The clip of an overlay of overlay_w x overlay_h samples shown over rect in a window of
// window_w x window_h pixels. Empty when the rectangle and the window do not meet.
DisplayClip clip_display_rect(int overlay_w, int overlay_h, const SDL_Rect& rect, int window_w,
                              int window_h);

// The readout: the caption text drawn over the picture, for full screen (where the window has no
// caption) and, when asked for, in a window. It is drawn into the overlay's luma as light text on
// a dark box with neutral chroma, at the top-left corner of the part of the picture the window
// shows, and sized so that it reads the same at every display scale.
#pragma once

#include <cstdint>
#include <string>

#include "model/formats.h"
#include "model/viewer_state.h"

// The part of the picture the window shows, in luma samples, and the window pixels per sample.
struct VisibleArea {
  int x, y, width, height;
  double scale;
};

// From display_rect (where the whole overlay lies in the window) and the window's size.
VisibleArea visible_area(const ViewerState& vs);

// True when the readout's font opens; otherwise false with the reason.
bool readout_font_available(std::string* reason);

// Kernel: writes a box of coverage values (0 background .. 255 text) into an overlay of the
// given layout with its top-left corner at luma pixel (x0, y0): luma 16 + coverage * 219 / 255,
// chroma 128 over the box. The parts outside the overlay's width x height are left out.
void paint_readout_box(uint8_t* const pixels[3], const uint16_t pitches[3],
                       const OverlayLayout& layout, int overlay_w, int overlay_h, int x0, int y0,
                       const uint8_t* coverage, int box_w, int box_h);

// Draws caption_text into the overlay, which the caller holds locked. Lines end at line feeds
// and are broken where they would leave the window.
void draw_readout(ViewerState& vs);

// The same into any overlay (locked) whose `area` the window shows, picture_w samples wide (the
// window's picture of a two-slot view: all of it, at a scale of 1).
void draw_readout_into(ViewerState& vs, SDL_Overlay& target, const VisibleArea& area,
                       int picture_w);

// True when the readout is on and the caption or the picture's place in the window changed
// since the readout was drawn, and no further event waits (a burst is drawn once, after its
// last event). refresh_readout (compose.h) then shows the frame again.
bool readout_needs_redraw(const ViewerState& vs);

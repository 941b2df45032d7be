#include "present/caption.h"

#include <cstdio>

// Placeholder until the caption modes land.
void build_caption(ViewerState& vs) {
  std::snprintf(vs.caption_text, sizeof vs.caption_text, "frame %d", vs.frame_no);
}

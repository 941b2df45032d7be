#include "control/playback.h"

#include "control/info_files.h"
#include "model/frame_reader.h"
#include "present/compose.h"

// Placeholders until the movement work lands; show_next_frame and step_forward are final.
void show_next_frame(ViewerState& vs) {
  if (next_frame(vs) != 0) show_frame(vs);
  sync_info(vs);
}

void step_forward(ViewerState& vs) { show_next_frame(vs); }
void step_back(ViewerState& vs) { (void)vs; }
void go_to_start(ViewerState& vs) { (void)vs; }
void go_to_frame(ViewerState& vs, int32_t n) { (void)vs, (void)n; }
void reload_frame(ViewerState& vs) { (void)vs; }
void shift_shown_slot(ViewerState& vs, bool ahead) { (void)vs, (void)ahead; }
void play(ViewerState& vs, int32_t stop_rule, int32_t last_frame) { (void)vs, (void)stop_rule, (void)last_frame; }
bool run_steps(ViewerState& vs, int32_t count, const char* message) {
  (void)vs, (void)count, (void)message;
  return true;
}

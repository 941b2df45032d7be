#include "control/playback.h"

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control/end_signals.h"
#include "control/frame_steps.h"
#include "control/metric_logging.h"
#include "control/outside_hooks.h"
#include "model/frame_reader.h"
#include "model/geometry.h"
#include "model/info_files.h"
#include "present/compose.h"

namespace {

constexpr SDLKey kQuitKey = SDLK_q;
constexpr SDLKey kStopStepsKey = SDLK_s;

// Moves a slot's source by a number of pictures from where it stands; a move before its first
// picture is not made.
void move_slot(ViewerState& vs, int slot, int64_t pictures) {
  if (FrameSource* source = slot_source(vs.session, slot)) source->move(pictures);
}

// Moves the main and the compare source (when open) by the same number of pictures from where
// each stands. A move before a source's first picture is not made: that one stays where it is.
void move_sequences(ViewerState& vs, int64_t pictures) {
  move_slot(vs, kMainSlot, pictures);
  move_slot(vs, kCompareSlot, pictures);
}

// Puts the main and the compare source at picture `index` (counted from 0).
void place_sequences(ViewerState& vs, int64_t index) {
  for (int slot : {kMainSlot, kCompareSlot})
    if (FrameSource* source = slot_source(vs.session, slot)) source->place(index);
}

// Where a source in relative mode stands after a move by a number of pictures.
int64_t standing_after(const FrameSource& source, int64_t pictures) {
  const int64_t here = source.standing_index();
  return here + pictures >= 0 ? here + pictures : here;
}

// What a movement is about to do to each slot: the frame number it sets, and where it leaves a
// source in relative mode (its standing index).
struct Movement {
  int32_t frame_no;
  int64_t standing[2];
};

// True when every open source can give the picture its next read takes after the movement: by
// the shift table in absolute mode, where it stands in relative mode. Each one that cannot says
// why on standard error.
bool sources_can_give(const ViewerState& vs, const Movement& movement) {
  bool can = true;
  for (int slot : {kMainSlot, kCompareSlot}) {
    const FrameSource* source = slot_source(vs.session, slot);
    if (source == nullptr) continue;
    const int64_t index =
        vs.session.shift_count[slot] >= 0
            ? int64_t(movement.frame_no) + picture_shift(vs.session, slot, movement.frame_no)
            : movement.standing[slot];
    std::string reason;
    if (!source->can_read(index, &reason)) {
      std::fprintf(stderr, "%s\n", reason.c_str());
      can = false;
    }
  }
  return can;
}

// The movement that moves both sources by the same number of pictures.
Movement moving_both(const ViewerState& vs, int32_t frame_no, int64_t pictures) {
  Movement movement{frame_no, {0, 0}};
  for (int slot : {kMainSlot, kCompareSlot})
    if (const FrameSource* source = slot_source(vs.session, slot))
      movement.standing[slot] = standing_after(*source, pictures);
  return movement;
}

void set_playback_caption(ViewerState& vs) {
  const int slot =
      vs.view.shown_slot >= 0 && vs.view.shown_slot < kSlotCount ? vs.view.shown_slot : kMainSlot;
  std::snprintf(vs.view.caption_text, sizeof vs.view.caption_text, "frame %d %s zoom=%d",
                vs.session.frame_no, vs.session.slot_name[slot], shown_zoom(vs.view));
  SDL_WM_SetCaption(vs.view.caption_text, nullptr);
}

// True when a key press or a window close waits in SDL's queue. Nothing is taken: playback
// takes its one event per frame at the usual point.
bool key_or_quit_waiting() {
  SDL_PumpEvents();
  SDL_Event waiting;
  return SDL_PeepEvents(&waiting, 1, SDL_PEEKEVENT,
                        SDL_EVENTMASK(SDL_KEYDOWN) | SDL_EVENTMASK(SDL_QUIT)) > 0;
}

// Waits out what remains of the frame period measured from t0, in short steps, so that a key
// press or a window close ends the wait at once even at a slow rate (rate 0.1 honoured q after
// 19 s); other events, mouse motion among them, do not shorten a frame. A batch run has no
// window to watch and no key to end a wait: it plays without pacing. An end signal is acted on at
// once.
void pace_from(ViewerState& vs, Uint32 t0) {
  if (vs.session.frame_period_ms <= 0 || vs.run.batch_mode) return;
  constexpr Uint32 kStepMs = 10;
  const Uint32 period = Uint32(vs.session.frame_period_ms);
  for (Uint32 elapsed = SDL_GetTicks() - t0; elapsed < period; elapsed = SDL_GetTicks() - t0) {
    end_if_signalled(vs);
    if (key_or_quit_waiting()) return;
    const Uint32 left = period - elapsed;
    SDL_Delay(left < kStepMs ? left : kStepMs);
  }
}

// A field mode without a read method reads nothing and moves no file, so the sequence never
// runs out: playing or stepping to the end stops after the first such frame, with a message. So
// does playing or stepping any number of frames in a batch run, where no key can stop it.
bool reads_move_no_file(const ViewerState& vs) { return slot_reads_nothing(vs.session, kMainSlot); }

void report_endless_sequence(const ViewerState& vs, const char* operation) {
  std::fprintf(stderr, "%s stopped at frame %d: the reads move no file, so it would never end\n",
               operation, vs.session.frame_no);
}

bool is_key_press(const SDL_Event& event, SDLKey key) {
  return event.type == SDL_KEYDOWN && event.key.keysym.sym == key;
}

}  // namespace

// The operations below need the main sequence: without its file the reader would "read" from
// nothing and never come to an end (commands can reach them before any sequence is open).

void step_forward(ViewerState& vs) { show_next_frame(vs); }

bool step_back(ViewerState& vs) {
  if (!sequence_is_open(vs.session) || vs.session.frame_no < 2) return true;
  if (!sources_can_give(vs, moving_both(vs, vs.session.frame_no - 2, -2))) return false;
  move_sequences(vs, -2);
  vs.session.frame_no -= 2;
  show_next_frame(vs);
  return true;
}

bool go_to_start(ViewerState& vs) {
  if (!sequence_is_open(vs.session) || vs.session.frame_no < 2) return true;
  if (!sources_can_give(vs, Movement{0, {0, 0}})) return false;
  vs.session.frame_no = 0;
  place_sequences(vs, 0);
  show_next_frame(vs);
  return true;
}

bool go_to_frame(ViewerState& vs, int32_t n) {
  if (!sequence_is_open(vs.session)) return true;
  // There is no picture before the first: such numbers go to frame 1.
  if (n < 1) n = 1;
  const int64_t index = int64_t(n) - 1;
  if (!sources_can_give(vs, Movement{n - 1, {index, index}})) return false;
  place_sequences(vs, index);
  vs.session.frame_no = n - 1;
  show_next_frame(vs);
  return true;
}

bool reload_frame(ViewerState& vs) {
  if (!sequence_is_open(vs.session) || vs.session.frame_no < 1) return true;
  if (!sources_can_give(vs, moving_both(vs, vs.session.frame_no - 1, -1))) return false;
  move_sequences(vs, -1);
  vs.session.frame_no -= 1;
  show_next_frame(vs);
  return true;
}

bool shift_shown_slot(ViewerState& vs, bool ahead) {
  const int slot = vs.view.shown_slot;
  if (slot != kMainSlot && slot != kCompareSlot) return true;
  // Without a frame on screen (an empty sequence) there is nothing to shift against.
  FrameSource* shown = slot_source(vs.session, slot);
  if (shown == nullptr || !sequence_is_open(vs.session) || vs.session.frame_no < 1) return true;
  // The shown source takes both moves, in this order: a first move back that would pass the
  // start is not made, so Delete on frame 1 reads frame 1 again.
  Movement movement = moving_both(vs, vs.session.frame_no - 1, -1);
  const int64_t first = standing_after(*shown, ahead ? 1 : -1);
  movement.standing[slot] = first - 1 >= 0 ? first - 1 : first;
  const int32_t count = vs.session.shift_count[slot];
  vs.session.shift_count[slot] =
      ahead ? -1 : -2;  // relative mode: the reader looks only at the sign
  if (!sources_can_give(vs, movement)) {
    vs.session.shift_count[slot] = count;
    return false;
  }
  shown->move(ahead ? 1 : -1);
  move_sequences(vs, -1);
  vs.session.frame_no -= 1;
  show_next_frame(vs);
  return true;
}

bool playback_stop_holds(int32_t stop_rule, int32_t last_frame, int32_t frame_no,
                         const int32_t first_diff_frame[3], double metric_y) {
  if (stop_rule == -1 &&
      (first_diff_frame[0] != 0 || first_diff_frame[1] != 0 || first_diff_frame[2] != 0))
    return true;
  if (stop_rule > 0 && metric_y >= double(stop_rule)) return true;
  // 64-bit: minus the smallest int is not an int.
  if (stop_rule < -1 && metric_y <= -double(int64_t(stop_rule))) return true;
  return last_frame != 0 && frame_no >= last_frame;
}

void play(ViewerState& vs, int32_t stop_rule, int32_t last_frame) {
  if (!sequence_is_open(vs.session)) return;
  for (;;) {
    end_if_signalled(vs);
    const Uint32 t0 = SDL_GetTicks();
    set_playback_caption(vs);
    const bool read = next_frame_shown(vs);
    if (read) {
      if (playback_stop_holds(stop_rule, last_frame, vs.session.frame_no,
                              vs.comparison.first_diff_frame,
                              vs.comparison.metric_result.headline()[0]))
        break;
      if ((last_frame == 0 || vs.run.batch_mode) && reads_move_no_file(vs)) {
        report_endless_sequence(vs, "play");
        break;
      }
      pace_from(vs, t0);
    }
    if (SDL_PollEvent(&vs.run.event) != 0 && vs.run.event.type == SDL_KEYDOWN) {
      if (is_key_press(vs.run.event, kQuitKey)) {
        end_metric_log(vs);  // the frames logged so far are kept
        std::fflush(stdout);
        quit_handler(1);  // std::exit, but for the fuzz target
        return;
      }
      break;
    }
    if (!read) break;
  }
  sync_info(vs.session, vs.view.shown_slot);
}

bool run_steps(ViewerState& vs, int32_t count, const char* message) {
  if (message != nullptr) {
    if (std::strcmp(message, "n") == 0)
      std::fprintf(stderr, "steps file %s%s%c", vs.session.slot_name[kMainSlot], "", ' ');
    else
      std::fprintf(stderr, "steps file %s%s%c", vs.session.slot_name[kMainSlot], message, '\n');
  }
  if (!sequence_is_open(vs.session)) return true;
  // A negative count sets no limit; it is never counted down, so it cannot wrap.
  const bool unlimited = count < 0;
  while (unlimited || count > 0) {
    end_if_signalled(vs);
    if (!unlimited) --count;
    if (!step_frame(vs).read) break;
    if ((unlimited || vs.run.batch_mode) && reads_move_no_file(vs)) {
      report_endless_sequence(vs, "steps");
      break;
    }
    if (SDL_PollEvent(&vs.run.event) != 0 && is_key_press(vs.run.event, kStopStepsKey))
      return false;
  }
  return true;
}

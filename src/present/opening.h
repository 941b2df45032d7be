// What an opening finds out about its file beyond the opening line: the geometry that a Y4M
// header or the file name gives, and the warnings about files that do not fit (a size that is
// not a whole number of pictures, a compare file of another length, a damaged frame line). The
// opening line itself stays as it is; everything here goes to standard error after it.
#pragma once

#include <cstdint>
#include <memory>

#include "model/frame_source.h"
#include "model/name_geometry.h"
#include "model/viewer_state.h"

struct OpeningNotes {
  // Opened before the window is sized, when the path could be opened: its stream may tell the
  // geometry (a Y4M header). open_main_file takes it into slot 0.
  std::unique_ptr<FrameSource> source;
  bool header_overrode = false;  // a size or format was given that the header does not have
  uint32_t given_width = 0, given_height = 0;
  int32_t given_code = 0;
  NameGeometry name;       // what the file name told, when the opening took its geometry from it
  bool rate_held = false;  // the header's rate was slower than kSlowestY4mPeriodMs allows
  // Told in a batch run, where --strict fails on them: no size given and none in the name (the
  // size in force, 176x144 at start-up, is used), or a size given that the name contradicts.
  bool size_in_force_used = false;
  NameGeometry contradicting_name;  // has_size when the given size is not the name's
};

// The longest frame period a Y4M header sets: a frame in 10 s.
constexpr int32_t kSlowestY4mPeriodMs = 10000;

// Before the window is sized: a source whose stream tells its pictures (a Y4M header) gives the
// size, format, depth and frame rate; otherwise, when no size was given
// (vs.session.size_from_name), a size and format in the file name are taken. Returns false, after
// "Error opening %s" and the reason, when what the file holds is refused (a damaged Y4M header).
bool prepare_opening(ViewerState& vs, OpeningNotes& notes);

// Puts the source into slot 0 (opening slot_name[0] when prepare_opening could not, with the
// checks of open_frame_source); on a refusal prints "Error opening %s" and the reason on the
// next line and returns false. A compare source kept from before takes the present geometry
// too (raw pictures follow it).
bool open_main_file(ViewerState& vs, OpeningNotes& notes);

// After the opening line: where the geometry came from and what does not fit.
void report_opening(ViewerState& vs, const OpeningNotes& notes);

// Opens slot_name[1] as the compare sequence into slot 1: raw, or Y4M with the main sequence's
// geometry. Returns false after "Error opening %s" and the reason; warns when its length does
// not match the main sequence's.
bool open_compare_file(ViewerState& vs);

// Pictures of a slot's source for the messages: a count that cannot be told (a pipe) is 0.
int64_t shown_picture_count(const ViewerState& vs, int slot);

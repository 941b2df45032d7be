// What an opening finds out about its file beyond the opening line: the geometry that a Y4M
// header or the file name gives, and the warnings about files that do not fit (a size that is
// not a whole number of pictures, a compare file of another length, a damaged frame line). The
// opening line itself stays as it is; everything here goes to standard error after it.
#pragma once

#include <cstdint>

#include "model/name_geometry.h"
#include "model/sequence_file.h"
#include "model/viewer_state.h"
#include "model/y4m.h"

struct OpeningNotes {
  bool y4m = false;
  Y4mHeader header;
  bool header_overrode = false;  // a size or format was given that the header does not have
  uint32_t given_width = 0, given_height = 0;
  int32_t given_code = 0;
  NameGeometry name;  // what the file name told, when the opening took its geometry from it
  Y4mIndexEnd index_end;
  bool rate_held = false;  // the header's rate was slower than kSlowestY4mPeriodMs allows
};

// The longest frame period a Y4M header sets: a frame in 10 s.
constexpr int32_t kSlowestY4mPeriodMs = 10000;

// Before the window is sized: a file that begins as Y4M takes its size, format, depth and frame
// rate from its header; otherwise, when no size was given (vs.size_from_name), a size and format
// in the file name are taken. Returns false, after "Error opening %s" and the reason, when the
// Y4M header is damaged.
bool prepare_opening(ViewerState& vs, OpeningNotes& notes);

// Opens slot_name[0] into slot 0 (the checks of open_sequence_file); on a refusal prints
// "Error opening %s" and the reason on the next line and returns false. A Y4M file is indexed.
bool open_main_file(ViewerState& vs, OpeningNotes& notes);

// After the opening line: where the geometry came from and what does not fit.
void report_opening(ViewerState& vs, const OpeningNotes& notes, int64_t file_size);

// Opens slot_name[1] as the compare sequence into slot 1: raw, or Y4M with the main sequence's
// geometry. Returns false after "Error opening %s" and the reason; warns when its length does
// not match the main sequence's.
bool open_compare_file(ViewerState& vs);

// Bytes in an open file, its position kept; -1 when it cannot be told (a pipe).
int64_t file_size_of(std::FILE* file);

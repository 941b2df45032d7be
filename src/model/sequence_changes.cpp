#include "model/sequence_changes.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "model/doubtful_warnings.h"
#include "model/geometry.h"
#include "model/pixel_formats.h"
#include "model/pixel_layout.h"
#include "model/sequence_file.h"

namespace {

struct FileState {
  int64_t size = -1, changed_ns = -1;
};

// Size and time of change of a regular file; size -1 for anything else.
FileState state_of(std::FILE* file) {
  struct stat info {};
  if (file == nullptr || fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return {int64_t(info.st_size), int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// True when a Y4M header describes pictures of the geometry in force.
bool header_fits(const ViewerState& vs, const Y4mHeader& header) {
  const PixelLayout& theirs = numbered_layout(header.format_code);
  const PixelLayout& ours = layout_in_force(vs);
  return header.width == vs.plane_width[0] && header.height == vs.plane_height[0] &&
         header.sample_bits == vs.sample_bits && theirs.x_div == ours.x_div &&
         theirs.y_div == ours.y_div && theirs.grey == ours.grey;
}

void index_again(ViewerState& vs, int slot) {
  std::FILE* file = vs.slot_file[slot];
  SequencePositions& positions = vs.slot_positions[slot];
  fseeko(file, 0, SEEK_SET);
  bool y4m = false;
  Y4mHeader header;
  if (read_y4m_header(file, y4m, header) == nullptr && y4m && header_fits(vs, header)) {
    index_y4m_pictures(file, int64_t(header.header_bytes), frame_bytes(vs), positions);
    return;
  }
  // No picture of the geometry in force is left to read.
  positions.pictures.start(int64_t(header.header_bytes), frame_bytes(vs), 0);
}

}  // namespace

void note_opened_sequence(ViewerState& vs, int slot) {
  SequencePositions& positions = vs.slot_positions[slot];
  const FileState state = state_of(vs.slot_file[slot]);
  positions.seen_size = state.size;
  positions.seen_changed_ns = state.changed_ns;
  positions.opened_pictures =
      state.size >= 0 ? slot_picture_count(vs, slot, state.size) : int64_t(0);
}

bool recheck_open_sequence(ViewerState& vs, int slot) {
  std::FILE* file = vs.slot_file[slot];
  SequencePositions& positions = vs.slot_positions[slot];
  if (file == nullptr || positions.seen_size < 0) return false;
  const FileState state = state_of(file);
  if (state.size == positions.seen_size && state.changed_ns == positions.seen_changed_ns)
    return false;
  const off_t here = ftello(file);
  // What the stream has buffered may be the file's old bytes: it is read again from the file.
  std::fflush(file);
  if (positions.y4m) index_again(vs, slot);
  fseeko(file, here, SEEK_SET);
  positions.seen_size = state.size;
  positions.seen_changed_ns = state.changed_ns;
  warn_doubtful(
      vs, "Warning: %s changed while open: %" PRId64 " pictures at opening, %" PRId64 " now\n",
      vs.slot_name[slot], positions.opened_pictures,
      state.size >= 0 ? slot_picture_count(vs, slot, state.size) : int64_t(0));
  return true;
}

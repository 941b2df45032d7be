#include "model/frame_reader.h"

#include <sys/types.h>

#include "analysis/compare.h"
#include "analysis/filters.h"
#include "model/geometry.h"
#include "model/read_methods.h"
#include "model/sequence_file.h"

namespace {

// A picture index below 0 (after "go 0") still selects a table entry: the index is taken
// modulo the count into 0 .. count-1 rather than reading before the table.
int32_t shift_for(const ViewerState& vs, int slot) {
  const int32_t count = vs.shift_count[slot];
  if (slot > 2 || count <= 0) return 0;
  const int32_t bounded = count > kShiftTableSize ? kShiftTableSize : count;
  int32_t entry = vs.frame_no % bounded;
  if (entry < 0) entry += bounded;
  return vs.shift_table[slot][entry];
}

PlaneBuffers slot_buffers(const ViewerState& vs, int slot) {
  PlaneBuffers buffers{};
  for (int p = 0; p < kPlaneCount; ++p) {
    buffers.plane[p] = vs.slot_plane[slot][p];
    buffers.width[p] = vs.slot_plane_width[slot][p];
    buffers.height[p] = vs.slot_plane_height[slot][p];
  }
  return buffers;
}

// Reads the picture of one slot; returns false on a short read.
bool read_slot(ViewerState& vs, int slot) {
  std::FILE* file = vs.slot_file[slot];
  if (file == nullptr || !slot_has_planes(vs, slot)) return true;
  if (vs.shift_count[slot] >= 0) {
    const int64_t position = absolute_read_position(vs, slot);
    if (position >= 0) fseeko(file, off_t(position), SEEK_SET);
  }
  if (!pass_frame_line(vs, slot)) return false;
  const ReadResult result =
      read_picture(file, vs.format_code, vs.interlace_mode, vs.frame_no, slot_buffers(vs, slot));
  return result != ReadResult::short_read;
}

void save_stage(ViewerState& vs) {
  std::FILE* out = vs.slot_file[kDifferenceSlot];
  if (out == nullptr || vs.save_slot < 0 || vs.save_slot >= kSlotCount) return;
  if (!slot_has_planes(vs, vs.save_slot)) return;
  write_slot_planes(vs, vs.save_slot, out);
}

}  // namespace

int64_t absolute_read_position(const ViewerState& vs, int slot) {
  return picture_position(vs, slot, int64_t(vs.frame_no) + shift_for(vs, slot));
}

bool write_slot_planes(const ViewerState& vs, int slot, std::FILE* out) {
  bool ok = true;
  for (int p = 0; p < kPlaneCount; ++p) {
    const size_t bytes = size_t(vs.slot_plane_width[slot][p]) * vs.slot_plane_height[slot][p];
    if (bytes > 0 && std::fwrite(vs.slot_plane[slot][p], 1, bytes, out) < bytes) ok = false;
  }
  return ok;
}

int next_frame(ViewerState& vs) {
  // No picture can be numbered after the largest frame number: as at the end of the sequence
  // (reachable with "go" to it in a field mode that reads nothing and so never runs out).
  if (vs.frame_no == INT32_MAX) return 0;
  if (!read_slot(vs, kMainSlot)) return 0;
  // A short compare read leaves slot 1 partly overwritten; the comparison goes on against it.
  if (vs.slot_file[kCompareSlot] != nullptr) vs.compare_ended = !read_slot(vs, kCompareSlot);
  ++vs.frame_no;
  run_filter_stage(vs);
  if (slot_has_planes(vs, kCompareSlot)) compare_frames(vs);
  save_stage(vs);
  return 1;
}

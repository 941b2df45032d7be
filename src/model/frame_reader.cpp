#include "model/frame_reader.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "model/doubtful_warnings.h"
#include "model/file_sources.h"
#include "model/geometry.h"
#include "model/pixel_formats.h"
#include "model/pixel_layout.h"
#include "model/read_methods.h"
#include "model/save_output.h"
#include "model/slots.h"

namespace {

// Reads the picture of one slot; returns false when its sequence gave none (a short read, the
// end, or a picture the source can no longer give, whose reason is printed).
bool read_slot(SessionState& session, RunState& run, int slot) {
  FrameSource* source = slot_source(session, slot);
  const Picture picture = slot_picture(session, slot);
  if (source == nullptr || picture.empty()) return true;
  // Absolute mode places the source by the shift table; a negative index (after "go 0" with a
  // shift) places nothing and reads where the source stands, as relative mode does.
  const int64_t index = session.shift_count[slot] >= 0 ? absolute_read_index(session, slot) : -1;
  if (slot_reads_nothing(session, slot)) {
    if (index >= 0 && source->can_read(index, nullptr)) source->place(index);
    return true;
  }
  const SourceRead got = index >= 0 ? source->read(index, picture, session.interlace_mode)
                                    : source->read_next(picture, session.interlace_mode);
  if (got.status == SourceReadStatus::refused) std::fprintf(stderr, "%s\n", got.reason.c_str());
  if (!got.warning.empty()) warn_doubtful(run, "%s\n", got.warning.c_str());
  return got.whole();
}

}  // namespace

bool slot_reads_nothing(const SessionState& session, int slot) {
  const int32_t mode = session.interlace_mode;
  if (!has_read_method(layout_in_force(session), mode)) return true;
  const FrameSource* source = slot_source(session, slot);
  return source != nullptr && !source->reads_field_mode(mode);
}

std::string save_stage(SessionState& session) {
  std::string failure;
  // A slot without buffers saves nothing.
  if (session.slot_file[kDifferenceSlot] != nullptr && session.save_slot >= 0)
    append_to_save_output(session, session.save_slot, failure);
  return failure;
}

// A picture index below 0 (after "go 0") still selects a table entry: the index is taken
// modulo the count into 0 .. count-1 rather than reading before the table.
int32_t picture_shift(const SessionState& session, int slot, int32_t picture_index) {
  if (slot < 0 || slot > 2) return 0;
  const int32_t count = session.shift_count[slot];
  if (count <= 0) return 0;
  const int32_t bounded = count > kShiftTableSize ? kShiftTableSize : count;
  int32_t entry = picture_index % bounded;
  if (entry < 0) entry += bounded;
  return session.shift_table[slot][entry];
}

int64_t absolute_read_index(const SessionState& session, int slot) {
  return int64_t(session.frame_no) + picture_shift(session, slot, session.frame_no);
}

int64_t shown_picture_offset(const SessionState& session) {
  const FrameSource* source = slot_source(session, kMainSlot);
  const int64_t index = session.frame_no > 0 ? int64_t(session.frame_no) - 1 : 0;
  const int64_t position = source != nullptr ? source->sample_offset(index) : -1;
  return position > 0 ? position : 0;
}

PicturesRead read_stage(SessionState& session, RunState& run) {
  PicturesRead got;
  // No picture can be numbered after the largest frame number: as at the end of the sequence
  // (reachable with "go" to it in a field mode that reads nothing and so never runs out).
  got.main_ended = session.frame_no == INT32_MAX || !read_slot(session, run, kMainSlot);
  if (got.main_ended) return got;
  // A short compare read leaves slot 1 partly overwritten; the comparison goes on against it.
  got.compare_read = slot_source(session, kCompareSlot) != nullptr;
  if (got.compare_read) got.compare_ended = !read_slot(session, run, kCompareSlot);
  ++session.frame_no;
  return got;
}

bool band_source(const SessionState& session, int slot, BandSource* source) {
  FrameSource* frames = slot_source(session, slot);
  RawFileSource* raw = frames != nullptr ? frames->raw_file() : nullptr;
  const Picture picture = slot_picture(session, slot);
  if (raw == nullptr || picture.empty()) return false;
  // A band is read in one piece into rows that follow each other in the slot.
  for (int p = 0; p < 3; ++p)
    if (picture[p].stride != size_t(picture[p].width) * size_t(picture.bytes_per_sample()))
      return false;
  if (session.frame_no == INT32_MAX || session.interlace_mode != 0 ||
      session.shift_count[slot] != 0)
    return false;
  if (layout_in_force(session).packing != Packing::planar) return false;
  const int fd = raw->descriptor();
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const int64_t position = raw->position_of(absolute_read_index(session, slot));
  if (position < 0 || uint64_t(info.st_size) < uint64_t(position) + frame_bytes(session))
    return false;
  *source = {fd, position, absolute_read_index(session, slot)};
  return true;
}

bool read_band(const BandSource& source, const Picture& picture, int plane, RowBand band) {
  // The file holds the planes one after another, their rows packed.
  const int64_t sample_bytes = picture.bytes_per_sample();
  int64_t offset = source.position;
  for (int p = 0; p < plane; ++p) offset += int64_t(picture[p].samples()) * sample_bytes;
  const PlaneView& view = picture[plane];
  const int64_t row_bytes = int64_t(view.width) * sample_bytes;
  offset += int64_t(band.first) * row_bytes;
  uint8_t* data = view.row(uint32_t(band.first));
  const size_t bytes = size_t(band.count) * size_t(row_bytes);
  size_t done = 0;
  while (done < bytes) {
    const ssize_t got = pread(source.fd, data + done, bytes - done, off_t(offset) + off_t(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += size_t(got);
  }
  return true;
}

void finish_band_read(SessionState& session, const BandSource sources[2]) {
  for (int slot : {kMainSlot, kCompareSlot})
    slot_source(session, slot)->raw_file()->stand_behind(sources[slot].index);
  ++session.frame_no;
}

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

// One slot's read: what it takes from the viewer state, then what the source gave. The read
// itself touches only the source and the picture, so two of them can run at once.
struct SlotRead {
  FrameSource* source = nullptr;  // nullptr: nothing to read
  Picture picture;
  int64_t index = -1;  // below 0: where the source stands
  int32_t field_mode = 0;
  SourceRead got;

  void run() {
    got = index >= 0 ? source->read(index, picture, field_mode)
                     : source->read_next(picture, field_mode);
  }
};

SlotRead slot_read(ViewerState& vs, int slot) {
  SlotRead read;
  FrameSource* source = slot_source(vs, slot);
  const Picture picture = slot_picture(vs, slot);
  if (source == nullptr || picture.empty()) return read;
  // Absolute mode places the source by the shift table; a negative index (after "go 0" with a
  // shift) places nothing and reads where the source stands, as relative mode does.
  const int64_t index = vs.shift_count[slot] >= 0 ? absolute_read_index(vs, slot) : -1;
  if (slot_reads_nothing(vs, slot)) {
    if (index >= 0 && source->can_read(index, nullptr)) source->place(index);
    return read;
  }
  read.source = source;
  read.picture = picture;
  read.index = index;
  read.field_mode = vs.interlace_mode;
  return read;
}

// False when the slot's sequence gave no picture (a short read, the end, or a picture the source
// can no longer give, whose reason is printed).
bool report_slot_read(ViewerState& vs, const SlotRead& read) {
  if (read.source == nullptr) return true;
  const SourceRead& got = read.got;
  if (got.status == SourceReadStatus::refused) std::fprintf(stderr, "%s\n", got.reason.c_str());
  if (!got.warning.empty()) warn_doubtful(vs, "%s\n", got.warning.c_str());
  return got.whole();
}

bool read_slot(ViewerState& vs, int slot) {
  SlotRead read = slot_read(vs, slot);
  if (read.source != nullptr) read.run();
  return report_slot_read(vs, read);
}

// The slot reads a picture of a compressed file (slot_read then changes nothing in the state).
bool reads_decoded_picture(const ViewerState& vs, int slot) {
  const FrameSource* source = slot_source(vs, slot);
  return source != nullptr && source->decoded() != nullptr && !slot_picture(vs, slot).empty() &&
         !slot_reads_nothing(vs, slot);
}

// Two compressed files decode their pictures at once, each on a worker. Reported as one after
// the other would: when the main sequence ends, the compare file's read is as not made.
bool read_decoded_pair(ViewerState& vs, SlotRead reads[2]) {
  const int64_t compare_standing = reads[1].source->standing_index();
  run_tasks(2, [&](int slot) { reads[slot].run(); });
  if (!report_slot_read(vs, reads[0])) {
    reads[1].source->place(compare_standing);
    return false;
  }
  vs.compare_ended = !report_slot_read(vs, reads[1]);
  return true;
}

}  // namespace

bool slot_reads_nothing(const ViewerState& vs, int slot) {
  const int32_t mode = vs.interlace_mode;
  if (!has_read_method(layout_in_force(vs), mode)) return true;
  const FrameSource* source = slot_source(vs, slot);
  return source != nullptr && !source->reads_field_mode(mode);
}

void save_stage(ViewerState& vs) {
  if (vs.slot_file[kDifferenceSlot] == nullptr || vs.save_slot < 0) return;
  append_to_save_output(vs, vs.save_slot);  // nothing for a slot without buffers
}

// A picture index below 0 (after "go 0") still selects a table entry: the index is taken
// modulo the count into 0 .. count-1 rather than reading before the table.
int32_t picture_shift(const ViewerState& vs, int slot, int32_t picture_index) {
  if (slot < 0 || slot > 2) return 0;
  const int32_t count = vs.shift_count[slot];
  if (count <= 0) return 0;
  const int32_t bounded = count > kShiftTableSize ? kShiftTableSize : count;
  int32_t entry = picture_index % bounded;
  if (entry < 0) entry += bounded;
  return vs.shift_table[slot][entry];
}

int64_t absolute_read_index(const ViewerState& vs, int slot) {
  return int64_t(vs.frame_no) + picture_shift(vs, slot, vs.frame_no);
}

int64_t shown_picture_offset(const ViewerState& vs) {
  const FrameSource* source = slot_source(vs, kMainSlot);
  const int64_t index = vs.frame_no > 0 ? int64_t(vs.frame_no) - 1 : 0;
  const int64_t position = source != nullptr ? source->sample_offset(index) : -1;
  return position > 0 ? position : 0;
}

bool read_stage(ViewerState& vs) {
  // No picture can be numbered after the largest frame number: as at the end of the sequence
  // (reachable with "go" to it in a field mode that reads nothing and so never runs out).
  if (vs.frame_no == INT32_MAX) return false;
  SlotRead main = slot_read(vs, kMainSlot);
  if (main.source != nullptr && main.source->decoded() != nullptr &&
      reads_decoded_picture(vs, kCompareSlot)) {
    SlotRead reads[2] = {main, slot_read(vs, kCompareSlot)};
    if (!read_decoded_pair(vs, reads)) return false;
    ++vs.frame_no;
    return true;
  }
  if (main.source != nullptr) main.run();
  if (!report_slot_read(vs, main)) return false;
  // A short compare read leaves slot 1 partly overwritten; the comparison goes on against it.
  if (slot_source(vs, kCompareSlot) != nullptr) vs.compare_ended = !read_slot(vs, kCompareSlot);
  ++vs.frame_no;
  return true;
}

bool band_source(const ViewerState& vs, int slot, BandSource* source) {
  FrameSource* frames = slot_source(vs, slot);
  RawFileSource* raw = frames != nullptr ? frames->raw_file() : nullptr;
  const Picture picture = slot_picture(vs, slot);
  if (raw == nullptr || picture.empty()) return false;
  // A band is read in one piece into rows that follow each other in the slot.
  for (int p = 0; p < 3; ++p)
    if (picture[p].stride != size_t(picture[p].width) * size_t(picture.bytes_per_sample()))
      return false;
  if (vs.frame_no == INT32_MAX || vs.interlace_mode != 0 || vs.shift_count[slot] != 0) return false;
  if (layout_in_force(vs).packing != Packing::planar) return false;
  const int fd = raw->descriptor();
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const int64_t position = raw->position_of(absolute_read_index(vs, slot));
  if (position < 0 || uint64_t(info.st_size) < uint64_t(position) + frame_bytes(vs)) return false;
  *source = {fd, position, absolute_read_index(vs, slot)};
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

void finish_band_read(ViewerState& vs, const BandSource sources[2]) {
  for (int slot : {kMainSlot, kCompareSlot})
    slot_source(vs, slot)->raw_file()->stand_behind(sources[slot].index);
  vs.compare_ended = false;
  ++vs.frame_no;
}

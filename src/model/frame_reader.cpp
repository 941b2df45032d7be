#include "model/frame_reader.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "model/geometry.h"
#include "model/read_methods.h"
#include "model/save_output.h"
#include "model/sequence_file.h"
#include "model/slots.h"

namespace {

// Reads the picture of one slot; returns false on a short read.
bool read_slot(ViewerState& vs, int slot) {
  std::FILE* file = vs.slot_file[slot];
  const Picture picture = slot_picture(vs, slot);
  if (file == nullptr || picture.empty()) return true;
  if (vs.shift_count[slot] >= 0) {
    const int64_t position = absolute_read_position(vs, slot);
    if (position >= 0) fseeko(file, off_t(position), SEEK_SET);
  }
  if (slot_reads_nothing(vs, slot)) return true;
  if (!pass_frame_line(vs, slot)) return false;
  const ReadResult result =
      read_picture(file, layout_in_force(vs), vs.interlace_mode, vs.frame_no, picture);
  return result != ReadResult::short_read;
}

}  // namespace

bool slot_reads_nothing(const ViewerState& vs, int slot) {
  const int32_t mode = vs.interlace_mode;
  if (!has_read_method(layout_in_force(vs), mode)) return true;
  // The modes that take two pictures from one block of two picture sizes (17, 18, 19, 34) find
  // their member from the file position in picture sizes, which a Y4M file's header and frame
  // lines do not keep: on Y4M they read nothing, as modes without a read method do.
  return slot <= kCompareSlot && vs.slot_positions[slot].y4m &&
         (mode == 0x11 || mode == 0x12 || mode == 0x13 || mode == 0x22);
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

int64_t absolute_read_position(const ViewerState& vs, int slot) {
  return picture_position(vs, slot, int64_t(vs.frame_no) + picture_shift(vs, slot, vs.frame_no));
}

bool read_stage(ViewerState& vs) {
  // No picture can be numbered after the largest frame number: as at the end of the sequence
  // (reachable with "go" to it in a field mode that reads nothing and so never runs out).
  if (vs.frame_no == INT32_MAX) return false;
  if (!read_slot(vs, kMainSlot)) return false;
  // A short compare read leaves slot 1 partly overwritten; the comparison goes on against it.
  if (vs.slot_file[kCompareSlot] != nullptr) vs.compare_ended = !read_slot(vs, kCompareSlot);
  ++vs.frame_no;
  return true;
}

bool band_source(const ViewerState& vs, int slot, BandSource* source) {
  std::FILE* file = vs.slot_file[slot];
  const Picture picture = slot_picture(vs, slot);
  if (file == nullptr || picture.empty()) return false;
  // A band is read in one piece into rows that follow each other in the slot.
  for (int p = 0; p < 3; ++p)
    if (picture[p].stride != size_t(picture[p].width) * size_t(picture.bytes_per_sample()))
      return false;
  if (vs.frame_no == INT32_MAX || vs.interlace_mode != 0 || vs.shift_count[slot] != 0) return false;
  if (vs.slot_positions[slot].y4m || layout_in_force(vs).packing != Packing::planar) return false;
  const int fd = fileno(file);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const int64_t position = absolute_read_position(vs, slot);
  if (position < 0 || uint64_t(info.st_size) < uint64_t(position) + frame_bytes(vs)) return false;
  *source = {fd, position};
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
    fseeko(vs.slot_file[slot], off_t(sources[slot].position + int64_t(frame_bytes(vs))), SEEK_SET);
  vs.compare_ended = false;
  ++vs.frame_no;
}

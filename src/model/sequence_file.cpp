#include "model/sequence_file.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "model/doubtful_warnings.h"
#include "model/geometry.h"

namespace {

// Reads up to `size` bytes from where the file stands and puts the file back there.
size_t peek(std::FILE* file, uint8_t* buffer, size_t size) {
  const off_t start = ftello(file);
  const size_t got = std::fread(buffer, 1, size, file);
  fseeko(file, start, SEEK_SET);
  return got;
}

// The index entry whose frame line is nearest to a position.
int64_t nearest_picture(const std::vector<int64_t>& lines, int64_t position) {
  const auto after = std::lower_bound(lines.begin(), lines.end(), position);
  if (after == lines.begin()) return 0;
  if (after == lines.end()) return int64_t(lines.size());  // at or past the last picture's end
  const auto before = after - 1;
  return *after - position <= position - *before ? after - lines.begin() : before - lines.begin();
}

}  // namespace

const char* open_sequence_file(const char* path, std::FILE*& file) {
  file = std::fopen(path, "rb");
  if (file == nullptr) return std::strerror(errno);
  // A directory opens for reading and "holds" as many bytes as its file system says; devices
  // other than pipes have no pictures to count or seek.
  struct stat info {};
  const char* refusal = nullptr;
  if (fstat(fileno(file), &info) != 0)
    refusal = std::strerror(errno);
  else if (S_ISDIR(info.st_mode))
    refusal = "is a directory";
  else if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode))
    refusal = "is not a regular file or pipe";
  if (refusal != nullptr) {
    std::fclose(file);
    file = nullptr;
  }
  return refusal;
}

const char* read_y4m_header(std::FILE* file, bool& is_y4m, Y4mHeader& header) {
  uint8_t bytes[kY4mMaxLineBytes];
  const size_t got = peek(file, bytes, sizeof bytes);
  is_y4m = starts_as_y4m(bytes, got);
  if (!is_y4m) return nullptr;
  return parse_y4m_header(bytes, got, header);
}

Y4mIndexEnd index_y4m_pictures(std::FILE* file, int64_t header_bytes, uint64_t picture_bytes,
                               SequencePositions& positions) {
  positions.y4m = true;
  positions.frame_line.clear();
  positions.picture_data.clear();
  Y4mIndexEnd end;
  fseeko(file, 0, SEEK_END);
  const int64_t file_size = ftello(file);
  int64_t position = header_bytes;
  uint8_t line[kY4mMaxLineBytes];
  while (position < file_size) {
    fseeko(file, off_t(position), SEEK_SET);
    const size_t got = std::fread(line, 1, sizeof line, file);
    const size_t line_bytes = parse_y4m_frame_line(line, got);
    if (line_bytes == 0) {
      end.damaged_at = position;
      break;
    }
    const int64_t picture_end = position + int64_t(line_bytes) + int64_t(picture_bytes);
    if (picture_end > file_size) {
      end.bytes_left = file_size - position;
      break;
    }
    positions.frame_line.push_back(position);
    positions.picture_data.push_back(position + int64_t(line_bytes));
    position = picture_end;
  }
  fseeko(file, 0, SEEK_SET);
  return end;
}

int64_t slot_picture_count(const ViewerState& vs, int slot, int64_t file_size) {
  const SequencePositions& positions = vs.slot_positions[slot];
  if (positions.y4m) return int64_t(positions.frame_line.size());
  const int64_t bytes = int64_t(frame_bytes(vs));
  return file_size > 0 && bytes > 0 ? file_size / bytes : 0;
}

int64_t picture_position(const ViewerState& vs, int slot, int64_t index) {
  if (index < 0) return -1;
  const SequencePositions* positions = slot <= kCompareSlot ? &vs.slot_positions[slot] : nullptr;
  if (positions == nullptr || !positions->y4m) return int64_t(frame_bytes(vs)) * index;
  const std::vector<int64_t>& lines = positions->frame_line;
  if (index < int64_t(lines.size())) return lines[size_t(index)];
  // Past the last whole picture: the end of the file, where the read comes short.
  std::FILE* file = vs.slot_file[slot];
  const off_t here = ftello(file);
  fseeko(file, 0, SEEK_END);
  const int64_t end = ftello(file);
  fseeko(file, here, SEEK_SET);
  return end;
}

int64_t picture_index_at(const ViewerState& vs, int slot, int64_t position) {
  if (slot <= kCompareSlot && vs.slot_positions[slot].y4m)
    return nearest_picture(vs.slot_positions[slot].frame_line, position);
  const int64_t bytes = int64_t(frame_bytes(vs));
  return bytes > 0 ? position / bytes : 0;
}

int64_t shown_picture_offset(const ViewerState& vs) {
  const int64_t index = vs.frame_no > 0 ? int64_t(vs.frame_no) - 1 : 0;
  const int64_t position = picture_data_position(vs, kMainSlot, index);
  return position > 0 ? position : 0;
}

bool pass_frame_line(ViewerState& vs, int slot) {
  if (slot > kCompareSlot || !vs.slot_positions[slot].y4m) return true;
  std::FILE* file = vs.slot_file[slot];
  const int64_t position = ftello(file);
  uint8_t line[kY4mMaxLineBytes];
  const size_t got = peek(file, line, sizeof line);
  const size_t line_bytes = parse_y4m_frame_line(line, got);
  if (line_bytes == 0) {
    if (got > 0)
      warn_doubtful(vs, "No Y4M frame line in %s at byte %" PRId64 ": no picture read\n",
                    vs.slot_name[slot], position);
    fseeko(file, 0, SEEK_END);  // the read that follows comes short
    return false;
  }
  fseeko(file, off_t(position + int64_t(line_bytes)), SEEK_SET);
  return true;
}

int64_t picture_data_position(const ViewerState& vs, int slot, int64_t index) {
  const SequencePositions* positions = slot <= kCompareSlot ? &vs.slot_positions[slot] : nullptr;
  if (positions == nullptr || !positions->y4m) return int64_t(frame_bytes(vs)) * index;
  const std::vector<int64_t>& data = positions->picture_data;
  if (index >= 0 && index < int64_t(data.size())) return data[size_t(index)];
  return -1;
}

void move_by_pictures(ViewerState& vs, int slot, int64_t pictures) {
  std::FILE* file = vs.slot_file[slot];
  if (file == nullptr) return;
  const int64_t here = ftello(file);
  if (here < 0) return;
  const SequencePositions& positions = vs.slot_positions[slot];
  if (!positions.y4m) {
    const int64_t delta = pictures * int64_t(frame_bytes(vs));
    if (here + delta >= 0) fseeko(file, off_t(here + delta), SEEK_SET);
    return;
  }
  const int64_t target = nearest_picture(positions.frame_line, here) + pictures;
  if (target < 0) return;
  fseeko(file, off_t(picture_position(vs, slot, target)), SEEK_SET);
}

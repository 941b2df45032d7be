#include "model/sequence_file.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <vector>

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

// Frame lines in blocks read from the file: a file of small pictures is read once, in large
// blocks scanned in memory; a file of large pictures is read a line's worth at each frame line.
class FrameLineScan {
 public:
  FrameLineScan(std::FILE* file, int64_t file_size, uint64_t picture_bytes)
      : file_(file),
        file_size_(file_size),
        buffer_(picture_bytes <= kBlockBytes / 16 ? kBlockBytes : kY4mMaxLineBytes) {}

  // The length of the frame line at a position, or 0 where there is none (parse_y4m_frame_line
  // of the bytes there).
  size_t frame_line_at(int64_t position) {
    const int64_t wanted = std::min<int64_t>(int64_t(kY4mMaxLineBytes), file_size_ - position);
    if (position < start_ || start_ + int64_t(held_) - position < wanted) {
      start_ = position;
      fseeko(file_, off_t(position), SEEK_SET);
      held_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    }
    const size_t at = size_t(position - start_);
    return parse_y4m_frame_line(buffer_.data() + at, held_ - at);
  }

 private:
  static constexpr size_t kBlockBytes = size_t(1) << 20;
  std::FILE* file_;
  int64_t file_size_;
  std::vector<uint8_t> buffer_;
  int64_t start_ = 0;  // file position of the buffer's first byte
  size_t held_ = 0;
};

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
  Y4mIndexEnd end;
  fseeko(file, 0, SEEK_END);
  const int64_t file_size = ftello(file);
  const int64_t most_pictures =
      file_size > header_bytes
          ? (file_size - header_bytes) / int64_t(kY4mShortestFrameLineBytes + picture_bytes)
          : 0;
  Y4mPictureIndex& pictures = positions.pictures;
  pictures.start(header_bytes, picture_bytes, most_pictures);
  FrameLineScan scan(file, file_size, picture_bytes);
  int64_t position = header_bytes;
  while (position < file_size) {
    const size_t line_bytes = scan.frame_line_at(position);
    if (line_bytes == 0) {
      end.damaged_at = position;
      break;
    }
    const int64_t picture_end = position + int64_t(line_bytes) + int64_t(picture_bytes);
    if (picture_end > file_size) {
      end.bytes_left = file_size - position;
      break;
    }
    pictures.append(line_bytes);
    position = picture_end;
  }
  fseeko(file, 0, SEEK_SET);
  return end;
}

int64_t slot_picture_count(const ViewerState& vs, int slot, int64_t file_size) {
  const SequencePositions& positions = vs.slot_positions[slot];
  if (positions.y4m) return positions.pictures.count();
  const int64_t bytes = int64_t(frame_bytes(vs));
  return file_size > 0 && bytes > 0 ? file_size / bytes : 0;
}

int64_t picture_position(const ViewerState& vs, int slot, int64_t index) {
  if (index < 0) return -1;
  const SequencePositions* positions = slot <= kCompareSlot ? &vs.slot_positions[slot] : nullptr;
  if (positions == nullptr || !positions->y4m) return int64_t(frame_bytes(vs)) * index;
  if (index < positions->pictures.count()) return positions->pictures.frame_line(index);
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
    return vs.slot_positions[slot].pictures.nearest(position);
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
  if (index >= 0 && index < positions->pictures.count())
    return positions->pictures.picture_data(index);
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
  const int64_t target = positions.pictures.nearest(here) + pictures;
  if (target < 0) return;
  fseeko(file, off_t(picture_position(vs, slot, target)), SEEK_SET);
}

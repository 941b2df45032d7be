#include "model/save_output.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "model/end_signals_held.h"
#include "model/slots.h"
#include "model/whole_file.h"

namespace {

// At most this many pieces go to one writev (the system allows at least 1024).
constexpr size_t kPiecesPerWrite = 512;

// Writes every byte of the pieces; returns 0 or the errno of the failure (ENOSPC for a write
// that stopped short because the disk is full).
int write_all(int fd, iovec* pieces, int count) {
  while (count > 0) {
    const ssize_t written = writev(fd, pieces, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return ENOSPC;
    size_t left = size_t(written);
    while (count > 0 && left >= pieces->iov_len) {
      left -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<uint8_t*>(pieces->iov_base) + left;
      pieces->iov_len -= left;
    }
  }
  return 0;
}

void stop_saving(SessionState& session) {
  std::fclose(session.slot_file[kDifferenceSlot]);
  session.slot_file[kDifferenceSlot] = nullptr;
  session.save_failed = 1;
}

}  // namespace

bool open_save_output(SessionState& session, const char* path) {
  copy_text(session.slot_name[kDifferenceSlot], path);
  if (session.slot_file[kDifferenceSlot] != nullptr)
    std::fclose(session.slot_file[kDifferenceSlot]);
  std::string error;
  session.slot_file[kDifferenceSlot] = open_for_writing(path, error);
  if (session.slot_file[kDifferenceSlot] != nullptr) return true;
  std::fprintf(stderr, "Save output %s cannot be opened: %s\n", path, error.c_str());
  session.save_failed = 1;
  return false;
}

bool append_to_save_output(SessionState& session, int slot) {
  std::string failure;
  const bool appended = append_to_save_output(session, slot, failure);
  std::fputs(failure.c_str(), stderr);
  return appended;
}

bool append_to_save_output(SessionState& session, int slot, std::string& failure) {
  std::FILE* out = session.slot_file[kDifferenceSlot];
  const Picture picture = slot_picture(session, slot);
  if (out == nullptr || picture.empty()) return false;
  // The slots keep their rows packed, so a picture is three pieces; a picture of another stride
  // goes row by row.
  std::vector<iovec> pieces;
  for (const PlaneView& plane : picture.plane) {
    if (plane.data == nullptr || !plane.has_samples()) continue;
    const size_t row_bytes = size_t(plane.width) * picture.bytes_per_sample();
    if (plane.stride == row_bytes)
      pieces.push_back(iovec{plane.data, row_bytes * plane.height});
    else
      for (uint32_t y = 0; y < plane.height; ++y) pieces.push_back(iovec{plane.row(y), row_bytes});
  }
  const int fd = fileno(out);
  int error = 0;
  {
    EndSignalsHeld held;
    // Nothing is ever written through the stream's buffer; this only keeps the stream and the
    // descriptor in step should anything have been.
    std::fflush(out);
    const off_t start = lseek(fd, 0, SEEK_CUR);
    for (size_t first = 0; first < pieces.size() && error == 0; first += kPiecesPerWrite) {
      const size_t count = std::min(kPiecesPerWrite, pieces.size() - first);
      error = write_all(fd, pieces.data() + first, int(count));
    }
    // A regular file keeps only whole pictures: the part of this one that did arrive goes.
    struct stat info;
    if (error != 0 && start >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      if (ftruncate(fd, start) == 0) lseek(fd, start, SEEK_SET);
    }
  }
  if (error == 0) return true;
  failure = std::string("Save output ") + session.slot_name[kDifferenceSlot] +
            ": writing failed: " + std::strerror(error) + "; saving stopped\n";
  stop_saving(session);
  return false;
}

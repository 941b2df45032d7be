#include "model/whole_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "model/end_signals_held.h"
#include "model/path_names.h"

namespace {

// The hidden name adds "." before and ".XXXXXX" after the name, which must still fit.
constexpr size_t kLongestHiddenBase = NAME_MAX - 8;

// The temporary file of the write under way and the name it is to replace, for a signal handler
// (remove_unfinished_whole_file); `unfinished` is set only while both hold whole names.
char unfinished_temporary[PATH_MAX + 1];
char unfinished_target[PATH_MAX + 1];
volatile sig_atomic_t unfinished = 0;

void note_unfinished(const char* temporary, const std::string& target) {
  unfinished = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (std::strlen(temporary) > PATH_MAX || target.size() > PATH_MAX) return;
  std::strcpy(unfinished_temporary, temporary);
  std::strcpy(unfinished_target, target.c_str());
  std::atomic_signal_fence(std::memory_order_seq_cst);
  unfinished = 1;
}

void note_finished() {
  unfinished = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

mode_t current_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Writes the content, flushes it (and syncs it to the disk when `sync`) and closes the stream;
// false with the first reason when any step failed.
bool write_and_close(std::FILE* stream, const ContentWriter& write, bool sync, std::string& error) {
  errno = 0;
  bool ok = write(stream, error);
  if (ok && (std::fflush(stream) != 0 || std::ferror(stream) != 0)) {
    error = std::strerror(errno != 0 ? errno : EIO);
    ok = false;
  }
  // A file system that cannot sync (EINVAL) holds the data as well as it can.
  if (ok && sync && fsync(fileno(stream)) != 0 && errno != EINVAL) {
    error = std::strerror(errno);
    ok = false;
  }
  if (std::fclose(stream) != 0 && ok) {
    error = std::strerror(errno);
    ok = false;
  }
  return ok;
}

// A FIFO, a device, a terminal: no rename can replace them, so they are written as they are.
bool write_directly(const std::string& path, const ContentWriter& write, std::string& error) {
  std::FILE* stream = open_for_writing(path, error);
  return stream != nullptr && write_and_close(stream, write, false, error);
}

// Gives the temporary file the mode (and owner) of the file it replaces, or fopen's mode for a
// new one, before anything is written into it.
bool give_mode(int fd, const struct stat* existing, std::string& error) {
  mode_t mode = 0666 & ~current_umask();
  if (existing != nullptr) {
    // Only the owner's own user or root can give another owner; the mode is set after it, since
    // a change of owner takes the set-user-ID bit away.
    if (existing->st_uid != geteuid() || existing->st_gid != getegid()) {
      const int ignored = fchown(fd, existing->st_uid, existing->st_gid);
      (void)ignored;
    }
    mode = existing->st_mode & 07777;
  }
  if (fchmod(fd, mode) == 0) return true;
  error = std::strerror(errno);
  return false;
}

// Writes the content into the open temporary file (closing it) and renames it over target.
bool fill_and_rename(int fd, const char* temporary, const std::string& target,
                     const struct stat* existing, const ContentWriter& write, std::string& error) {
  if (!give_mode(fd, existing, error)) {
    close(fd);
    return false;
  }
  std::FILE* stream = fdopen(fd, "w");
  if (stream == nullptr) {
    error = std::strerror(errno);
    close(fd);
    return false;
  }
  if (!write_and_close(stream, write, true, error)) return false;
  if (rename(temporary, target.c_str()) != 0) {
    error = std::strerror(errno);
    return false;
  }
  // The new name reaches the disk with the folder; a folder that cannot be synced keeps it too.
  const int folder = open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return true;
}

}  // namespace

bool write_whole_file(const std::string& path, const ContentWriter& write, std::string& error) {
  std::string target;
  bool descriptor = false;
  if (!follow_links(path, target, descriptor, error)) return false;
  struct stat existing;
  const bool exists = stat(target.c_str(), &existing) == 0;
  const std::string base = last_part_of(target);
  if (descriptor || (exists && !S_ISREG(existing.st_mode)) || base.empty() || base == "." ||
      base == "..")
    return write_directly(path, write, error);
  // A file that may not be written (made read-only to keep it) is kept, as opening it for
  // writing would refuse: a rename would replace it all the same.
  if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    error = std::strerror(errno);
    return false;
  }

  const std::string pattern =
      folder_of(target) + "/." + base.substr(0, kLongestHiddenBase) + ".XXXXXX";
  std::vector<char> temporary(pattern.begin(), pattern.end());
  temporary.push_back('\0');
  int fd;
  {
    // A signal that ends kelo at once finds the temporary file noted from its making on.
    EndSignalsHeld held;
    fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd >= 0) note_unfinished(temporary.data(), path);
  }
  if (fd < 0) {
    const int reason = errno;
    // A file that may be written in a folder where no file may be made: written in place.
    if (exists && (reason == EACCES || reason == EPERM) && access(target.c_str(), W_OK) == 0)
      return write_directly(path, write, error);
    error = std::strerror(reason);
    return false;
  }
  const bool written =
      fill_and_rename(fd, temporary.data(), target, exists ? &existing : nullptr, write, error);
  if (!written) unlink(temporary.data());
  note_finished();
  return written;
}

bool write_whole_text_file(const std::string& path, const std::string& text, std::string& error) {
  return write_whole_file(
      path,
      [&text](std::FILE* stream, std::string& reason) {
        if (std::fwrite(text.data(), 1, text.size(), stream) == text.size()) return true;
        reason = std::strerror(errno != 0 ? errno : EIO);
        return false;
      },
      error);
}

std::FILE* open_for_writing(const std::string& path, std::string& error) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::seconds(kReaderWaitSeconds);
  for (;;) {
    // Without waiting: a FIFO with no reader gives ENXIO at once, and is tried again.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0666);
    if (fd >= 0) {
      std::FILE* stream = nullptr;
      if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) stream = fdopen(fd, "w");
      if (stream != nullptr) return stream;
      error = std::strerror(errno);
      close(fd);
      return nullptr;
    }
    if (errno != ENXIO) break;
    if (Clock::now() >= until) {
      error =
          "no program opened it for reading within " + std::to_string(kReaderWaitSeconds) + " s";
      return nullptr;
    }
    const timespec pause{0, 10 * 1000 * 1000};
    if (nanosleep(&pause, nullptr) != 0) break;  // a signal: EINTR
  }
  error = std::strerror(errno);
  return nullptr;
}

const char* remove_unfinished_whole_file() {
  if (unfinished == 0) return nullptr;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  unlink(unfinished_temporary);
  unfinished = 0;
  return unfinished_target;
}

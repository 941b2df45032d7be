#include "model/text_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

std::string more_than(int64_t limit) {
  return "it holds more than " + std::to_string(limit >> 20) + " MiB";
}

// Why a file of this kind and size is not read; empty when it may be.
std::string kind_refusal(const struct stat& info, int64_t regular_limit) {
  if (S_ISDIR(info.st_mode)) return "it is a directory";
  if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode)) return "it is not a regular file or pipe";
  if (S_ISREG(info.st_mode) && regular_limit != kNoLimit && int64_t(info.st_size) > regular_limit)
    return more_than(regular_limit);
  return "";
}

// The bytes of a pipe (open without waiting), up to one past the limit, copied into a temporary
// file at its start. A writer that has not come, or does not end the pipe, within
// kPipeWaitSeconds gets it refused: nothing may hold a run without end.
std::FILE* copy_of_pipe(int pipe, int64_t limit, std::string& refusal) {
  std::FILE* copy = std::tmpfile();
  if (copy == nullptr) {
    refusal = std::string("no temporary file to hold it: ") + std::strerror(errno);
    return nullptr;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::seconds(kPipeWaitSeconds);
  char block[1 << 16];
  int64_t total = 0;
  while (refusal.empty()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd ready{pipe, POLLIN, 0};
    const int polled = left > 0 ? poll(&ready, 1, int(left)) : 0;
    if (polled == 0) {
      refusal = "its writer did not end it within " + std::to_string(kPipeWaitSeconds) + " s";
      break;
    }
    const ssize_t got = polled > 0 ? read(pipe, block, sizeof block) : -1;
    if (got == 0) break;  // every writer has gone: the end
    if (got < 0) {
      if (errno != EAGAIN) refusal = std::strerror(errno);
      continue;
    }
    total += got;
    if (total > limit) {
      refusal = more_than(limit);
    } else if (std::fwrite(block, 1, size_t(got), copy) != size_t(got)) {
      refusal = std::string("its copy could not be written: ") + std::strerror(errno);
    }
  }
  if (!refusal.empty()) {
    std::fclose(copy);
    return nullptr;
  }
  std::rewind(copy);
  return copy;
}

}  // namespace

std::FILE* open_text_input(const char* path, int64_t regular_limit, int64_t pipe_limit,
                           std::string& refusal) {
  refusal.clear();
  // Looked at before opening: opening a device may itself wait (a terminal, a modem line).
  struct stat named {};
  if (stat(path, &named) != 0) return nullptr;
  refusal = kind_refusal(named, regular_limit);
  if (!refusal.empty()) return nullptr;
  // Without waiting: a FIFO's open would wait for a writer that may never come.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // The file opened may not be the one looked at, if the name was changed in between.
  struct stat opened {};
  if (fstat(fd, &opened) != 0) {
    refusal = std::strerror(errno);
  } else {
    refusal = kind_refusal(opened, regular_limit);
  }
  if (refusal.empty() && S_ISFIFO(opened.st_mode)) {
    std::FILE* copy = copy_of_pipe(fd, pipe_limit, refusal);
    close(fd);
    return copy;
  }
  std::FILE* file = nullptr;
  if (refusal.empty() && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
    file = fdopen(fd, "r");
  if (file == nullptr) {
    if (refusal.empty()) refusal = std::strerror(errno);
    close(fd);
  }
  return file;
}

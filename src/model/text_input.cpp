#include "model/text_input.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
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

// The bytes of a pipe, up to one past the limit, copied into a temporary file at its start.
std::FILE* copy_of_pipe(std::FILE* pipe, int64_t limit, std::string& refusal) {
  std::FILE* copy = std::tmpfile();
  if (copy == nullptr) {
    refusal = std::string("no temporary file to hold it: ") + std::strerror(errno);
    return nullptr;
  }
  char block[1 << 16];
  int64_t total = 0;
  for (size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;) {
    total += int64_t(got);
    if (total > limit) {
      refusal = more_than(limit);
      break;
    }
    if (std::fwrite(block, 1, got, copy) != got) {
      refusal = std::string("its copy could not be written: ") + std::strerror(errno);
      break;
    }
  }
  if (refusal.empty() && std::ferror(pipe)) refusal = std::strerror(errno);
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
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return nullptr;
  // The file opened may not be the one looked at, if the name was changed in between.
  struct stat opened {};
  if (fstat(fileno(file), &opened) != 0) {
    refusal = std::strerror(errno);
  } else {
    refusal = kind_refusal(opened, regular_limit);
  }
  if (refusal.empty() && S_ISFIFO(opened.st_mode)) {
    std::FILE* copy = copy_of_pipe(file, pipe_limit, refusal);
    std::fclose(file);
    return copy;
  }
  if (!refusal.empty()) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

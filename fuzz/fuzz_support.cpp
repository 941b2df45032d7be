/*
 * Copies input bytes into anonymous memory files, handed out as a stream or as a path, and sets
 * process-wide output and SDL state.
 */
#include "fuzz_support.h"

#include <SDL.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace {

int memory_descriptor(const uint8_t* data, size_t size) {
  const int fd = memfd_create("kelo-fuzz", 0);
  if (fd < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  // A write may take fewer bytes than asked, so each pass resumes at done; size 0 leaves an empty
  // file.
  for (size_t done = 0; done < size;) {
    const ssize_t wrote = write(fd, data + done, size - done);
    if (wrote <= 0) std::abort();
    done += size_t(wrote);
  }
  // The writes left the offset at the end, where a stream from fdopen would start reading.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace

std::FILE* memory_file(const uint8_t* data, size_t size, const char* mode) {
  const int fd = memory_descriptor(data, size);
  std::FILE* file = fdopen(fd, mode);
  if (file == nullptr) std::abort();
  return file;
}

MemoryPath memory_path(const uint8_t* data, size_t size) {
  MemoryPath file;
  file.fd = memory_descriptor(data, size);
  file.path = "/proc/self/fd/" + std::to_string(file.fd);
  return file;
}

void close_memory_path(MemoryPath& file) {
  if (file.fd >= 0) close(file.fd);
  // A second call then closes nothing, even if the number has been reused.
  file.fd = -1;
}

void quiet_standard_output() {
  // Text still buffered would otherwise follow descriptor 1 to /dev/null.
  std::fflush(stdout);
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, 1);
    close(null);
  }
}

void start_dummy_video(int width, int height) {
  // The final 0 keeps a driver already set in the environment.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  if (SDL_Init(SDL_INIT_VIDEO) < 0 || SDL_SetVideoMode(width, height, 32, 0) == nullptr) {
    std::fprintf(stderr, "SDL dummy video: %s\n", SDL_GetError());
    std::abort();
  }
  std::atexit(SDL_Quit);
}

// What the fuzz targets share: real files held in memory, a quiet standard output, and SDL's
// dummy video driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// A real file (an anonymous memory file, so seeks past its end behave as on disk) holding the
// bytes given, opened with the mode given and standing at its start. Closed by the caller.
std::FILE* memory_file(const uint8_t* data, size_t size, const char* mode = "rb");

// A path that opens the same bytes (a /proc/self/fd link); valid until the returned descriptor
// is closed with close_memory_path.
struct MemoryPath {
  int fd = -1;
  std::string path;
};
MemoryPath memory_path(const uint8_t* data, size_t size);
void close_memory_path(MemoryPath& file);

// Sends standard output to /dev/null: the code under test prints per frame and per command,
// and libFuzzer reports on standard error.
void quiet_standard_output();

// SDL's dummy video driver with a window of the size given, for targets that use the mouse
// state or the overlay.
void start_dummy_video(int width, int height);

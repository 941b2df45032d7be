// Text files that kelo reads whole as it goes: scripts (cfg, the start-up script, key and menu
// scripts) and info files. A device such as /dev/zero or a terminal would feed a run forever,
// so only regular files and pipes are read, and each kind has a size it may not pass.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Scripts and menu files: at most 4 MiB, whether a regular file or a pipe.
constexpr int64_t kScriptMaxBytes = int64_t(4) << 20;
// Info files are seeked by record, so a pipe is read whole into memory first, at most 16 MiB.
// A regular info file may be of any size (it is indexed in one pass).
constexpr int64_t kInfoPipeMaxBytes = int64_t(16) << 20;
constexpr int64_t kNoLimit = -1;
// A pipe must be ended by its writer within this time from its opening (a FIFO that no program
// writes, or one whose writer never ends it, would hold the run without end).
constexpr int kPipeWaitSeconds = 10;

// Opens the text at path for reading. A regular file is opened as it is when it holds at most
// `regular_limit` bytes (kNoLimit: any size); a pipe or FIFO is read to its end into an unnamed
// temporary file, which is returned at its start, when it gives at most `pipe_limit` bytes and
// ends within kPipeWaitSeconds.
// Returns nullptr with `refusal` empty when the path does not open (errno tells why), and
// nullptr with the reason in `refusal` ("it is not a regular file or pipe", "it holds more than
// 4 MiB", "its writer did not end it within 10 s", ...) when it opens but is not read.
std::FILE* open_text_input(const char* path, int64_t regular_limit, int64_t pipe_limit,
                           std::string& refusal);

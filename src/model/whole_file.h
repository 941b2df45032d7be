// Files that are replaced whole or not at all: the logs, the plots and the snapshots.
//
// The content goes to a hidden temporary file beside the named one (".NAME.XXXXXX"), which is
// flushed, synced to the disk and renamed over the name only when every byte was written. So a
// full disk, a failing device or an end of the process while writing leaves the file named as it
// was, and the temporary file is removed. What callers rely on stays: a symbolic link is
// followed and the file it leads to is replaced (the link stays a link); an existing file keeps
// its mode (and its owner where that can be given); a new one gets the mode fopen would give
// (0666 less the umask). An existing file that may not be written is refused, not replaced. A name
// that is not a regular file (/dev/null, /dev/stdout, a FIFO, a device) cannot be replaced by a
// rename and is written directly, as is an existing file in a folder where no file can be made.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// Writes the content to the stream; false with the reason in `error` when it could not.
using ContentWriter = std::function<bool(std::FILE* stream, std::string& error)>;

// Writes the file named path through `write` as above. Returns false with the reason in
// `error` (the system's, or the writer's) when it could not; the file named is then as it was,
// but for a name written directly.
bool write_whole_file(const std::string& path, const ContentWriter& write, std::string& error);

// Writes text to the file named path, whole or not at all, as above.
bool write_whole_text_file(const std::string& path, const std::string& text, std::string& error);

// A FIFO that no program reads would hold the open for writing without end: its reader is
// waited for this long.
constexpr int kReaderWaitSeconds = 10;

// Opens path for writing as fopen(path, "w") does, but a FIFO whose reader has not come within
// kReaderWaitSeconds is given up ("no program opened it for reading within 10 s"). nullptr with
// the reason in `error` when it does not open (an end signal while waiting: EINTR's text).
std::FILE* open_for_writing(const std::string& path, std::string& error);

// For a signal handler that ends the process while a file is written: removes the temporary
// file of that write and returns the name it would have replaced, or nullptr when no write is
// under way. Only async-signal-safe calls.
const char* remove_unfinished_whole_file();

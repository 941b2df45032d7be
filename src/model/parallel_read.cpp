#include "model/parallel_read.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "model/worker_pool.h"

namespace {

// A chunk is small enough to spread a 1080p picture over many workers and large enough that
// each read is worth its call.
constexpr size_t kChunkBytes = size_t(128) << 10;

bool read_sequentially(std::FILE* file, const FileSpan* spans, int span_count) {
  for (int s = 0; s < span_count; ++s)
    if (std::fread(spans[s].data, 1, spans[s].bytes, file) < spans[s].bytes) return false;
  return true;
}

// Reads [offset, offset + bytes) into data until the end of the file; returns the bytes read.
size_t read_at(int fd, uint8_t* data, size_t bytes, off_t offset) {
  size_t done = 0;
  while (done < bytes) {
    const ssize_t got = pread(fd, data + done, bytes - done, offset + off_t(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += size_t(got);
  }
  return done;
}

}  // namespace

bool read_spans(std::FILE* file, const FileSpan* spans, int span_count) {
  size_t total = 0;
  for (int s = 0; s < span_count; ++s) total += spans[s].bytes;
  const int fd = fileno(file);
  struct stat info;
  const off_t start = total >= kParallelReadBytes && fd >= 0 ? ftello(file) : off_t(-1);
  if (start < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    return read_sequentially(file, spans, span_count);

  // Chunks never cross a span, so each lands in one buffer.
  struct Chunk {
    uint8_t* data;
    size_t bytes;
    off_t offset;
  };
  std::vector<Chunk> chunks;
  off_t offset = start;
  for (int s = 0; s < span_count; ++s)
    for (size_t at = 0; at < spans[s].bytes; at += kChunkBytes) {
      const size_t bytes = spans[s].bytes - at < kChunkBytes ? spans[s].bytes - at : kChunkBytes;
      chunks.push_back({spans[s].data + at, bytes, offset});
      offset += off_t(bytes);
    }
  // The file's end is where the first short chunk stops; chunks after it find nothing.
  std::atomic<int64_t> end{int64_t(offset)};
  run_tasks(int(chunks.size()), [&](int c) {
    const Chunk& chunk = chunks[size_t(c)];
    const size_t got = read_at(fd, chunk.data, chunk.bytes, chunk.offset);
    if (got < chunk.bytes) {
      const int64_t stop = int64_t(chunk.offset) + int64_t(got);
      int64_t seen = end.load();
      while (stop < seen && !end.compare_exchange_weak(seen, stop)) {
      }
    }
  });
  fseeko(file, off_t(end.load()), SEEK_SET);
  return end.load() == int64_t(offset);
}

// Reading one picture's bytes with all cores: the worker pool copies chunks of a regular file
// from the page cache side by side with positioned reads, which a single stream cannot do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A destination of `bytes` bytes; the spans lie back to back in the file.
struct FileSpan {
  uint8_t* data;
  size_t bytes;
};

// Reads the spans one after another from where the stream stands, as consecutive freads would:
// returns false when the file ran out, after every byte before its end has arrived in its place
// (so the span the end falls in holds its first bytes, and later spans nothing). The stream
// then stands just behind the last byte read. Regular files of at least kParallelReadBytes in
// all are read in chunks over the worker pool; anything else with fread.
constexpr size_t kParallelReadBytes = size_t(1) << 20;
bool read_spans(std::FILE* file, const FileSpan* spans, int span_count);

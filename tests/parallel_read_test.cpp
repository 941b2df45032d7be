#include "model/parallel_read.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "model/worker_pool.h"
#include "test_support.h"

namespace {

std::vector<uint8_t> numbered_bytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t((i * 7919) >> 3);
  return bytes;
}

// Three spans of a picture (Y then two quarter-size planes), read from a file that holds a
// header, the picture and more: whole, or cut off anywhere (inside the first chunk, on a chunk
// edge, inside a later span, right at a span's end). Every byte before the end arrives, the
// rest of the buffers stays as it was, and the stream stands behind the last byte read, as
// with fread, for one worker and for several.
TEST(ParallelRead, ReadsLikeFreadWholeOrCutOffAnywhere) {
  const size_t y = 1920 * 1080, c = y / 4, picture = y + 2 * c, header = 77;
  const std::vector<uint8_t> file_bytes = numbered_bytes(header + 2 * picture);
  test::TempDir dir;
  const size_t cuts[] = {
      header + 2 * picture, header + picture, header + 1000, header + (size_t(128) << 10),
      header + y + 5,       header + y,       header + y + c};
  for (int workers : {1, 4}) {
    set_worker_count(workers);
    for (size_t cut : cuts) {
      SCOPED_TRACE(testing::Message() << workers << " workers, file of " << cut << " bytes");
      test::write_file(dir.file("f"),
                       std::vector<uint8_t>(file_bytes.begin(), file_bytes.begin() + long(cut)));
      std::FILE* f = std::fopen(dir.file("f").c_str(), "rb");
      ASSERT_NE(f, nullptr);
      std::vector<uint8_t> got(header);
      ASSERT_EQ(std::fread(got.data(), 1, header, f), header);  // the stream's buffer is in use
      std::vector<uint8_t> planes(picture, 0xAB);
      const FileSpan spans[3] = {
          {planes.data(), y}, {planes.data() + y, c}, {planes.data() + y + c, c}};
      const bool whole = read_spans(f, spans, 3);
      const size_t arrived = std::min(picture, cut - header);
      EXPECT_EQ(whole, arrived == picture);
      for (size_t i = 0; i < picture; ++i)
        ASSERT_EQ(planes[i], i < arrived ? file_bytes[header + i] : 0xAB) << "byte " << i;
      EXPECT_EQ(ftello(f), off_t(header + arrived));
      std::fclose(f);
    }
  }
  set_worker_count(0);
}

// A pipe cannot be read at positions: it is read as a stream.
TEST(ParallelRead, APipeIsReadAsAStream) {
  std::FILE* f = popen("head -c 3000000 /dev/zero | tr '\\0' '\\5'", "r");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> buffer(2000000);
  const FileSpan span{buffer.data(), buffer.size()};
  EXPECT_TRUE(read_spans(f, &span, 1));
  EXPECT_EQ(buffer.front(), 5);
  EXPECT_EQ(buffer.back(), 5);
  EXPECT_FALSE(read_spans(f, &span, 1));  // a million bytes left
  pclose(f);
}

}  // namespace

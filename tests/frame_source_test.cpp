// The frame sources on real files and real pipes: what each kind tells of itself, reads by
// index in any order (a pipe: forward only, the last picture given again, earlier ones refused
// with the reason), the end of each kind, and a pipe read by every field mode and layout as the
// file of the same bytes is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "model/file_sources.h"
#include "model/pixel_formats.h"
#include "test_support.h"

namespace {

// 16x8 4:2:0 pictures of 192 bytes; every byte of picture k differs from those of the others
// and from its neighbours, so that a picture taken from the wrong place or out of step shows.
constexpr uint32_t kWidth = 16, kHeight = 8;
constexpr size_t kPictureBytes = 192;

std::vector<uint8_t> raw_pictures(int count) {
  std::vector<uint8_t> bytes;
  for (int k = 0; k < count; ++k)
    for (size_t i = 0; i < kPictureBytes; ++i) bytes.push_back(uint8_t(k * 50 + i % 47));
  return bytes;
}

std::vector<uint8_t> y4m_of(const std::vector<uint8_t>& raw, const std::string& frame_line) {
  return test::y4m_of("YUV4MPEG2 W16 H8 F25:1 C420jpeg\n", raw, kPictureBytes, frame_line);
}

// The format of a layout named as ffmpeg names it.
SourceFormat asked_format(const char* layout = "yuv420p") {
  SourceFormat format;
  format.width = kWidth;
  format.height = kHeight;
  format.layout = find_pixel_format(layout);
  format.picture_bytes = kPictureBytes;
  return format;
}

// A picture over buffers of its own, its planes 16x8 and two of 8x4 (4:2:0) or 8x8 (4:2:2).
struct OwnPicture {
  explicit OwnPicture(uint32_t chroma_rows = 4)
      : chroma_rows(chroma_rows), u(8 * chroma_rows), v(8 * chroma_rows) {}
  uint32_t chroma_rows;
  std::vector<uint8_t> y = std::vector<uint8_t>(128), u, v;
  Picture picture() {
    Picture p;
    p[0] = {y.data(), 16, 8, 16};
    p[1] = {u.data(), 8, chroma_rows, 8};
    p[2] = {v.data(), 8, chroma_rows, 8};
    return p;
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> all(y);
    all.insert(all.end(), u.begin(), u.end());
    all.insert(all.end(), v.begin(), v.end());
    return all;
  }
};

std::vector<uint8_t> picture_of(const std::vector<uint8_t>& raw, int k) {
  return std::vector<uint8_t>(raw.begin() + long(k * kPictureBytes),
                              raw.begin() + long((k + 1) * kPictureBytes));
}

// A real pipe holding the bytes (they fit its buffer), its writing end closed.
std::FILE* pipe_of(const std::vector<uint8_t>& bytes) {
  int ends[2];
  if (pipe(ends) != 0) return nullptr;
  const bool written = write(ends[1], bytes.data(), bytes.size()) == ssize_t(bytes.size());
  close(ends[1]);
  if (!written) {
    close(ends[0]);
    return nullptr;
  }
  return fdopen(ends[0], "rb");
}

class FrameSources : public ::testing::Test {
 protected:
  std::unique_ptr<FrameSource> open_file(const std::string& name,
                                         const std::vector<uint8_t>& bytes) {
    test::write_file(dir.file(name), bytes);
    SourceOpening opening = open_frame_source(dir.file(name).c_str(), asked_format());
    EXPECT_NE(opening.source, nullptr) << opening.refusal;
    return std::move(opening.source);
  }
  std::unique_ptr<FrameSource> open_pipe(const std::vector<uint8_t>& bytes,
                                         const char* layout = "yuv420p") {
    std::FILE* pipe = pipe_of(bytes);
    EXPECT_NE(pipe, nullptr);
    SourceOpening opening = frame_source_over(pipe, "in.pipe", asked_format(layout));
    EXPECT_NE(opening.source, nullptr) << opening.refusal;
    return std::move(opening.source);
  }
  // Reads picture k and checks it is picture k of the raw bytes.
  void expect_picture(FrameSource& source, int64_t k, const std::vector<uint8_t>& raw) {
    OwnPicture into;
    const SourceRead got = source.read(k, into.picture(), 0);
    EXPECT_EQ(got.status, SourceReadStatus::whole) << "picture " << k << ": " << got.reason;
    EXPECT_EQ(into.bytes(), picture_of(raw, int(k))) << "picture " << k;
  }
  test::TempDir dir;
};

TEST_F(FrameSources, FilesReadAnyPictureInAnyOrderAndTellWhereItsSamplesLie) {
  const std::vector<uint8_t> raw = raw_pictures(4);
  const std::string frame_line = "FRAME Ixyz\n";  // frame lines of another length than "FRAME\n"
  const size_t header_bytes = std::string("YUV4MPEG2 W16 H8 F25:1 C420jpeg\n").size();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* kind;
    int64_t second_offset;  // where picture 1's samples start
    bool tells_format;
  } cases[] = {
      {"a.yuv", raw, "raw file", int64_t(kPictureBytes), false},
      {"a.y4m", y4m_of(raw, frame_line), "Y4M file",
       int64_t(header_bytes + 2 * frame_line.size() + kPictureBytes), true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<FrameSource> source = open_file(c.name, c.bytes);
    ASSERT_NE(source, nullptr);
    EXPECT_STREQ(source->kind(), c.kind);
    EXPECT_EQ(source->picture_count(), 4);
    EXPECT_TRUE(source->random_access());
    EXPECT_EQ(source->stream_format() != nullptr, c.tells_format);
    EXPECT_EQ(source->format().picture_bytes, kPictureBytes);
    EXPECT_EQ(source->sample_offset(1), c.second_offset);
    for (int64_t k : {2, 0, 3, 1, 1}) expect_picture(*source, k, raw);
    // Relative reading goes on behind the picture read last, and moves count in pictures.
    EXPECT_EQ(source->standing_index(), 2);
    source->move(1);
    OwnPicture into;
    EXPECT_EQ(source->read_next(into.picture(), 0).status, SourceReadStatus::whole);
    EXPECT_EQ(into.bytes(), picture_of(raw, 3));
    EXPECT_NE(source->read(4, into.picture(), 0).status, SourceReadStatus::whole);
  }
}

TEST_F(FrameSources, AY4mFileTellsItsHeaderAndWhatFollowsItsLastWholePicture) {
  std::vector<uint8_t> cut = y4m_of(raw_pictures(3), "FRAME\n");
  cut.resize(cut.size() - 10);  // picture 3 loses its last 10 bytes
  std::unique_ptr<FrameSource> source = open_file("cut.y4m", cut);
  ASSERT_NE(source, nullptr);
  ASSERT_NE(source->stream_format(), nullptr);
  EXPECT_STREQ(source->stream_format()->container, "Y4M");
  EXPECT_EQ(source->stream_format()->rate_num, 25u);
  EXPECT_EQ(source->picture_count(), 2);
  EXPECT_EQ(source->end().bytes_left, int64_t(6 + kPictureBytes - 10));
  EXPECT_EQ(source->end().damaged_at, -1);
  EXPECT_STREQ(source->framing(), "Y4M header or frame lines");
}

TEST_F(FrameSources, APipeGoesForwardGivesItsLastPictureAgainAndRefusesEarlierOnes) {
  const std::vector<uint8_t> raw = raw_pictures(5);
  for (bool y4m : {false, true}) {
    SCOPED_TRACE(y4m ? "Y4M pipe" : "raw pipe");
    std::unique_ptr<FrameSource> source = open_pipe(y4m ? y4m_of(raw, "FRAME\n") : raw);
    ASSERT_NE(source, nullptr);
    EXPECT_STREQ(source->kind(), "pipe");
    EXPECT_FALSE(source->random_access());
    EXPECT_EQ(source->picture_count(), FrameSource::kUnknownCount);
    EXPECT_EQ(source->stream_format() != nullptr, y4m);
    // The bytes that told the kind are the start of picture 0, not lost.
    expect_picture(*source, 0, raw);
    expect_picture(*source, 0, raw);  // kept
    expect_picture(*source, 3, raw);  // 1 and 2 passed over by reading
    std::string reason;
    EXPECT_FALSE(source->can_read(2, &reason));
    EXPECT_EQ(reason, "in.pipe is a pipe: pictures before 4 cannot be read again");
    OwnPicture into;
    const SourceRead refused = source->read(1, into.picture(), 0);
    EXPECT_EQ(refused.status, SourceReadStatus::refused);
    EXPECT_EQ(refused.reason, reason);
    expect_picture(*source, 3, raw);  // the refusal took nothing
    expect_picture(*source, 4, raw);
    EXPECT_EQ(source->read(5, into.picture(), 0).status, SourceReadStatus::end);
    expect_picture(*source, 4, raw);  // still kept after the end
  }
}

TEST_F(FrameSources, APipeEndsShortOrAtDamageAndRefusesADamagedHeader) {
  std::vector<uint8_t> cut = raw_pictures(2);
  cut.resize(cut.size() - 5);
  std::unique_ptr<FrameSource> source = open_pipe(cut);
  ASSERT_NE(source, nullptr);
  OwnPicture into;
  EXPECT_EQ(source->read(1, into.picture(), 0).status, SourceReadStatus::short_read);

  std::vector<uint8_t> damaged = y4m_of(raw_pictures(3), "FRAME\n");
  const size_t second_line = 32 + 6 + kPictureBytes;  // header, frame line, picture 0
  damaged[second_line] = 'X';
  source = open_pipe(damaged);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->read(0, into.picture(), 0).status, SourceReadStatus::whole);
  // The damage is told once, with the read that met it.
  const SourceRead damaged_read = source->read(1, into.picture(), 0);
  EXPECT_EQ(damaged_read.status, SourceReadStatus::end);
  EXPECT_EQ(damaged_read.warning, "No Y4M frame line in in.pipe at byte " +
                                      std::to_string(second_line) + ": no picture read");
  const SourceRead after = source->read(2, into.picture(), 0);
  EXPECT_EQ(after.status, SourceReadStatus::end);
  EXPECT_EQ(after.warning, "");

  const std::string header = "YUV4MPEG2 W16 C420jpeg\n";
  std::FILE* pipe = pipe_of(std::vector<uint8_t>(header.begin(), header.end()));
  ASSERT_NE(pipe, nullptr);
  SourceOpening opening = frame_source_over(pipe, "in.pipe", asked_format());
  EXPECT_EQ(opening.source, nullptr);
  EXPECT_TRUE(opening.content_refused);
  EXPECT_EQ(opening.refusal.rfind("damaged Y4M header: ", 0), 0u) << opening.refusal;
}

// The pictures a pipe gives are those the file of the same bytes gives, in every field mode
// that a pipe reads and in the packed and semi-planar layouts; the modes that find their member
// from the byte position read nothing from a pipe.
TEST_F(FrameSources, APipeReadsEveryFieldModeAndLayoutAsTheFileDoes) {
  const std::vector<uint8_t> raw = raw_pictures(3);
  test::write_file(dir.file("a.yuv"), raw);
  struct Case {
    int32_t mode;
    const char* layout;
    uint32_t chroma_rows;  // 8: the 4:2:2 planes of the packed layouts
  } cases[] = {{0x00, "yuv420p", 4}, {0x01, "yuv420p", 4}, {0x02, "yuv420p", 4},
               {0x10, "yuv420p", 4}, {0x20, "yuv420p", 4}, {0x21, "yuv420p", 4},
               {0x00, "uyvy422", 8}, {0x00, "nv21", 4},    {0x01, "nv12", 4},
               {0x00, "yvyu422", 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " " + c.layout);
    SourceFormat format = asked_format(c.layout);
    format.picture_bytes = 128 + 2 * 8 * c.chroma_rows;
    std::unique_ptr<FrameSource> file = open_frame_source(dir.file("a.yuv").c_str(), format).source;
    std::unique_ptr<FrameSource> pipe = open_pipe(raw, c.layout);
    ASSERT_NE(file, nullptr);
    ASSERT_NE(pipe, nullptr);
    for (int64_t k : {0, 1}) {
      OwnPicture from_file(c.chroma_rows), from_pipe(c.chroma_rows);
      EXPECT_TRUE(file->read(k, from_file.picture(), c.mode).whole());
      EXPECT_TRUE(pipe->read(k, from_pipe.picture(), c.mode).whole());
      EXPECT_EQ(from_pipe.bytes(), from_file.bytes()) << "picture " << k;
    }
  }
  std::unique_ptr<FrameSource> pipe = open_pipe(raw);
  std::unique_ptr<FrameSource> file =
      open_frame_source(dir.file("a.yuv").c_str(), asked_format()).source;
  for (int32_t mode : {0x11, 0x12, 0x13, 0x22}) {
    EXPECT_FALSE(pipe->reads_field_mode(mode)) << mode;
    EXPECT_TRUE(file->reads_field_mode(mode)) << mode;
  }
}

}  // namespace

// Y4M sequences through the reader and the movements: pictures after plain and parametrised
// frame lines, seeking, stepping back, shifts, field modes, and comparisons between Y4M and raw
// files of the same geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "control/frame_steps.h"
#include "control/interpreter.h"
#include "control/playback.h"
#include "model/file_sources.h"
#include "model/slots.h"
#include "present/video.h"
#include "test_support.h"

namespace {

// 16x8 4:2:0 pictures (192 bytes), picture k filled with 10 * (k + 1).
constexpr int kWidth = 16, kHeight = 8, kPictureBytes = 192;

std::vector<uint8_t> picture(int k) {
  return std::vector<uint8_t>(kPictureBytes, uint8_t(10 * (k + 1)));
}

class Y4mReading : public test::ViewerFixture {
 protected:
  // A Y4M file of the pictures, frame line k taken from `frame_lines` (cycled).
  std::string y4m_file(const std::string& name, int pictures,
                       const std::vector<std::string>& frame_lines = {"FRAME\n"},
                       const std::string& header = "YUV4MPEG2 W16 H8 F30000:1001 Ip C420jpeg\n") {
    std::vector<uint8_t> bytes(header.begin(), header.end());
    for (int k = 0; k < pictures; ++k) {
      const std::string& line = frame_lines[size_t(k) % frame_lines.size()];
      bytes.insert(bytes.end(), line.begin(), line.end());
      const std::vector<uint8_t> samples = picture(k);
      bytes.insert(bytes.end(), samples.begin(), samples.end());
    }
    test::write_file(dir.file(name), bytes);
    return dir.file(name);
  }
  std::string raw_file(const std::string& name, int pictures) {
    std::vector<uint8_t> bytes;
    for (int k = 0; k < pictures; ++k) {
      const std::vector<uint8_t> samples = picture(k);
      bytes.insert(bytes.end(), samples.begin(), samples.end());
    }
    test::write_file(dir.file(name), bytes);
    return dir.file(name);
  }
  // Opens with a size and format that the header may override; keeps both streams.
  int open_y4m(const std::string& path, int width = 176, int height = 144, int code = 422) {
    copy_text(vs.session.slot_name[kMainSlot], path.c_str());
    vs.session.plane_width[0] = uint32_t(width);
    vs.session.plane_height[0] = uint32_t(height);
    vs.session.format_code = code;
    test::CapturedOutput output;
    const int result = open_sequence_shown(vs);
    out = output.out();
    err = output.err();
    return result;
  }
  std::string run(const std::string& text) { return test::run_script_text(vs, text).err; }
  uint8_t y(int slot = kMainSlot) const { return vs.session.slot_plane[slot][0].data[0]; }
  uint8_t v_last(int slot = kMainSlot) const {
    return vs.session.slot_plane[slot][2].data[8 * 4 - 1];
  }
  std::string out, err;
};

TEST_F(Y4mReading, TheHeaderGivesTheGeometryAndRateAndEveryPictureFollowsItsFrameLine) {
  const std::string path = y4m_file("a.y4m", 3);
  ASSERT_EQ(open_y4m(path), 0);
  EXPECT_EQ(out, "Open " + path + " file as YUV:420 16x8 frames 3\n");
  EXPECT_EQ(err, path +
                     " is Y4M: 16x8 yuv420p from its header\n"
                     "The size and format given (176x144 422) are not used\n");
  EXPECT_FLOAT_EQ(vs.session.frame_rate, 30000.0f / 1001.0f);
  EXPECT_EQ(vs.session.frame_period_ms, 33);
  EXPECT_EQ(y(), 10);
  EXPECT_EQ(v_last(), 10);  // the last sample: no drift from the frame lines
  step_forward(vs);
  EXPECT_EQ(y(), 20);
  EXPECT_EQ(v_last(), 20);
  step_forward(vs);
  EXPECT_EQ(y(), 30);
  step_forward(vs);  // past the end: the last picture stays
  EXPECT_EQ(vs.session.frame_no, 3);
  step_back(vs);
  EXPECT_EQ(vs.session.frame_no, 2);
  EXPECT_EQ(y(), 20);
  go_to_frame(vs, 1);
  EXPECT_EQ(y(), 10);
}

// A header may claim a frame in years; playback would then look dead for hours. Such a rate is
// held at a frame in 10 s, and the opening says so; a frame in exactly 10 s is taken as it is.
TEST_F(Y4mReading, AHeaderRateSlowerThanAFrameInTenSecondsIsHeldThere) {
  struct Case {
    const char* rate;
    int32_t period_ms;
    bool told;
  };
  for (const Case& c : {Case{"F1:99999999", 10000, true}, Case{"F1:11", 10000, true},
                        Case{"F1:10", 10000, false}, Case{"F25:1", 40, false}}) {
    SCOPED_TRACE(c.rate);
    close_sequence(vs);
    const std::string path =
        y4m_file("r.y4m", 1, {"FRAME\n"}, std::string("YUV4MPEG2 W16 H8 ") + c.rate + "\n");
    ASSERT_EQ(open_y4m(path, 16, 8, 420), 0);
    EXPECT_EQ(vs.session.frame_period_ms, c.period_ms);
    const std::string told = std::string("Its header rate ") + c.rate +
                             " is slower than a frame in 10 s: played at that pace\n";
    EXPECT_EQ(err.find(told) != std::string::npos, c.told) << err;
  }
}

TEST_F(Y4mReading, ParametrisedFrameLinesOfEveryLengthAndSeekingBack) {
  const std::string path =
      y4m_file("p.y4m", 5, {"FRAME Ip XA=1\n", "FRAME\n", "FRAME XLONGER=parameter\n"},
               "YUV4MPEG2 W16 H8\n");
  ASSERT_EQ(open_y4m(path, 16, 8, 420), 0);
  EXPECT_EQ(err, path + " is Y4M: 16x8 yuv420p from its header\n");  // nothing overridden
  for (int n : {5, 2, 4, 3, 1}) {
    go_to_frame(vs, n);
    EXPECT_EQ(y(), 10 * n) << n;
    EXPECT_EQ(v_last(), 10 * n) << n;
  }
  go_to_frame(vs, 5);
  for (int n = 4; n >= 1; --n) {
    step_back(vs);
    EXPECT_EQ(y(), 10 * n) << n;
  }
  // Shifts: the compare slot reads two pictures ahead, and the shift keys move it by one.
  run("cmp " + path + " ; shifts 2 2\n");
  go_to_frame(vs, 1);
  EXPECT_EQ(y(kCompareSlot), 30);
  vs.view.shown_slot = kCompareSlot;
  shift_shown_slot(vs, true);  // relative mode from here, one more ahead
  EXPECT_EQ(y(kMainSlot), 10);
  EXPECT_EQ(y(kCompareSlot), 40);
  step_forward(vs);
  EXPECT_EQ(y(kCompareSlot), 50);
}

TEST_F(Y4mReading, FieldModesReadEachPictureAfterItsFrameLine) {
  // Rows of picture k: Y row r holds 10 * (k + 1) + r.
  std::string header = "YUV4MPEG2 W16 H8\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  for (int k = 0; k < 2; ++k) {
    const std::string line = k == 0 ? "FRAME\n" : "FRAME Ib\n";
    bytes.insert(bytes.end(), line.begin(), line.end());
    for (int r = 0; r < kHeight; ++r) bytes.insert(bytes.end(), kWidth, uint8_t(10 * (k + 1) + r));
    bytes.insert(bytes.end(), 64, 0);
  }
  test::write_file(dir.file("f.y4m"), bytes);
  ASSERT_EQ(open_y4m(dir.file("f.y4m")), 0);
  run("interlace 0 1\n");  // the top field above the bottom field
  go_to_frame(vs, 2);
  const uint8_t* rows = vs.session.slot_plane[kMainSlot][0].data;
  EXPECT_EQ(rows[0 * kWidth], 20);
  EXPECT_EQ(rows[1 * kWidth], 22);
  EXPECT_EQ(rows[4 * kWidth], 21);
  // The modes that take two pictures from one block read nothing from a Y4M file: the picture
  // stays what it was, never one cut out of the frame lines.
  for (const char* mode :
       {"interlace 1 1\n", "interlace 1 2\n", "interlace 1 3\n", "interlace 2 2\n"}) {
    run(mode);
    go_to_frame(vs, 1);
    EXPECT_EQ(vs.session.slot_plane[kMainSlot][0].data[0], 20) << mode;
  }
}

TEST_F(Y4mReading, Y4mAndRawFilesOfTheSameGeometryCompareBothWays) {
  const std::string y4m = y4m_file("a.y4m", 3, {"FRAME XA=1\n"});
  const std::string raw = raw_file("a.yuv", 3);
  ASSERT_EQ(open_y4m(y4m), 0);
  EXPECT_EQ(run("cmp " + raw + " ; metric 2 1 ; go 3\n"), "MSE 3 Y:0.0000 U:0.0000 V:0.0000\n");
  ASSERT_EQ(open_y4m(raw, 16, 8, 420), 0);
  EXPECT_EQ(run("cmp " + y4m + " ; metric 2 1 ; go 2\n"), "MSE 2 Y:0.0000 U:0.0000 V:0.0000\n");
  EXPECT_EQ(vs.comparison.first_diff_frame[0], 0);
  // A Y4M compare file of another geometry is refused with the reason.
  const std::string other = y4m_file("b.y4m", 3, {"FRAME\n"}, "YUV4MPEG2 W16 H8 C444\n");
  EXPECT_EQ(run("cmp " + other + "\n"),
            "Error opening " + other +
                "\nits Y4M pictures are 16x8 yuv444p, the main sequence's 16x8 yuv420p\n");
}

TEST_F(Y4mReading, DamageIsAClearMessageAndNeverAWrongPicture) {
  // A damaged header refuses the opening.
  test::write_text(dir.file("h.y4m"), "YUV4MPEG2 W16 Hx\nFRAME\n");
  EXPECT_EQ(open_y4m(dir.file("h.y4m")), 1);
  EXPECT_EQ(err, "Error opening " + dir.file("h.y4m") +
                     "\ndamaged Y4M header: the height (H parameter) is not a number above 0\n");
  EXPECT_FALSE(sequence_is_open(vs.session));
  // Odd sizes of subsampled chroma (rounded up by the writers) are refused, not misread.
  test::write_text(dir.file("o.y4m"), "YUV4MPEG2 W15 H8 C420jpeg\nFRAME\n");
  EXPECT_EQ(open_y4m(dir.file("o.y4m")), 1);
  EXPECT_EQ(err, "Error opening " + dir.file("o.y4m") +
                     "\nY4M pictures of an odd size have chroma planes rounded up: not read\n");
  test::write_text(dir.file("o444.y4m"), "YUV4MPEG2 W15 H7 C444\nFRAME\n");
  EXPECT_EQ(open_y4m(dir.file("o444.y4m")), 0);
  // A damaged frame line ends the pictures that can be read.
  std::string path = y4m_file("d.y4m", 3, {"FRAME\n", "FRAME\n", "FRAMX\n"});
  ASSERT_EQ(open_y4m(path), 0);
  EXPECT_EQ(out, "Open " + path + " file as YUV:420 16x8 frames 2\n");
  const int64_t damaged_at = 41 + 2 * (6 + kPictureBytes);
  EXPECT_NE(err.find("Warning: " + path + " has no Y4M frame line at byte " +
                     std::to_string(damaged_at) + ": the pictures from 3 on are not read\n"),
            std::string::npos)
      << err;
  go_to_frame(vs, 3);  // cannot be read: the picture of frame 1 stays, as at any end
  EXPECT_EQ(y(), 10);
  // A cut last picture is told as bytes left over.
  path = y4m_file("c.y4m", 2);
  std::vector<uint8_t> bytes = test::read_file(path);
  bytes.resize(bytes.size() - 10);
  test::write_file(path, bytes);
  ASSERT_EQ(open_y4m(path), 0);
  EXPECT_NE(err.find("is not a whole number of pictures: 188 bytes follow picture 1\n"),
            std::string::npos)
      << err;
}

TEST_F(Y4mReading, SavingWritesRawPictures) {
  const std::string path = y4m_file("a.y4m", 2, {"FRAME XA=1\n"});
  ASSERT_EQ(open_y4m(path), 0);
  EXPECT_EQ(run("save 1 " + dir.file("out.yuv") + " ; go 1 ; go 2 ; save 1 " +
                dir.file("other.yuv") + "\n"),
            dir.file("out.yuv") + " gets raw pictures: no Y4M header or frame lines\n" +
                dir.file("other.yuv") + " gets raw pictures: no Y4M header or frame lines\n");
  std::vector<uint8_t> expected = picture(0);
  const std::vector<uint8_t> second = picture(1);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(test::read_file(dir.file("out.yuv")), expected);
}

// A sparse Y4M file of 10-bit 1920x1080 pictures a little over 4 GiB: every frame line written,
// the last two pictures marked. The index and every seek keep 64-bit positions.
TEST_F(Y4mReading, FilesAboveFourGibibytesReachEveryPicture) {
  const std::string header = "YUV4MPEG2 W1920 H1080 F25:1 C420p10\n";
  const int64_t picture_bytes = 1920 * 1080 * 3;  // two bytes per sample, 4:2:0
  const int64_t stride = 6 + picture_bytes;
  const int64_t pictures = (int64_t(1) << 32) / stride + 2;
  const std::string path = dir.file("big.y4m");
  {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(header.data(), 1, header.size(), out);
    for (int64_t k = 0; k < pictures; ++k) {
      ASSERT_EQ(fseeko(out, off_t(int64_t(header.size()) + k * stride), SEEK_SET), 0);
      std::fwrite("FRAME\n", 1, 6, out);
      if (k >= pictures - 2) {
        const uint8_t mark[2] = {uint8_t(k - pictures + 3), 3};  // 0x301, 0x302
        std::fwrite(mark, 1, 2, out);
      }
    }
    // The file ends with the last picture's last byte.
    ASSERT_EQ(fseeko(out, off_t(int64_t(header.size()) + pictures * stride - 1), SEEK_SET), 0);
    std::fputc(0, out);
    std::fclose(out);
  }
  ASSERT_EQ(open_y4m(path), 0);
  EXPECT_NE(out.find("frames " + std::to_string(pictures) + "\n"), std::string::npos) << out;
  go_to_frame(vs, int32_t(pictures));
  EXPECT_EQ(slot_picture(vs.session, kMainSlot).sample(0, 0, 0), 0x302u);
  step_back(vs);
  EXPECT_EQ(slot_picture(vs.session, kMainSlot).sample(0, 0, 0), 0x301u);
  EXPECT_EQ(vs.session.frame_no, int32_t(pictures - 1));
}

// The real binary: a size beyond the largest side is refused for its size, as a raw size is,
// whatever its parity; the parity refusal is left to sizes that could be opened.
TEST(Y4mOpeningRun, SizesBeyondTheLargestSideAreRefusedAsTooLargeWhateverTheirParity) {
  struct Case {
    const char* header;
    const char* errors;  // PATH stands for the file's path
  };
  const Case cases[] = {
      {"W99999999 H99999999 C420",
       "Picture size 99999999x99999999 cannot be opened: each side must be 1 to 16383\n"},
      {"W99999998 H99999998",
       "Picture size 99999998x99999998 cannot be opened: each side must be 1 to 16383\n"},
      {"W16385 H2 C422", "Picture size 16385x2 cannot be opened: each side must be 1 to 16383\n"},
      {"W16383 H16383 C420",
       "Error opening PATH\nY4M pictures of an odd size have chroma planes rounded up: not "
       "read\n"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const std::string path = dir.file("a.y4m");
    test::write_text(path, std::string("YUV4MPEG2 ") + c.header + "\nFRAME\n");
    const test::CommandResult r = test::run_kelo({"--batch", "--no-script", path});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    std::string errors = c.errors;
    const size_t at = errors.find("PATH");
    if (at != std::string::npos) errors.replace(at, 4, path);
    EXPECT_EQ(r.err, errors);
  }
}

// 1x1 4:4:4 pictures (3 bytes) after the frame lines given, cycled from picture `switch_at` on
// ("FRAME\n" before it), sample values from the picture number; the positions of every frame
// line and picture as a writer puts them.
struct TinyY4m {
  std::vector<uint8_t> bytes;
  std::vector<int64_t> frame_lines, samples;
};
TinyY4m tiny_y4m(int pictures, int switch_at, const std::vector<std::string>& later_lines) {
  TinyY4m file;
  const std::string header = "YUV4MPEG2 W1 H1 C444\n";
  file.bytes.assign(header.begin(), header.end());
  for (int k = 0; k < pictures; ++k) {
    const std::string& line =
        k < switch_at ? std::string("FRAME\n") : later_lines[size_t(k) % later_lines.size()];
    file.frame_lines.push_back(int64_t(file.bytes.size()));
    file.bytes.insert(file.bytes.end(), line.begin(), line.end());
    file.samples.push_back(int64_t(file.bytes.size()));
    for (int p = 0; p < 3; ++p) file.bytes.push_back(uint8_t(k % (251 - 7 * p)));
  }
  return file;
}

// The index keeps frame-line positions only from the first picture whose frame line has
// another length than the first one's, and tells every position and the nearest picture to
// every byte as a table of all positions would. The files reach over several blocks of the
// scan, so frame lines also lie across block ends.
TEST(Y4mIndex, PositionsFollowTheFrameLinesAndOnlyThoseAfterAChangeOfLengthAreKept) {
  struct Case {
    int pictures, switch_at;
    std::vector<std::string> later_lines;
    size_t kept;
  };
  const Case cases[] = {
      {400000, 400000, {}, 0},                                         // every line "FRAME\n"
      {300000, 0, {"FRAME Ip\n"}, 0},                                  // one length throughout
      {300000, 123456, {"FRAME XA=1\n", "FRAME\n"}, 300000 - 123456},  // a change of length
      {40, 5, {"FRAME Ib\n", "FRAME\n", "FRAME X" + std::string(300, 'a') + "\n"}, 35},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switch_at);
    const TinyY4m made = tiny_y4m(c.pictures, c.switch_at, c.later_lines);
    test::write_file(dir.file("t.y4m"), made.bytes);
    std::FILE* file = std::fopen(dir.file("t.y4m").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    Y4mPictureIndex index;
    const SourceEnd end = index_y4m_pictures(file, 21, 3, index);
    std::fclose(file);
    EXPECT_EQ(end.damaged_at, -1);
    EXPECT_EQ(end.bytes_left, 0);
    ASSERT_EQ(index.count(), c.pictures);
    EXPECT_EQ(index.kept_positions(), c.kept);
    for (int k = 0; k < c.pictures; ++k) {
      ASSERT_EQ(index.frame_line(k), made.frame_lines[size_t(k)]) << k;
      ASSERT_EQ(index.picture_data(k), made.samples[size_t(k)]) << k;
    }
    if (c.pictures > 100) continue;
    for (int64_t position = 0; position <= int64_t(made.bytes.size()) + 2; ++position) {
      const auto after =
          std::lower_bound(made.frame_lines.begin(), made.frame_lines.end(), position);
      int64_t nearest = after - made.frame_lines.begin();
      if (after != made.frame_lines.begin() && after != made.frame_lines.end() &&
          position - after[-1] < *after - position)
        --nearest;
      ASSERT_EQ(index.nearest(position), nearest) << position;
    }
  }
}

// The real binary on 300000 tiny pictures, a change of frame line halfway and a damaged line
// at the end: every picture is counted and read where it lies.
TEST(Y4mOpeningRun, AFileOfManyTinyPicturesIsIndexedWholeAndReadWhereEachLies) {
  TinyY4m made = tiny_y4m(300000, 150000, {"FRAME Ip\n"});
  const std::string damage = "FRAMX\n\1\2\3";
  made.bytes.insert(made.bytes.end(), damage.begin(), damage.end());
  test::TempDir dir;
  const std::string path = dir.file("tiny.y4m"), saved = dir.file("out.yuv");
  test::write_file(path, made.bytes);
  const test::CommandResult r =
      test::run_kelo({"--batch", "--no-script", "-e",
                      "save 1 " + saved + " ; go 1 ; go 150000 ; go 150001 ; go 300000", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Open " + path + " file as AYUV:444 1x1 frames 300000\n");
  EXPECT_EQ(r.err, path + " is Y4M: 1x1 yuv444p from its header\nWarning: " + path +
                       " has no Y4M frame line at byte " + std::to_string(made.samples.back() + 3) +
                       ": the pictures from 300001 on are not read\n" + saved +
                       " gets raw pictures: no Y4M header or frame lines\n");
  std::vector<uint8_t> expected;
  for (int k : {0, 149999, 150000, 299999})
    for (int p = 0; p < 3; ++p) expected.push_back(uint8_t(k % (251 - 7 * p)));
  EXPECT_EQ(test::read_file(saved), expected);
}

}  // namespace

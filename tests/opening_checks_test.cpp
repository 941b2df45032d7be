// What an opening tells beyond its opening line: files that are not a whole number of pictures,
// paths that are no sequence, compare files of another length, a compare sequence that ends
// before the main one, and the geometry that a file name gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "control/frame_steps.h"
#include "control/interpreter.h"
#include "model/name_geometry.h"
#include "present/video.h"
#include "test_support.h"

namespace {

class OpeningChecks : public test::ViewerFixture {
 protected:
  // A raw 4:2:0 file of 16x8 pictures (192 bytes each), picture k filled with k, and `extra`
  // bytes after them.
  std::string raw_file(const std::string& name, int pictures, int extra = 0) {
    std::vector<uint8_t> bytes;
    for (int k = 0; k < pictures; ++k) bytes.insert(bytes.end(), 192, uint8_t(k));
    bytes.insert(bytes.end(), size_t(extra), 0);
    test::write_file(dir.file(name), bytes);
    return dir.file(name);
  }
  // Opens the main sequence as the opening line's caller does; returns standard error.
  std::string open_errors(const std::string& path, bool size_from_name = false) {
    copy_text(vs.session.slot_name[kMainSlot], path.c_str());
    vs.session.plane_width[0] = 16;
    vs.session.plane_height[0] = 8;
    vs.session.format_code = 420;
    vs.session.size_from_name = size_from_name;
    test::CapturedOutput output;
    opened = open_sequence_shown(vs);
    return output.err();
  }
  // Runs command lines; returns standard error.
  std::string run_errors(const std::string& text) { return test::run_script_text(vs, text).err; }
  int opened = -1;
};

TEST_F(OpeningChecks, AFileThatIsNotAWholeNumberOfPicturesIsToldHowManyBytesAreLeft) {
  const std::string path = raw_file("a.yuv", 2, 100);
  EXPECT_EQ(
      open_errors(path),
      "Warning: " + path + " is not a whole number of pictures: 100 bytes follow picture 2\n");
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(open_errors(raw_file("b.yuv", 2)), "");
}

TEST_F(OpeningChecks, PathsThatAreNoSequenceAreRefusedWithTheReason) {
  struct Case {
    std::string path;
    const char* reason;
  };
  for (const Case& c :
       {Case{dir.path(), "is a directory"}, Case{"/dev/null", "is not a regular file or pipe"},
        Case{dir.file("none.yuv"), "No such file or directory"}}) {
    EXPECT_EQ(open_errors(c.path), "Error opening " + c.path + "\n" + c.reason + "\n");
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(sequence_is_open(vs.session));
    std::string compare = c.path;
    ASSERT_EQ(open_errors(raw_file("main.yuv", 2)), "");
    EXPECT_EQ(run_errors("cmp " + compare + "\n"),
              "Error opening " + compare + "\n" + c.reason + "\n");
    EXPECT_EQ(vs.session.slot_source[kCompareSlot], nullptr);
  }
}

TEST_F(OpeningChecks, ACompareFileOfAnotherLengthIsToldOfAtCmp) {
  ASSERT_EQ(open_errors(raw_file("main.yuv", 4)), "");
  EXPECT_EQ(run_errors("cmp " + raw_file("same.yuv", 4) + "\n"), "");
  const std::string short_path = raw_file("short.yuv", 2);
  EXPECT_EQ(run_errors("cmp " + short_path + "\n"),
            "Warning: " + short_path + " holds 2 pictures, the main sequence 4\n");
  const std::string cut = raw_file("cut.yuv", 4, 10);
  EXPECT_EQ(run_errors("cmp " + cut + "\n"),
            "Warning: " + cut + " is not a whole number of pictures: 10 bytes follow picture 4\n");
  EXPECT_NE(vs.session.slot_source[kCompareSlot], nullptr);  // warnings do not refuse
}

TEST_F(OpeningChecks, FramesAfterTheCompareSequenceEndedAreNotAveraged) {
  ASSERT_EQ(open_errors(raw_file("main.yuv", 4)), "");
  const std::string compare = raw_file("short.yuv", 2);
  run_errors("cmp " + compare + " ; metric 1 2\n");
  // Frames 1 and 2 against pictures 0 and 1 (equal); 3 and 4 find the compare file ended and
  // are measured against its last picture (one and two levels apart) but not averaged.
  const std::string errors = run_errors("go 1 ; go 2 ; go 3 ; go 4\n");
  EXPECT_EQ(errors,
            "PSNR 1 Y:100.0000 U:100.0000 V:100.0000 AVG 1 Y:100.0000 U:100.0000 V:100.0000\n"
            "PSNR 2 Y:100.0000 U:100.0000 V:100.0000 AVG 2 Y:100.0000 U:100.0000 V:100.0000\n"
            "Compare sequence " +
                compare +
                " has ended: frames from 3 on are not added to the averages\n"
                "PSNR 3 Y:48.1308 U:48.1308 V:48.1308 AVG 2 Y:100.0000 U:100.0000 V:100.0000\n"
                "PSNR 4 Y:42.1102 U:42.1102 V:42.1102 AVG 2 Y:100.0000 U:100.0000 V:100.0000\n");
  EXPECT_EQ(vs.comparison.metric_count, 2);
  // Back inside the compare sequence the frames count again, and a second end is told again.
  const std::string again = run_errors("go 2 ; go 3\n");
  EXPECT_NE(again.find("AVG 3 "), std::string::npos) << again;
  EXPECT_NE(again.find("has ended: frames from 3 on"), std::string::npos) << again;
}

TEST(NameGeometry, SizeAndFormatTokensOfCommonFileNames) {
  struct Case {
    const char* path;
    uint32_t width, height;  // 0: no size
    const char* format;      // nullptr: no format
    const char* token;
    NameFormatProblem problem = NameFormatProblem::none;
  };
  const Case cases[] = {
      {"foo_1920x1080_50.yuv", 1920, 1080, nullptr, ""},
      {"/data/clips/a_1280x720p.yuv", 1280, 720, nullptr, ""},
      {"b_720x576_422.yuv", 720, 576, "yuv422p", "422"},
      {"C_352X288_GRAY.yuv", 352, 288, "gray", "gray"},
      {"d-176x144-yuv444p.yuv", 176, 144, "yuv444p", "yuv444p"},
      {"e.yuv", 0, 0, nullptr, ""},
      {"dir_64x64/e.yuv", 0, 0, nullptr, ""},  // only the last path component counts
      {"f_0x10_400.yuv", 0, 0, "gray", "400"},
      {"g_16x16_16x32.yuv", 16, 16, nullptr, ""},  // the first size wins
      {"h_x264_420.yuv", 0, 0, "yuv420p", "420"},
      {"hevc_3840x2160_10bit.yuv", 3840, 2160, "yuv420p10le", "10bit"},
      {"a_1920x1080_422_12bit.yuv", 1920, 1080, "yuv422p12le", "422 12bit"},
      {"clip_1920x1080_yuv420p10le.yuv", 1920, 1080, "yuv420p10le", "yuv420p10le"},
      {"cap_1280x720_p010.yuv", 1280, 720, "p010le", "p010"},
      {"cam_640x480_NV12.raw", 640, 480, "nv12", "nv12"},
      {"b_64x64_7bit.yuv", 64, 64, nullptr, ""},  // no such depth
      // A depth word gives the depth of a chroma word or of a name of 8-bit samples.
      {"clip_64x48_16bit_gray.yuv", 64, 48, "gray16le", "16bit gray"},
      {"clip_64x48_yuv420p_10bit.yuv", 64, 48, "yuv420p10le", "yuv420p 10bit"},
      {"a_yuvj422p_10b.yuv", 0, 0, "yuv422p10le", "yuvj422p 10b"},
      {"cam_NV12_10bit.yuv", 0, 0, "p010le", "nv12 10bit"},
      {"a_420_10-bit.yuv", 0, 0, "yuv420p10le", "420 10-bit"},
      {"a_444_12_bits.yuv", 0, 0, "yuv444p12le", "444 12_bits"},
      {"a_gray_8bit.yuv", 0, 0, "gray", "gray 8bit"},
      {"a_yuv420p10le_10bit.yuv", 0, 0, "yuv420p10le", "yuv420p10le"},  // the same depth twice
      // Chroma and depth in one word; a lone p10 and a number without "bit" are no depth.
      {"a_420p10.yuv", 0, 0, "yuv420p10le", "420p10"},
      {"a_yuv422p12.yuv", 0, 0, "yuv422p12le", "yuv422p12"},
      {"a_mono16.yuv", 0, 0, "gray16le", "mono16"},
      {"a_p10.yuv", 0, 0, nullptr, ""},
      {"a_422_10_fps.yuv", 0, 0, "yuv422p", "422"},
      // Two depths, or words that no known layout combines: no format.
      {"a_64x48_10bit_12bit.yuv", 64, 48, nullptr, "10bit 12bit", NameFormatProblem::two_depths},
      {"a_yuv420p10le_12bit.yuv", 0, 0, nullptr, "yuv420p10le 12bit",
       NameFormatProblem::two_depths},
      {"a_12bit_p010.yuv", 0, 0, nullptr, "12bit p010", NameFormatProblem::two_depths},
      {"a_nv21_10bit.yuv", 0, 0, nullptr, "nv21 10bit", NameFormatProblem::no_such_format},
      {"a_420_11bit.yuv", 0, 0, nullptr, "420 11bit", NameFormatProblem::no_such_format},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const NameGeometry geometry = geometry_from_name(c.path);
    EXPECT_EQ(geometry.has_size, c.width != 0);
    EXPECT_EQ(geometry.width, c.width);
    EXPECT_EQ(geometry.height, c.height);
    ASSERT_EQ(geometry.has_format, c.format != nullptr);
    if (c.format != nullptr) {
      EXPECT_STREQ(geometry.format->name, c.format);
    }
    EXPECT_STREQ(geometry.format_token, c.token);
    EXPECT_EQ(geometry.format_problem, c.problem);
  }
}

// The real binary: the format the name's words combine into sizes the pictures (18432 bytes
// hold 3 pictures of 64x48 gray16le, where gray would give 6), and words that do not combine
// leave the format in force, with a warning.
TEST(NameGeometryRun, TheCombinedFormatIsTakenAndNamedOrTheConflictIsTold) {
  struct Case {
    const char* name;
    const char* opening;
    const char* errors;  // PATH stands for the file's path
  };
  const Case cases[] = {
      {"clip_64x48_16bit_gray.yuv", "YUV12:400 16-bit 64x48 frames 3",
       "Size 64x48 and format gray16le taken from the file name\n"},
      {"clip_64x48_yuv420p_10bit.yuv", "YUV:420 10-bit 64x48 frames 2",
       "Size 64x48 and format yuv420p10le taken from the file name\n"},
      {"clip_64x48_10bit_12bit.yuv", "YUV:420 64x48 frames 4",
       "Size 64x48 taken from the file name\nWarning: the name of PATH gives two depths (10bit "
       "12bit): no format is taken from it\n"},
      {"clip_64x48_nv21_10bit.yuv", "YUV:420 64x48 frames 4",
       "Size 64x48 taken from the file name\nWarning: the name of PATH names a format kelo does "
       "not read (nv21 10bit): no format is taken from it\n"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    test::write_file(path, std::vector<uint8_t>(64 * 48 * 6, 7));
    const test::CommandResult r = test::run_kelo({"--batch", "--no-script", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Open " + path + " file as " + c.opening + "\n"), std::string::npos)
        << r.out;
    std::string errors = c.errors;
    const size_t at = errors.find("PATH");
    if (at != std::string::npos) errors.replace(at, 4, path);
    EXPECT_EQ(r.err, errors);
  }
}

TEST_F(OpeningChecks, WithoutAGivenSizeTheFileNameGivesItAndTheOpeningSaysSo) {
  test::write_file(dir.file("clip_32x16_422.yuv"), std::vector<uint8_t>(32 * 16 * 2 * 2, 9));
  const std::string path = dir.file("clip_32x16_422.yuv");
  EXPECT_EQ(open_errors(path, true), "Size 32x16 and format yuv422p taken from the file name\n");
  EXPECT_EQ(vs.session.plane_width[0], 32u);
  EXPECT_EQ(vs.session.format_code, 422);
  // A given size always wins, and the name is not looked at.
  EXPECT_EQ(
      open_errors(path, false),
      "Warning: " + path + " is not a whole number of pictures: 128 bytes follow picture 10\n");
  EXPECT_EQ(vs.session.plane_width[0], 16u);
  // A name without tokens keeps the size in force.
  const std::string plain = raw_file("plain.yuv", 2);
  EXPECT_EQ(open_errors(plain, true), "");
  EXPECT_EQ(vs.session.plane_width[0], 16u);
}

}  // namespace

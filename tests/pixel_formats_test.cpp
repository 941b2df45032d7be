// Format arguments: today's numbers read as before, ffmpeg's pixel-format names, and the list
// of known names after a word that names none.
#include "model/pixel_formats.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

TEST(FormatArgument, NumbersReadAsScanfReadsThemAndResetTheLayout) {
  struct Case {
    const char* text;
    int32_t code;
  };
  for (const Case& c : {Case{"420", 420}, Case{"-411", -411}, Case{"422x", 422}, Case{"+444", 444},
                        Case{" 400", 400}, Case{"421", 421}, Case{"0x10", 0}, Case{"10bit", 10}}) {
    SCOPED_TRACE(c.text);
    int32_t code = 7, bits = 12;
    const PixelLayout* layout = find_pixel_format("nv12");
    ASSERT_TRUE(parse_format_argument(c.text, code, layout, bits));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(layout, nullptr);  // the code's own row
    EXPECT_EQ(bits, 8);
  }
}

TEST(FormatArgument, FfmpegNamesGiveTheirCodeLayoutAndDepth) {
  struct Case {
    const char* name;
    int32_t code;
    Packing packing;
    int32_t bits;
  };
  const Case cases[] = {
      {"yuv420p", 420, Packing::planar, 8},  {"yuv422p", 422, Packing::planar, 8},
      {"yuv444p", 444, Packing::planar, 8},  {"gray", 400, Packing::planar, 8},
      {"yuvj420p", 420, Packing::planar, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t code = 0, bits = 0;
    const PixelLayout* layout = nullptr;
    ASSERT_TRUE(parse_format_argument(c.name, code, layout, bits));
    EXPECT_EQ(code, c.code);
    ASSERT_NE(layout, nullptr);
    EXPECT_STREQ(layout->name, c.name);
    EXPECT_EQ(layout->packing, c.packing);
    EXPECT_EQ(bits, c.bits);
  }
}

TEST(FormatArgument, AWordThatNamesNoFormatChangesNothing) {
  for (const char* word : {"abc", "YUV420P", "yuv420", ""}) {
    int32_t code = 422, bits = 8;
    const PixelLayout* layout = nullptr;
    EXPECT_FALSE(parse_format_argument(word, code, layout, bits)) << word;
    EXPECT_EQ(code, 422);
  }
}

TEST(FormatArgument, TheCommandLineAndOpenTakeNames) {
  test::TempDir dir;
  test::write_file(dir.file("a.yuv"), std::vector<uint8_t>(64 * 32 * 2 * 3, 100));
  test::write_text(dir.file("kelo.cfg"),
                   "open a.yuv 64x32 gray ; reopen 64x32 422 ; cfg names.cfg ; reopen ; quit\n");
  test::write_text(dir.file("names.cfg"), "open a.yuv 64x32 nv13 ; open a.yuv 64x32 gray\n");
  const test::CommandResult result = test::run_kelo({"a.yuv", "64x32", "yuv444p"}, "", dir.path());
  // The unknown name keeps the format in force (422) and, as before, ends its script run.
  EXPECT_EQ(result.out,
            "Open a.yuv file as AYUV:444 64x32 frames 2\n"
            "Open a.yuv file as YUV12:400 64x32 frames 6\n"
            "Open a.yuv file as YUYV:422 64x32 frames 3\n"
            "Open a.yuv file as YUYV:422 64x32 frames 3\n"
            "Open a.yuv file as YUYV:422 64x32 frames 3\n");
  EXPECT_EQ(result.err.rfind("Known format names: yuv420p ", 0), 0u) << result.err;
}

}  // namespace

// A compare file in a layout of its own through the real binary: raw files the ffmpeg tool
// converts from the main sequence (nv12, nv21, yuyv422, uyvy422, p010le against planar) are
// compared as the planar pictures they hold, their format and size given by option, by the
// cmp command or by the file name; pictures of another size, subsampling or depth are refused
// with both geometries named.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using test::CommandResult;

constexpr const char* kSize = "64x48";

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

class CompareLayouts : public ::testing::Test {
 protected:
  // ffmpeg's moving test pattern in a pixel format, and the same pictures converted.
  void make_pair(const std::string& main_format, const std::string& compare_format,
                 const std::string& compare_name) {
    run("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::string(kSize) +
        ":rate=5 -frames:v 4 -pix_fmt " + main_format + " -f rawvideo " +
        test::shell_quote(dir.file("a.yuv")));
    run("ffmpeg -v error -y -f rawvideo -pix_fmt " + main_format + " -s " + kSize + " -i " +
        test::shell_quote(dir.file("a.yuv")) + " -pix_fmt " + compare_format + " -f rawvideo " +
        test::shell_quote(dir.file(compare_name)));
  }
  CommandResult kelo(std::vector<std::string> args) {
    args.insert(args.begin(), {"--no-script", "--batch", "--metrics", "psnr"});
    return test::run_kelo(args, "", dir.path());
  }
  test::TempDir dir;
};

bool all_planes_equal(const std::string& out) {
  return out.find("Summary of 4 frames") != std::string::npos &&
         out.find("PSNR Y: mean 100.0000 min 100.0000") != std::string::npos &&
         out.find("PSNR U: mean 100.0000 min 100.0000") != std::string::npos &&
         out.find("PSNR V: mean 100.0000 min 100.0000") != std::string::npos;
}

TEST_F(CompareLayouts, AnotherLayoutOfTheSamePicturesComparesEqualByOptionCommandOrName) {
  struct Case {
    const char* main_format;
    const char* compare_format;
  } cases[] = {{"yuv420p", "nv12"},
               {"yuv420p", "nv21"},
               {"yuv422p", "yuyv422"},
               {"yuv422p", "uyvy422"},
               {"yuv420p10le", "p010le"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.compare_format) + " against " + c.main_format);
    const std::string named = std::string("b_") + kSize + "_" + c.compare_format + ".yuv";
    make_pair(c.main_format, c.compare_format, "b.raw");
    make_pair(c.main_format, c.compare_format, named);
    const std::string suffixed = std::string("dec.") + c.compare_format;  // "dec.nv12"
    make_pair(c.main_format, c.compare_format, suffixed);
    const std::vector<std::string> main = {"a.yuv", kSize, c.main_format};
    const std::vector<std::vector<std::string>> forms = {
        {"--compare", "b.raw", "--compare-format", c.compare_format},
        {"--compare", "b.raw", "--compare-format", c.compare_format, "--compare-size", kSize},
        {"--compare", "b.raw", "-e", std::string("cmp b.raw ") + kSize + " " + c.compare_format},
        {"--compare", named},
        {"--compare", suffixed},
    };
    for (const std::vector<std::string>& form : forms) {
      SCOPED_TRACE(form.back());
      std::vector<std::string> args = form;
      args.insert(args.end(), main.begin(), main.end());
      const CommandResult result = kelo(args);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_TRUE(all_planes_equal(result.out)) << result.out;
    }
  }
  // Without its format the nv12 file is read as the main sequence's yuv420p: U and V differ.
  make_pair("yuv420p", "nv12", "b.raw");
  const CommandResult unnamed = kelo({"--compare", "b.raw", "a.yuv", kSize, "yuv420p"});
  EXPECT_EQ(unnamed.status, 0) << unnamed.err;
  EXPECT_FALSE(all_planes_equal(unnamed.out));
}

TEST_F(CompareLayouts, PicturesOfAnotherGeometryAreRefusedWithBothNamed) {
  make_pair("yuv420p", "yuv420p", "b.raw");
  run("cp " + test::shell_quote(dir.file("b.raw")) + " " +
      test::shell_quote(dir.file("foreman_352x288_30fps.yuv")));
  struct Case {
    const char* what;
    std::vector<std::string> compare;
    const char* refusal;  // after "Error opening NAME\n"
  } cases[] = {
      {"another size given",
       {"--compare", "b.raw", "--compare-size", "32x24"},
       "its raw pictures are 32x24 yuv420p, the main sequence's 64x48 yuv420p"},
      {"another size in the name",
       {"--compare", "foreman_352x288_30fps.yuv"},
       "its raw pictures are 352x288 yuv420p, the main sequence's 64x48 yuv420p"},
      {"another subsampling",
       {"--compare", "b.raw", "--compare-format", "yuyv422"},
       "its raw pictures are 64x48 yuyv422, the main sequence's 64x48 yuv420p"},
      {"another depth",
       {"--compare", "b.raw", "--compare-format", "p010le"},
       "its raw pictures are 64x48 p010le, the main sequence's 64x48 yuv420p"},
      {"by the command",
       {"--compare", "a.yuv", "-e", "cmp b.raw 48x64 nv12"},
       "its raw pictures are 48x64 nv12, the main sequence's 64x48 yuv420p"},
      {"an odd size for pairs",
       {"--compare", "b.raw", "--compare-size", "63x47", "--compare-format", "nv12"},
       "Format nv12 needs an even width and height: 63x47 cannot be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.compare;
    args.insert(args.end(), {"a.yuv", kSize, "yuv420p"});
    const CommandResult result = kelo(args);
    EXPECT_EQ(result.status, 2);
    const std::string name = c.compare[1] == "a.yuv" ? "b.raw" : c.compare[1];
    EXPECT_NE(result.err.find("Error opening " + name + "\n" + c.refusal + "\n"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.out.find("Summary"), std::string::npos) << result.out;
  }
  // A Y4M file tells its own pictures: a size or format given for it is not used, and said.
  run("ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s " + std::string(kSize) + " -i " +
      test::shell_quote(dir.file("a.yuv")) + " " + test::shell_quote(dir.file("b.y4m")));
  const CommandResult y4m = kelo({"--compare", "b.y4m", "--compare-format", "nv12",
                                  "--compare-size", "32x24", "a.yuv", kSize, "yuv420p"});
  EXPECT_EQ(y4m.status, 0) << y4m.err;
  EXPECT_NE(y4m.err.find("The size or format given for b.y4m is not used: its Y4M pictures are "
                         "64x48 yuv420p\n"),
            std::string::npos)
      << y4m.err;
  EXPECT_TRUE(all_planes_equal(y4m.out)) << y4m.out;
  // The name's size is the main sequence's too: read with it.
  const CommandResult same = kelo({"--compare", "foreman_352x288_30fps.yuv", "--compare-size",
                                   kSize, "a.yuv", kSize, "yuv420p"});
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_TRUE(all_planes_equal(same.out)) << same.out;
}

TEST_F(CompareLayouts, OptionValuesThatDoNotParseEndTheRun) {
  make_pair("yuv420p", "yuv420p", "b.raw");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--compare", "b.raw", "--compare-size", "0x48"},
       "--compare-size needs <width>x<height>, each side 1 to 16383: '0x48'"},
      {{"--compare", "b.raw", "--compare-size", "64x"},
       "--compare-size needs <width>x<height>, each side 1 to 16383: '64x'"},
      {{"--compare", "b.raw", "--compare-format", "yuv420"},
       "--compare-format needs a format code or name: 'yuv420'\nKnown format names: "},
      {{"--compare-format", "nv12"}, "--compare-size and --compare-format need --compare"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"a.yuv", kSize});
    const CommandResult result = kelo(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  // cmp's size must be a size.
  const CommandResult command =
      kelo({"--compare", "b.raw", "-e", "cmp b.raw nv12", "a.yuv", kSize});
  EXPECT_EQ(command.status, 2);
  EXPECT_NE(command.err.find("Command cmp needs <width>x<height> after the file name\n"),
            std::string::npos)
      << command.err;
}

// A main sequence reopened at another size keeps a raw compare file without a format of its own
// (it follows, as always); one whose pictures have their own geometry (given, named, a Y4M
// header) is closed with both geometries named, where it was read into planes of another size.
TEST_F(CompareLayouts, AReopenedMainOfAnotherSizeClosesACompareFileOfItsOwnGeometry) {
  make_pair("yuv420p", "nv12", "b.nv12");
  run("ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s " + std::string(kSize) + " -i " +
      test::shell_quote(dir.file("a.yuv")) + " " + test::shell_quote(dir.file("b.y4m")));
  run("ffmpeg -v error -y -f lavfi -i testsrc2=size=32x24:rate=5 -frames:v 4 -pix_fmt yuv420p "
      "-f rawvideo " +
      test::shell_quote(dir.file("small.yuv")));
  struct Case {
    const char* compare;
    const char* closed;  // "" when it is kept
  } cases[] = {
      {"b.nv12",
       "Compare file b.nv12 is closed: its raw pictures are 64x48 nv12, the main sequence's 32x24 "
       "yuv420p\n"},
      {"b.y4m",
       "Compare file b.y4m is closed: its Y4M pictures are 64x48 yuv420p, the main sequence's "
       "32x24 yuv420p\n"},
      {"a.yuv", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compare);
    const CommandResult result =
        kelo({"--compare", c.compare, "-e", "open_unclose small.yuv 32x24", "a.yuv", kSize});
    if (*c.closed == '\0') {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_NE(result.out.find("Summary of 4 frames"), std::string::npos) << result.out;
    } else {
      EXPECT_EQ(result.status, 2);
      EXPECT_NE(result.err.find(c.closed), std::string::npos) << result.err;
      EXPECT_EQ(result.out.find("Summary"), std::string::npos) << result.out;
    }
  }
}

}  // namespace

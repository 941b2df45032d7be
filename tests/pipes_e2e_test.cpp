// Sequences read through named pipes by the real binary: raw and Y4M, as the main or the
// compare sequence or both, each measured as the regular file of the same bytes is (no byte
// taken to tell the kind is lost, and the batch pass and the frame read again after attaching
// start at the picture the opening read); going back on a pipe is refused with the reason.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using test::CommandResult;

constexpr int kWidth = 64, kHeight = 32, kPictures = 5;
constexpr size_t kPictureBytes = size_t(kWidth) * kHeight * 3 / 2;
constexpr int kSeconds = 30;

uint8_t main_sample(int plane, int x, int y, int picture) {
  return uint8_t(plane * 40 + picture * 30 + x * 3 + (y * y) % 17);
}
uint8_t compare_sample(int plane, int x, int y, int picture) {
  return uint8_t(main_sample(plane, x, y, picture) + (x + y + picture) % 5);
}

class Pipes : public ::testing::Test {
 protected:
  Pipes() {
    write_sequence("a.yuv", main_sample);
    write_sequence("b.yuv", compare_sample);
    write_y4m("a.y4m", "a.yuv");
    write_y4m("b.y4m", "b.yuv");
  }
  void write_sequence(const std::string& name, uint8_t (*sample)(int, int, int, int)) {
    test::write_file(dir.file(name), test::planar_sequence(kWidth, kHeight, kWidth / 2, kHeight / 2,
                                                           sample, kPictures));
  }
  void write_y4m(const std::string& name, const std::string& raw_name) {
    test::write_file(dir.file(name),
                     test::y4m_of("YUV4MPEG2 W64 H32 F25:1 C420jpeg\n",
                                  test::read_file(dir.file(raw_name)), kPictureBytes));
  }
  // A named pipe that a writer in the background fills with the file once kelo opens it.
  std::string pipe_of(const std::string& name) {
    const std::string pipe = dir.file(name + ".pipe." + std::to_string(pipes++));
    EXPECT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string writer = "timeout " + std::to_string(kSeconds) + " sh -c 'cat " +
                               test::shell_quote(dir.file(name)) + " > " + test::shell_quote(pipe) +
                               "' 2>/dev/null &";
    EXPECT_EQ(std::system(writer.c_str()), 0);
    return pipe;
  }
  CommandResult run(std::vector<std::string> args) {
    args.insert(args.begin(), "--no-script");
    return test::run_kelo(args, "", dir.path(), kSeconds);
  }
  // The summary lines of a batch run: everything from "Summary" on.
  static std::string summary(const CommandResult& result) {
    const size_t at = result.out.find("Summary");
    return at == std::string::npos ? "" : result.out.substr(at);
  }
  test::TempDir dir;
  int pipes = 0;
};

TEST_F(Pipes, ASequenceThroughAPipeIsMeasuredAsItsFileIs) {
  for (const char* kind : {"yuv", "y4m"}) {
    const std::string a = std::string("a.") + kind, b = std::string("b.") + kind;
    std::vector<std::string> geometry;
    if (std::string(kind) == "yuv") geometry = {"64x32"};
    auto batch = [&](const std::string& compare, const std::string& main) {
      std::vector<std::string> args = {"--batch",   "--compare", compare,
                                       "--metrics", "psnr,ssim", main};
      args.insert(args.end(), geometry.begin(), geometry.end());
      return run(args);
    };
    const CommandResult files = batch(dir.file(b), dir.file(a));
    ASSERT_EQ(files.status, 0) << files.err;
    ASSERT_NE(summary(files).find("Summary of 5 frames"), std::string::npos) << files.out;
    struct Case {
      const char* name;
      bool compare_piped, main_piped;
    } cases[] = {
        {"compare piped", true, false}, {"main piped", false, true}, {"both piped", true, true}};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind) + ", " + c.name);
      const CommandResult piped = batch(c.compare_piped ? pipe_of(b) : dir.file(b),
                                        c.main_piped ? pipe_of(a) : dir.file(a));
      EXPECT_EQ(piped.status, 0) << piped.err;
      EXPECT_EQ(summary(piped), summary(files));
      // A file through a pipe against itself: every picture in step.
      const CommandResult itself = batch(pipe_of(a), c.main_piped ? pipe_of(a) : dir.file(a));
      EXPECT_EQ(itself.status, 0) << itself.err;
      EXPECT_NE(itself.out.find("Summary of 5 frames"), std::string::npos) << itself.out;
      EXPECT_NE(itself.out.find("PSNR Y: mean 100.0000 min 100.0000"), std::string::npos)
          << itself.out;
    }
  }
}

TEST_F(Pipes, TheFrameReadAgainAfterAttachingIsThePipesFirstPicture) {
  // The interactive start-up reads frame 1 again once the compare file is attached: from the
  // picture the pipe keeps, so frame 1 of a file against itself shows no difference.
  const CommandResult result = run({"--compare", pipe_of("a.yuv"), "-e",
                                    "metric 1 1 ; steps 2 ; quit", dir.file("a.yuv"), "64x32"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.find("diff in"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("PSNR 3 Y:100.0000 U:100.0000 V:100.0000"), std::string::npos)
      << result.err;
}

TEST_F(Pipes, GoingBackOnAPipeIsRefusedWithTheReasonAndTheFrameOnScreenKept) {
  // steps 3 leaves frame 3 on screen: reload reads it again from the kept copy, go 1 cannot.
  const std::string pipe = pipe_of("a.yuv");
  const CommandResult result =
      run({"--batch", "-e", "metric 1 1 ; steps 2 ; reload ; go 1", "--compare", dir.file("a.yuv"),
           "--metrics", "psnr", pipe, "64x32"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("PSNR 3 Y:100.0000"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(pipe + " is a pipe: pictures before 3 cannot be read again\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("PSNR 1 Y"), std::string::npos) << result.err;

  // A pass that starts after the pipe was read on cannot measure from frame 1: it says so.
  EXPECT_NE(result.err.find("the pass cannot start at frame 1"), std::string::npos) << result.err;
}

}  // namespace

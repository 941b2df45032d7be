// Sequences read through named pipes by the real binary: raw and Y4M, as the main or the
// compare sequence or both, each measured as the regular file of the same bytes is (no byte
// taken to tell the kind is lost, and the batch pass and the frame read again after attaching
// start at the picture the opening read); going back on a pipe is refused with the reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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

// kelo in the background, standard output and error into out and err in the folder.
pid_t start_kelo(const std::string& folder, const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(open((folder + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    dup2(open((folder + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
    test::exec_kelo_in(folder, args);
  }
  return pid;
}

int exit_status(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A FIFO that no program has opened for writing holds the opening: after a second kelo says what
// it waits for (it waited without a word), then reads the pipe once a writer comes. The writer
// here comes only once the line is there; a FIFO that has its writer at once gets no such line.
TEST_F(Pipes, AnOpeningThatWaitsForAWriterSaysSo) {
  const std::vector<std::string> args = {"--batch", "--no-script", "--compare",
                                         "b.yuv",   "late.pipe",   "64x32"};
  const std::string summary_of_file =
      summary(run({"--batch", "--compare", "b.yuv", "a.yuv", "64x32"}));
  ASSERT_EQ(mkfifo(dir.file("late.pipe").c_str(), 0600), 0);
  const std::string writer = "cd " + test::shell_quote(dir.path()) + " && timeout " +
                             std::to_string(kSeconds) +
                             " sh -c 'until grep -q \"Waiting for a writer\" err; do sleep 0.05; "
                             "done; cat a.yuv > late.pipe' 2>/dev/null &";
  ASSERT_EQ(std::system(writer.c_str()), 0);
  EXPECT_EQ(exit_status(start_kelo(dir.path(), args)), 0);
  std::string err = test::read_text(dir.file("err"));
  std::string out = test::read_text(dir.file("out"));
  EXPECT_EQ(err.rfind("Waiting for a writer on late.pipe: a FIFO opens once a program opens it "
                      "for writing\n",
                      0),
            0u)
      << err;
  EXPECT_EQ(out.substr(std::min(out.find("Summary"), out.size())), summary_of_file) << out;

  // This test holds the FIFO open for writing before kelo opens it, its pictures written.
  const int held = open(dir.file("late.pipe").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const std::vector<uint8_t> pictures = test::read_file(dir.file("a.yuv"));
  ASSERT_EQ(write(held, pictures.data(), pictures.size()), ssize_t(pictures.size()));
  std::remove(dir.file("out").c_str());  // the opening line looked for is this run's
  const pid_t pid = start_kelo(dir.path(), args);
  for (int tries = 0;
       tries < 3000 && test::read_text(dir.file("out")).find("Open") == std::string::npos; ++tries)
    usleep(10000);
  close(held);  // the end of the pipe, once kelo has it open
  EXPECT_EQ(exit_status(pid), 0);
  err = test::read_text(dir.file("err"));
  out = test::read_text(dir.file("out"));
  EXPECT_EQ(err.find("Waiting for a writer"), std::string::npos) << err;
  EXPECT_EQ(out.substr(std::min(out.find("Summary"), out.size())), summary_of_file) << out;
}

}  // namespace

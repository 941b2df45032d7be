// Inputs that could feed or hold a batch run without end, through the real binary under a time
// limit of its own: devices given as scripts or info files, scripts and pipes beyond their size,
// and playback at the rate of a Y4M header. Each run ends with its status and message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using test::CommandResult;

constexpr int kSeconds = 20;  // a run that never ends fails with the timeout's status, 124

class EndlessInputs : public ::testing::Test {
 protected:
  EndlessInputs() {
    test::write_file(dir.file("a.yuv"), std::vector<uint8_t>(16 * 16 * 3 / 2 * 4, 90));
  }
  CommandResult kelo(std::vector<std::string> args) {
    args.insert(args.begin(), "--batch");
    return test::run_kelo(args, "", dir.path(), kSeconds);
  }
  // A FIFO that a program of the shell writes `what` into; the writer ends by itself after the
  // time limit when nothing reads it.
  void fifo(const std::string& name, const std::string& what) {
    ASSERT_EQ(mkfifo(dir.file(name).c_str(), 0600), 0);
    const std::string writer = "cd " + test::shell_quote(dir.path()) + " && timeout " +
                               std::to_string(kSeconds) + " sh -c " +
                               test::shell_quote(what + " > " + name) + " &";
    ASSERT_EQ(std::system(writer.c_str()), 0);
  }
  test::TempDir dir;
};

TEST_F(EndlessInputs, DevicesAndOversizedScriptsAreRefusedWithTheirNameAndEndTheRun) {
  ASSERT_EQ(symlink("/dev/zero", dir.file("kelo.cfg").c_str()), 0);
  test::write_text(dir.file("big.cfg"), std::string((4 << 20) + 1, ' '));
  fifo("zeros", "head -c 20000000 /dev/zero");
  // A FIFO whose writer holds it open without a byte (it is read first, within the writer's
  // time), and one that no program writes: both waited without end, the second in its opening.
  ASSERT_EQ(mkfifo(dir.file("unwritten").c_str(), 0600), 0);
  fifo("held", "sleep 15");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"-e", "cfg /dev/zero", "--no-script"},
       "Config file /dev/zero not run: it is not a regular file or pipe\n"},
      {{"-e", "info /dev/zero", "--no-script"},
       "Info file /dev/zero not read: it is not a regular file or pipe\n"},
      {{}, "Config file kelo.cfg not run: it is not a regular file or pipe\n"},
      {{"-e", "cfg big.cfg", "--no-script"},
       "Config file big.cfg not run: it holds more than 4 MiB\n"},
      {{"-e", "cfg zeros", "--no-script"}, "Config file zeros not run: it holds more than 4 MiB\n"},
      {{"-e", "cfg .", "--no-script"}, "Config file . not run: it is a directory\n"},
      {{"-e", "info held", "--no-script"},
       "Info file held not read: its writer did not end it within 10 s\n"},
      {{"-e", "cfg unwritten", "--no-script"},
       "Config file unwritten not run: its writer did not end it within 10 s\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"a.yuv", "16x16"});
    const CommandResult r = kelo(args);
    SCOPED_TRACE(c.message);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// Pipes within their size are read as before: a script from a FIFO runs, an info file from one
// opens (it is held whole, so its records can still be sought).
TEST_F(EndlessInputs, ScriptsAndInfoFilesFromPipesWithinTheirSizeAreRead) {
  fifo("script", "printf 'go 3 ; ? echo run from the pipe'");
  fifo("notes", "printf 'frame 1*one\\f'");
  const CommandResult r =
      kelo({"--no-script", "-e", "cfg script", "-e", "info notes", "a.yuv", "16x16"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("run from the pipe\n"), std::string::npos) << r.out;
}

// Outputs onto a FIFO that no program reads waited in their opening without end: each is given
// up after 10 s with its message, and the run ends. A reader that comes later still gets them.
TEST_F(EndlessInputs, OutputsOntoAFifoThatNoProgramReadsAreGivenUp) {
  ASSERT_EQ(mkfifo(dir.file("unread").c_str(), 0600), 0);
  ASSERT_EQ(symlink("unread", dir.file("o.csv").c_str()), 0);
  test::write_file(dir.file("b.yuv"), std::vector<uint8_t>(16 * 16 * 3 / 2 * 4, 80));
  const CommandResult r =
      test::run_kelo({"--batch", "--no-script", "--compare", "b.yuv", "--log", "o.csv", "-e",
                      "snapshot unread", "-e", "save 1 unread", "a.yuv", "16x16"},
                     "", dir.path(), 60);
  EXPECT_EQ(r.status, 2) << r.err;
  for (const char* message :
       {"Snapshot unread not written: no program opened it for reading within 10 s\n",
        "Save output unread cannot be opened: no program opened it for reading within 10 s\n",
        "Log o.csv not written: no program opened it for reading within 10 s\n"})
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;

  ASSERT_EQ(mkfifo(dir.file("late").c_str(), 0600), 0);
  const std::string reader = "cd " + test::shell_quote(dir.path()) + " && timeout " +
                             std::to_string(kSeconds) + " sh -c 'sleep 1; cat late > got' &";
  ASSERT_EQ(std::system(reader.c_str()), 0);
  const CommandResult saved =
      kelo({"--no-script", "-e", "save 1 late", "-e", "steps 2", "a.yuv", "16x16"});
  EXPECT_EQ(saved.status, 0) << saved.err;
  // The reader copies on after kelo has ended: a generous wait for it under load.
  for (int tries = 0; tries < 3000 && test::read_file(dir.file("got")).size() < 16 * 16 * 3;
       ++tries)
    usleep(10000);
  EXPECT_EQ(test::read_file(dir.file("got")).size(), size_t(16 * 16 * 3 / 2 * 2));
}

// A header rate of a frame in three years paced each frame of "play" at the largest period in
// a batch run, which has no key to end the wait: a batch run plays without pacing, and the
// window form holds such a rate at a frame in 10 s, saying so.
TEST_F(EndlessInputs, PlayInABatchRunTakesNoPacingAndASlowHeaderRateIsHeld) {
  std::string y4m = "YUV4MPEG2 W16 H16 F1:99999999 C420jpeg\n";
  for (int k = 0; k < 4; ++k) y4m += "FRAME\n" + std::string(16 * 16 * 3 / 2, char(10 * k));
  test::write_text(dir.file("slow.y4m"), y4m);
  const CommandResult r = kelo({"--no-script", "-e", "play 0 3", "slow.y4m"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Its header rate F1:99999999 is slower than a frame in 10 s: played at "
                       "that pace\n"),
            std::string::npos)
      << r.err;
}

}  // namespace

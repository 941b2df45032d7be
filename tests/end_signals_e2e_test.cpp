// Interrupt, terminate and hang-up end the real binary promptly in every state, with the status
// 128 + the signal's number, and leave only whole pictures in the save output. SDL turned them
// into a window close, which playback and steps drop, so Ctrl-C and timeout did not stop them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSide = 64;
constexpr long kPictureBytes = kSide * kSide * 3 / 2;

long file_size(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? long(info.st_size) : -1;
}

// The real binary in a folder, standard input from a pipe that stays open (the console waits on
// it), standard output and error into files, every signal at its default.
class RunningKelo {
 public:
  RunningKelo(const std::vector<std::string>& args, const std::string& folder) : folder_(folder) {
    int input[2];
    if (pipe(input) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(input[0], STDIN_FILENO);
      close(input[1]);
      dup2(open((folder + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
      dup2(open((folder + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
      test::exec_kelo_in(folder, args);
    }
    close(input[0]);
    input_ = input[1];
  }
  ~RunningKelo() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(input_);
  }
  // Waits up to 10 s for the condition; false when it did not come.
  template <typename Condition>
  bool wait_for(Condition condition) {
    for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool printed(const std::string& text) {
    return wait_for(
        [&] { return test::read_text(folder_ + "/stdout").find(text) != std::string::npos; });
  }
  // Sends the signal and waits (at most 10 s) for the end; returns the exit status (-1 when the
  // process did not exit by itself) and the seconds it took.
  std::pair<int, double> end_with(int signal_number) {
    const auto sent = Clock::now();
    kill(pid_, signal_number);
    int status = 0;
    const bool exited = wait_for([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    ended_ = exited;
    const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
    return {exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1, seconds};
  }
  std::string errors() const { return test::read_text(folder_ + "/stderr"); }

 private:
  std::string folder_;
  pid_t pid_ = -1;
  int input_ = -1;
  bool ended_ = false;
};

TEST(EndSignals, EndKeloPromptlyInEveryStateAndLeaveWholePictures) {
  enum class SetPoint { two_pictures_saved, sequence_opened, prompt_shown };
  struct Case {
    const char* state;
    const char* script;  // the start-up script seq.yuv.cfg
    SetPoint set_point;
    int signal_number;
    const char* message;
  };
  const char* const kPlay = "rate 20 ; save 1 out.yuv ; play";
  const Case cases[] = {
      {"playback", kPlay, SetPoint::two_pictures_saved, SIGINT, "interrupted (SIGINT)"},
      {"playback", kPlay, SetPoint::two_pictures_saved, SIGTERM, "terminated (SIGTERM)"},
      {"playback", kPlay, SetPoint::two_pictures_saved, SIGHUP, "hang-up (SIGHUP)"},
      // A pipe that has not ended: steps waits for its next picture.
      {"steps on a pipe", "save 1 out.yuv ; steps -1", SetPoint::two_pictures_saved, SIGTERM,
       "terminated (SIGTERM)"},
      {"event loop", "save 1 out.yuv ; go 2", SetPoint::sequence_opened, SIGINT,
       "interrupted (SIGINT)"},
      {"console prompt", "open missing.yuv", SetPoint::prompt_shown, SIGHUP, "hang-up (SIGHUP)"},
      {"external program", "save 1 out.yuv ; go 2 ; ? sleep 30", SetPoint::sequence_opened, SIGTERM,
       "terminated (SIGTERM)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + ", signal " + std::to_string(c.signal_number));
    test::TempDir dir;
    const bool pipe = std::string(c.state) == "steps on a pipe";
    if (pipe)
      ASSERT_EQ(mkfifo(dir.file("seq.yuv").c_str(), 0600), 0);
    else  // 200 pictures: 10 s of playback
      test::write_file(dir.file("seq.yuv"), std::vector<uint8_t>(kPictureBytes * 200, 60));
    test::write_text(dir.file("seq.yuv.cfg"), std::string(c.script) + "\n");
    RunningKelo kelo({"seq.yuv", "64x64"}, dir.path());
    int writer = -1;
    if (pipe) {  // three pictures: the first is shown at the opening, two are saved by steps
      writer = open(dir.file("seq.yuv").c_str(), O_WRONLY);
      const std::vector<uint8_t> pictures(kPictureBytes * 3, 60);
      ASSERT_EQ(write(writer, pictures.data(), pictures.size()), ssize_t(pictures.size()));
    }
    const std::string out = dir.file("out.yuv");
    switch (c.set_point) {
      case SetPoint::two_pictures_saved:
        ASSERT_TRUE(kelo.wait_for([&] { return file_size(out) >= 2 * kPictureBytes; }));
        break;
      case SetPoint::sequence_opened:
        ASSERT_TRUE(kelo.printed("Open seq.yuv"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the loop or wait
        break;
      case SetPoint::prompt_shown:
        ASSERT_TRUE(kelo.printed("kelo>"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        break;
    }
    const auto [status, seconds] = kelo.end_with(c.signal_number);
    if (writer >= 0) close(writer);
    EXPECT_EQ(status, 128 + c.signal_number);
    EXPECT_LT(seconds, 5.0) << "ends promptly, not after the playback or the program";
    EXPECT_NE(kelo.errors().find(std::string("kelo ends: ") + c.message + "\n"), std::string::npos)
        << kelo.errors();
    if (file_size(out) >= 0) {
      EXPECT_EQ(file_size(out) % kPictureBytes, 0) << file_size(out);
    }
  }
}

}  // namespace

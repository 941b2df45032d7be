// The real binary in a real window: a virtual X display (Xvfb), keys and clicks sent with
// xdotool, and a screenshot of the window taken with xwd and read back through ImageMagick.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace {

constexpr int kWidth = 128, kHeight = 96;
constexpr size_t kFrameBytes = kWidth * kHeight * 3 / 2;

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (access((folder + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// Polls until the condition holds or the time is up; the wait is never longer than needed.
bool wait_until(const std::function<bool()>& condition, int limit_ms = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Standard output of a shell line, without its last line end.
std::string output_of(const std::string& line) {
  std::FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string text;
  char buffer[256];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  pclose(pipe);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// A process this test started, ended when the test is done with it.
class Child {
 public:
  explicit Child(pid_t pid = -1) : pid_(pid) {}
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  // Exit status once the process has ended by itself within the limit; -1 otherwise.
  int wait_for_exit(int limit_ms) {
    int status = 0;
    const bool ended =
        wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit_ms);
    if (!ended) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

pid_t spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Starts Xvfb on a display number it chooses itself and sets the display name (empty on
// failure); returns the server's process id.
pid_t start_display(std::string* display) {
  display->clear();
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const pid_t pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                           "320x240x24", "-nolisten", "tcp"},
                          &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string number;
  pollfd ready{fds[0], POLLIN, 0};
  while (pid > 0 && poll(&ready, 1, 10000) == 1) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (!number.empty()) *display = ":" + number;
  return pid;
}

// Raw 8-bit RGB of a picture of known size.
struct Picture {
  int width;
  std::vector<uint8_t> rgb;
  const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// Frame 1 mid grey; frame 2 white on the left half, red on the right; frame 3 grey again.
std::vector<uint8_t> two_colour_sequence() {
  std::vector<uint8_t> bytes;
  for (int k = 0; k < 3; ++k) {
    std::vector<uint8_t> y(kWidth * kHeight, 128), u(kWidth * kHeight / 4, 128), v = u;
    if (k == 1) {
      for (int row = 0; row < kHeight; ++row)
        for (int x = 0; x < kWidth; ++x) y[row * kWidth + x] = x < kWidth / 2 ? 235 : 81;
      for (int row = 0; row < kHeight / 2; ++row)
        for (int x = kWidth / 4; x < kWidth / 2; ++x) {
          u[row * kWidth / 2 + x] = 90;
          v[row * kWidth / 2 + x] = 240;
        }
    }
    for (const auto* plane : {&y, &u, &v}) bytes.insert(bytes.end(), plane->begin(), plane->end());
  }
  return bytes;
}

TEST(RealWindow, KeysStepAndSaveAClickPrintsTheCaptionAndTheWindowShowsTheFrame) {
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (tools/install-deps.sh installs it)";
  test::TempDir dir;
  const std::vector<uint8_t> sequence = two_colour_sequence();
  test::write_file(dir.file("main.yuv"), sequence);
  test::write_text(dir.file("main.yuv.cfg"),
                   "save 0 saved.yuv\n");  // s then writes the shown frame

  std::string display;
  Child server(start_display(&display));
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  setenv("DISPLAY", display.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  // Under LeakSanitizer: the X client library keeps a few bytes of its locale set-up to the end.
  test::write_text(dir.file("leaks.supp"), "leak:libX11.so\nleak:libxcb.so\n");
  const char* lsan = std::getenv("LSAN_OPTIONS");
  const std::string suppressions = "suppressions=" + dir.file("leaks.supp");
  setenv("LSAN_OPTIONS",
         (lsan != nullptr && lsan[0] != '\0' ? std::string(lsan) + ":" : "")
             .append(suppressions)
             .c_str(),
         1);

  const std::string line = "cd " + test::shell_quote(dir.path()) + " && exec " +
                           test::shell_quote(KELO_BINARY) +
                           " main.yuv 128x96 420 </dev/null >out 2>err";
  Child kelo(spawn({"sh", "-c", line}, nullptr));
  ASSERT_GT(kelo.pid(), 0);

  std::string window;
  ASSERT_TRUE(wait_until([&] {
    window = output_of("xdotool search --name '^frame' 2>/dev/null | head -n 1");
    return !window.empty();
  })) << "no window appeared; kelo said: "
      << test::read_text(dir.file("err"));
  auto caption = [&] { return output_of("xdotool getwindowname " + window); };

  output_of("xdotool mousemove --window " + window + " 10 10");
  output_of("xdotool key Right");
  const std::regex on_frame_2("^frame +2[ ,].*");
  EXPECT_TRUE(wait_until([&] { return std::regex_match(caption(), on_frame_2); })) << caption();

  output_of("xdotool key s");
  EXPECT_TRUE(
      wait_until([&] { return test::read_file(dir.file("saved.yuv")).size() >= kFrameBytes; }));
  const std::vector<uint8_t> saved = test::read_file(dir.file("saved.yuv"));
  EXPECT_TRUE(saved == std::vector<uint8_t>(sequence.begin() + kFrameBytes,
                                            sequence.begin() + 2 * kFrameBytes))
      << "saved " << saved.size() << " bytes, not frame 2";

  const size_t printed_before = test::read_text(dir.file("out")).size();
  output_of("xdotool click 1");
  std::string printed;
  EXPECT_TRUE(wait_until([&] {
    const std::string out = test::read_text(dir.file("out"));
    printed = out.substr(std::min(printed_before, out.size()));
    return !printed.empty() && printed.back() == '\n';
  }));
  EXPECT_EQ(printed, caption() + "\n");

  const std::string shot_xwd = test::shell_quote(dir.file("shot.xwd"));
  ASSERT_EQ(
      output_of("xwd -silent -id " + window + " -out " + shot_xwd + " && convert " + shot_xwd +
                " -depth 8 rgb:" + test::shell_quote(dir.file("shot.rgb")) + " && echo ok"),
      "ok");
  if (const char* keep = std::getenv("KELO_SCREENSHOT"))  // a copy to look at, e.g. shot.png
    output_of("convert " + shot_xwd + " " + test::shell_quote(keep));
  const Picture shot{kWidth, test::read_file(dir.file("shot.rgb"))};
  ASSERT_EQ(shot.rgb.size(), size_t(kWidth) * kHeight * 3)
      << "the window is not the picture's size";
  for (int y : {2, kHeight / 2, kHeight - 3}) {
    const uint8_t* white = shot.at(kWidth / 4, y);
    const uint8_t* red = shot.at(3 * kWidth / 4, y);
    EXPECT_GT(white[0], 200);
    EXPECT_GT(white[1], 200);
    EXPECT_GT(white[2], 200);
    EXPECT_GT(red[0], 180);
    EXPECT_LT(red[1], 70);
    EXPECT_LT(red[2], 70);
  }

  output_of("xdotool key q");
  EXPECT_EQ(kelo.wait_for_exit(10000), 0) << test::read_text(dir.file("err"));
}

}  // namespace

// The real binary in a real window: a virtual X display (Xvfb), keys and clicks sent with
// xdotool, and a screenshot of the window taken with xwd and read back through ImageMagick.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Starts Xvfb on a display that answers and sets the display name (empty on failure); returns
// the server's process id. -noreset: by default the server starts over each time its last
// client leaves, and a client connecting meanwhile (kelo, while xdotool looks for its window)
// is refused. The number is picked from this process's id, well above the low
// numbers: Xvfb takes over a display whose lock names a process it cannot see (one of another
// process namespace on the same machine) and removes that server's socket, and servers started
// with -displayfd all begin at the lowest free number.
pid_t start_display(std::string* display) {
  display->clear();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  for (int attempt = 0; attempt < 5 && display->empty(); ++attempt) {
    const std::string name = ":" + std::to_string(1000 + (getpid() * 37 + attempt * 7919) % 30000);
    pid = spawn({"Xvfb", name, "-screen", "0", "320x240x24", "-nolisten", "tcp", "-noreset"},
                &actions);
    if (pid <= 0) break;
    int status = 0;
    bool ended = false;
    const bool answers = wait_until([&] {
      ended = ended || waitpid(pid, &status, WNOHANG) == pid;
      return ended ||
             system(("DISPLAY=" + name + " xdotool getdisplaygeometry >/dev/null 2>&1").c_str()) ==
                 0;
    });
    // A display that answers while this server ends was another's: try the next number.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ended = ended || waitpid(pid, &status, WNOHANG) == pid;
    if (answers && !ended) {
      *display = name;
    } else if (!ended) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  return display->empty() ? -1 : pid;
}

// Raw 8-bit RGB of a picture of known size.
struct Picture {
  int width = 0;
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

// Points kelo (started after this) at the display, through SDL's X11 driver.
void use_display(const std::string& display, const test::TempDir& dir) {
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
  // Xvfb names its display before it takes clients on a loaded machine (it is still compiling
  // its keymap), and SDL tries to connect once: wait until a client gets in. The server runs
  // with -noreset, so that this client's leaving does not start a reset that kelo would meet.
  wait_until([] { return std::system("xdotool getdisplaygeometry >/dev/null 2>&1") == 0; });
}

// kelo in a real window: an X server of its own, kelo started in the folder with the arguments
// (standard output and error in the files out and err there), and kelo's window once it is up.
class KeloWindow {
 public:
  KeloWindow(const test::TempDir& dir, const std::string& arguments)
      : server_(start_display(&display_)), kelo_(start_kelo(dir, arguments)) {
    if (kelo_.pid() <= 0) return;
    wait_until([&] {
      window_ = output_of("xdotool search --name '^frame' 2>/dev/null | head -n 1");
      return !window_.empty();
    });
  }
  bool has_display() const { return !display_.empty(); }
  // Empty when no window appeared.
  const std::string& window() const { return window_; }
  Child& kelo() { return kelo_; }

 private:
  pid_t start_kelo(const test::TempDir& dir, const std::string& arguments) {
    if (display_.empty()) return -1;
    use_display(display_, dir);
    const std::string line = "cd " + test::shell_quote(dir.path()) + " && exec " +
                             test::shell_quote(KELO_BINARY) + " " + arguments +
                             " </dev/null >out 2>err";
    return spawn({"sh", "-c", line}, nullptr);
  }
  std::string display_, window_;
  Child server_, kelo_;  // kelo ends before its server
};

TEST(RealWindow, KeysStepAndSaveAClickPrintsTheCaptionAndTheWindowShowsTheFrame) {
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (tools/install-deps.sh installs it)";
  test::TempDir dir;
  const std::vector<uint8_t> sequence = two_colour_sequence();
  test::write_file(dir.file("main.yuv"), sequence);
  test::write_text(dir.file("main.yuv.cfg"),
                   "save 0 saved.yuv\n");  // s then writes the shown frame

  KeloWindow session(dir, "main.yuv 128x96 420");
  ASSERT_TRUE(session.has_display()) << "Xvfb did not start";
  const std::string window = session.window();
  ASSERT_FALSE(window.empty()) << "no window appeared; kelo said: "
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
  EXPECT_EQ(session.kelo().wait_for_exit(10000), 0) << test::read_text(dir.file("err"));
}

// The window's content as RGB (and a PNG copy in the folder named by the variable, to look at).
Picture screenshot(const std::string& window, const test::TempDir& dir, const char* keep_variable,
                   const std::string& name) {
  const std::string shot_xwd = test::shell_quote(dir.file("shot.xwd"));
  const std::string size =
      output_of("xwd -silent -id " + window + " -out " + shot_xwd + " && convert " + shot_xwd +
                " -depth 8 rgb:" + test::shell_quote(dir.file("shot.rgb")) + " && identify " +
                "-format %w " + shot_xwd);
  if (const char* keep = std::getenv(keep_variable))
    output_of("convert " + shot_xwd + " " + test::shell_quote(std::string(keep) + "/" + name));
  return Picture{std::atoi(size.c_str()), test::read_file(dir.file("shot.rgb"))};
}

// 400x300: the left half white, the right half red, on a screen of 320x240.
std::vector<uint8_t> large_two_colour_picture() {
  constexpr int w = 400, h = 300;
  std::vector<uint8_t> y(w * h), u(w * h / 4, 128), v(w * h / 4, 128);
  for (int row = 0; row < h; ++row)
    for (int x = 0; x < w; ++x) y[row * w + x] = x < w / 2 ? 235 : 81;
  for (int row = 0; row < h / 2; ++row)
    for (int x = w / 4; x < w / 2; ++x) {
      u[row * w / 2 + x] = 90;
      v[row * w / 2 + x] = 240;
    }
  std::vector<uint8_t> bytes = y;
  bytes.insert(bytes.end(), u.begin(), u.end());
  bytes.insert(bytes.end(), v.begin(), v.end());
  return bytes;
}

TEST(RealWindow, ALargePictureOpensFittedTheWheelZoomsAtThePointerTheReadoutAndASnapshotKey) {
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (tools/install-deps.sh installs it)";
  test::TempDir dir;
  test::write_file(dir.file("big.yuv"), large_two_colour_picture());
  test::write_text(dir.file("big.yuv.cfg"), "readout 1\n");
  // The p key writes a snapshot through a menu entry.
  mkdir(dir.file("config").c_str(), 0700);
  mkdir(dir.file("config/kelo").c_str(), 0700);
  test::write_text(dir.file("config/kelo/kelo.mnu"), "key 112 snapshot shot.png\n");
  setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);

  KeloWindow session(dir, "big.yuv 400x300 420");
  ASSERT_TRUE(session.has_display()) << "Xvfb did not start";
  const std::string window = session.window();
  ASSERT_FALSE(window.empty()) << "no window appeared; kelo said: "
                               << test::read_text(dir.file("err"));
  auto caption = [&] { return output_of("xdotool getwindowname " + window); };
  EXPECT_EQ(test::read_text(dir.file("err")),
            "Picture 400x300 is larger than the screen (320x240): shown at 1/2\n");

  // Half size: the whole picture in a 200x150 window, the readout over its top-left corner.
  output_of("xdotool mousemove --window " + window + " 50 40");
  EXPECT_TRUE(wait_until([&] { return caption().find("zoom= -2, 100x 80=") != std::string::npos; }))
      << caption();
  Picture half = screenshot(window, dir, "KELO_SCREENSHOT_DIR", "fitted.png");
  ASSERT_EQ(half.width, 200);
  ASSERT_EQ(half.rgb.size(), size_t(200) * 150 * 3);
  EXPECT_LT(half.at(1, 1)[0], 40) << "the readout's dark box";
  int light = 0;
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 150; ++x) light += half.at(x, y)[0] > 150;
  EXPECT_GT(light, 50) << "letters on the readout's first line";
  for (int y : {100, 148}) {
    EXPECT_GT(half.at(50, y)[1], 200) << "white on the left";
    EXPECT_LT(half.at(150, y)[1], 70) << "red on the right";
    EXPECT_GT(half.at(150, y)[0], 180) << "red on the right";
  }

  // The wheel zooms in twice around the sample under the pointer; the window grows to the
  // screen and the sample stays under the pointer.
  output_of("xdotool click 4");
  EXPECT_TRUE(wait_until([&] { return caption().find("zoom=  1, 100x 80=") != std::string::npos; }))
      << caption();
  output_of("xdotool click 4");
  EXPECT_TRUE(wait_until([&] { return caption().find("zoom=  2, 100x 80=") != std::string::npos; }))
      << caption();
  // The readout follows: it shows the caption the window has. (sdl12-compat centres a new
  // window on the screen and leaves it there as it grows: it is moved back into view.)
  output_of("xdotool windowmove " + window + " 0 0");
  Picture zoomed;
  wait_until([&] {  // the parts uncovered by the move are drawn again on the expose event
    zoomed = screenshot(window, dir, "KELO_SCREENSHOT_DIR", "zoomed.png");
    return zoomed.width == 320 && zoomed.rgb.size() == size_t(320) * 240 * 3 &&
           zoomed.at(100, 200)[1] > 200 && zoomed.at(300, 200)[1] < 70;
  });
  ASSERT_EQ(zoomed.width, 320);
  ASSERT_EQ(zoomed.rgb.size(), size_t(320) * 240 * 3);
  EXPECT_LT(zoomed.at(1, 1)[0], 40);
  EXPECT_GT(zoomed.at(100, 200)[1], 200) << "sample 125 of the white half";
  EXPECT_LT(zoomed.at(300, 200)[1], 70) << "sample 225 of the red half";

  output_of("xdotool key p");
  EXPECT_TRUE(wait_until([&] { return test::read_file(dir.file("shot.png")).size() > 100; }));
  EXPECT_TRUE(wait_until([&] {
    return test::read_text(dir.file("out"))
               .find(
                   "Snapshot of frame 1 written to shot.png "
                   "(400x300, BT.601 limited range)\n") != std::string::npos;
  })) << test::read_text(dir.file("out"));

  output_of("xdotool key q");
  EXPECT_EQ(session.kelo().wait_for_exit(10000), 0) << test::read_text(dir.file("err"));
}

// The largest difference between the screenshot and the reference over the pixels that lie
// inside a flat area of the reference (a 7x7 square of one colour): the reference's chroma is
// interpolated, so its edges are not the place to compare. Sets *flat to their count.
int largest_flat_difference(const Picture& shot, const Picture& reference, int height, int* flat) {
  const int w = reference.width;
  *flat = 0;
  int largest = 0;
  for (int y = 3; y + 3 < height; ++y)
    for (int x = 3; x + 3 < w; ++x) {
      bool uniform = true;
      for (int dy = -3; dy <= 3 && uniform; ++dy)
        for (int dx = -3; dx <= 3 && uniform; ++dx)
          uniform =
              std::equal(reference.at(x, y), reference.at(x, y) + 3, reference.at(x + dx, y + dy));
      if (!uniform) continue;
      ++*flat;
      for (int c = 0; c < 3; ++c)
        largest = std::max(largest, std::abs(int(shot.at(x, y)[c]) - int(reference.at(x, y)[c])));
    }
  return largest;
}

// SMPTE bars made by ffmpeg, shown in the window with each matrix and range, against ffmpeg's
// own exact conversion of the same picture (its default one is a table that errs by 3 levels on
// these bars): within 2 levels on both SDL builds (the suite runs once
// against each). Classic SDL's overlay alone showed the red bar at (237, 15, 14) for (254, 0, 0).
TEST(RealWindow, BarsShowAsAnIndependentConversionDoesWithEveryMatrixAndRange) {
  if (!on_path("Xvfb") || !on_path("ffmpeg"))
    GTEST_SKIP() << "Xvfb or ffmpeg is not installed (tools/install-deps.sh installs them)";
  constexpr int w = 160, h = 120;
  test::TempDir dir;
  ASSERT_EQ(output_of("cd " + test::shell_quote(dir.path()) +
                      " && ffmpeg -loglevel error -y -f lavfi -i smptebars=size=160x120 "
                      "-frames:v 1 -pix_fmt yuv420p -f rawvideo bars.yuv && echo ok"),
            "ok");
  mkdir(dir.file("config").c_str(), 0700);
  mkdir(dir.file("config/kelo").c_str(), 0700);
  test::write_text(dir.file("config/kelo/kelo.mnu"),
                   "key 104 matrix 709\nkey 106 matrix 709 full\nkey 107 matrix 601 full\n");
  setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);

  KeloWindow session(dir, "bars.yuv 160x120 420");
  ASSERT_TRUE(session.has_display()) << "Xvfb did not start";
  const std::string window = session.window();
  ASSERT_FALSE(window.empty()) << "no window appeared; kelo said: "
                               << test::read_text(dir.file("err"));
  output_of("xdotool mousemove --window " + window + " 5 5");  // the keys go to the window
  struct Case {
    const char* key;  // that sets the matrix; none for the default
    const char* matrix;
    const char* range;
  };
  const Case cases[] = {{"", "bt601", "limited"},
                        {"h", "bt709", "limited"},
                        {"j", "bt709", "full"},
                        {"k", "bt601", "full"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.matrix) + " " + c.range);
    const std::string reference_file = dir.file("reference.rgb");
    ASSERT_EQ(output_of("ffmpeg -loglevel error -y -f rawvideo -pix_fmt yuv420p -s 160x120 -i " +
                        test::shell_quote(dir.file("bars.yuv")) +
                        " -vf scale=in_color_matrix=" + c.matrix + ":in_range=" + c.range +
                        ":flags=accurate_rnd+full_chroma_int,format=rgb24 -f rawvideo " +
                        test::shell_quote(reference_file) + " && echo ok"),
              "ok");
    const Picture reference{w, test::read_file(reference_file)};
    ASSERT_EQ(reference.rgb.size(), size_t(w) * h * 3);
    if (c.key[0] != '\0') output_of(std::string("xdotool key ") + c.key);
    Picture shot;
    int flat = 0, largest = 256;
    wait_until([&] {  // until the key has been taken
      shot = screenshot(window, dir, "KELO_SCREENSHOT_DIR",
                        std::string("bars_") + c.matrix + "_" + c.range + ".png");
      if (shot.width != w || shot.rgb.size() != reference.rgb.size()) return false;
      largest = largest_flat_difference(shot, reference, h, &flat);
      return largest <= 2;
    });
    ASSERT_EQ(shot.width, w);
    ASSERT_EQ(shot.rgb.size(), reference.rgb.size());
    EXPECT_GT(flat, w * h / 3) << "the bars are mostly flat";
    EXPECT_LE(largest, 2);
  }
  EXPECT_EQ(test::read_text(dir.file("out")), "Open bars.yuv file as YUV:420 160x120 frames 1\n");
  output_of("xdotool key q");
  EXPECT_EQ(session.kelo().wait_for_exit(10000), 0) << test::read_text(dir.file("err"));
}

// The largest difference between the screenshot's pixels from x0 on and the reference's from
// rx0 on, over `width` columns and `height` rows, leaving out the pixels `skip` names (the
// borders of a side, where the display's chroma interpolation meets another picture).
int largest_difference(const Picture& shot, int x0, const Picture& reference, int rx0, int width,
                       int height, const std::function<bool(int, int)>& skip) {
  int largest = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (skip(x, y)) continue;
      for (int c = 0; c < 3; ++c)
        largest = std::max(largest,
                           std::abs(int(shot.at(x0 + x, y)[c]) - int(reference.at(rx0 + x, y)[c])));
    }
  return largest;
}

// testsrc2 and a blurred encode of it made by ffmpeg, in the split view, side by side, the flicker
// and the hold key: each side as its slot shows alone, the caption naming the side.
TEST(RealWindow, TwoSlotsSplitSideBySideAndFlickering) {
  if (!on_path("Xvfb") || !test::ffmpeg_has_encoder("libx264"))
    GTEST_SKIP() << "Xvfb or ffmpeg with libx264 is not installed";
  constexpr int w = 128, h = 96;
  test::TempDir dir;
  ASSERT_EQ(output_of("cd " + test::shell_quote(dir.path()) +
                      " && ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=128x96:rate=25 "
                      "-frames:v 3 -pix_fmt yuv420p -f rawvideo main.yuv && ffmpeg -loglevel "
                      "error -y -f rawvideo -pix_fmt yuv420p -s 128x96 -i main.yuv -vf boxblur=4 "
                      "-c:v libx264 -crf 35 cmp.mp4 && echo ok"),
            "ok");
  mkdir(dir.file("config").c_str(), 0700);
  mkdir(dir.file("config/kelo").c_str(), 0700);
  test::write_text(dir.file("config/kelo/kelo.mnu"), "key 282 flicker 100\nkey 283 flicker 0\n");
  setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);

  KeloWindow session(dir, "--no-script --compare cmp.mp4 main.yuv 128x96");
  ASSERT_TRUE(session.has_display()) << "Xvfb did not start";
  const std::string window = session.window();
  ASSERT_FALSE(window.empty()) << "no window appeared; kelo said: "
                               << test::read_text(dir.file("err"));
  auto caption = [&] { return output_of("xdotool getwindowname " + window); };
  auto caption_starts = [&](const std::string& start) {
    return wait_until([&] { return caption().rfind(start, 0) == 0; });
  };
  output_of("xdotool mousemove --window " + window + " 10 10");
  ASSERT_TRUE(caption_starts("frame   1, zoom=  1,  10x 10=")) << caption();
  const Picture main = screenshot(window, dir, "KELO_SCREENSHOT_DIR", "main.png");
  output_of("xdotool key 2");
  Picture compare;
  ASSERT_TRUE(wait_until([&] {
    compare = screenshot(window, dir, "KELO_SCREENSHOT_DIR", "compare.png");
    return compare.rgb.size() == main.rgb.size() && compare.rgb != main.rgb;
  }));
  output_of("xdotool key 1");

  // Split: the left half the main picture, the right half the compare picture, a white line.
  output_of("xdotool key w");
  ASSERT_TRUE(caption_starts("[left 1] frame   1, zoom=  1,  10x 10=")) << caption();
  Picture split;
  wait_until([&] {
    split = screenshot(window, dir, "KELO_SCREENSHOT_DIR", "split.png");
    return split.width == w && split.at(64, 50)[0] > 240 && split.at(65, 50)[0] > 240;
  });
  ASSERT_EQ(split.width, w);
  auto near = [](int x, int edge) { return std::abs(x - edge) <= 4; };
  EXPECT_LE(largest_difference(split, 0, main, 0, 64, h, [&](int x, int) { return near(x, 64); }),
            2);
  EXPECT_LE(
      largest_difference(split, 66, compare, 66, w - 66, h, [&](int x, int) { return near(x, 0); }),
      2);
  for (int y : {0, h / 2, h - 1})
    EXPECT_GT(std::min({split.at(64, y)[0], split.at(64, y)[1], split.at(64, y)[2]}), 240);

  // Side by side: both pictures whole, the gap between them dark, the pointer's sample marked in
  // both.
  output_of("xdotool key w key b");
  ASSERT_TRUE(caption_starts("[left 1] frame   1, zoom=  1,  10x 10=")) << caption();
  // sdl12-compat leaves a window that grows where it was centred: it is moved back into view.
  output_of("xdotool windowmove " + window + " 0 0");
  output_of("xdotool mousemove --window " + window + " 10 10");
  Picture pair;
  wait_until([&] {
    pair = screenshot(window, dir, "KELO_SCREENSHOT_DIR", "beside.png");
    return pair.width == 2 * w + 2 && pair.rgb.size() == size_t(2 * w + 2) * h * 3;
  });
  ASSERT_EQ(pair.width, 2 * w + 2);
  auto mark_or_edge = [&](int x, int y) {
    return (std::abs(x - 10) <= 6 && std::abs(y - 10) <= 6) || near(x, w);
  };
  EXPECT_LE(largest_difference(pair, 0, main, 0, w, h, mark_or_edge), 2);
  EXPECT_LE(largest_difference(pair, w + 2, compare, 0, w, h,
                               [&](int x, int y) { return mark_or_edge(x, y) || near(x, 0); }),
            2);
  EXPECT_LT(pair.at(w, h / 2)[1], 20) << "the gap";
  EXPECT_NE(pair.at(6, 10)[1], main.at(6, 10)[1]) << "the mark in the first pane";
  EXPECT_NE(pair.at(w + 2 + 6, 10)[1], compare.at(6, 10)[1]) << "the mark in the second pane";
  output_of("xdotool mousemove --window " + window + " " + std::to_string(w + 2 + 20) + " 30");
  EXPECT_TRUE(caption_starts("[right 2] frame   1, zoom=  1,  20x 30=")) << caption();

  // The hold key shows the other slot while it is down; the flicker alternates the two.
  output_of("xdotool key b");
  ASSERT_TRUE(caption_starts("frame   1, ")) << caption();
  output_of("xdotool mousemove --window " + window + " 10 10");  // keys go where the pointer is
  output_of("xdotool keydown h");
  EXPECT_TRUE(caption_starts("[B 2] frame   1, ")) << caption();
  output_of("xdotool keyup h");
  EXPECT_TRUE(caption_starts("frame   1, ")) << caption();
  output_of("xdotool key F1");
  bool a_seen = false, b_seen = false;
  EXPECT_TRUE(wait_until([&] {
    const std::string now = caption();
    a_seen = a_seen || now.rfind("[A 1] ", 0) == 0;
    b_seen = b_seen || now.rfind("[B 2] ", 0) == 0;
    return a_seen && b_seen;
  }));
  output_of("xdotool key F2");
  EXPECT_TRUE(caption_starts("frame   1, ")) << caption();

  output_of("xdotool key q");
  EXPECT_EQ(session.kelo().wait_for_exit(10000), 0) << test::read_text(dir.file("err"));
}

}  // namespace

// Logs, plots and snapshots through the real binary are replaced whole or not at all: a full
// disk leaves the old files as they were, an end signal at any moment leaves the whole new log
// or the old one (and no temporary file), the window writes its log and plot before it ends on
// a signal, and a standard output that is lost (a closed pipe, a full disk, a closed
// descriptor) fails the run but stops no log.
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

#include "json_reader.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPictureBytes = 16 * 16 * 3 / 2;  // the sequences are 16x16, 4:2:0

enum class StandardOutput { file, full, closed, pipe_read_one_line };

// The real binary in a folder, with every signal at its default, standard input from
// /dev/null, standard error into a file and standard output as chosen.
class Kelo {
 public:
  Kelo(const std::vector<std::string>& args, const std::string& folder,
       StandardOutput output = StandardOutput::file)
      : folder_(folder) {
    int line_pipe[2] = {-1, -1};
    if (output == StandardOutput::pipe_read_one_line && pipe(line_pipe) != 0)
      throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
      dup2(open((folder + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
      if (output == StandardOutput::file)
        dup2(open((folder + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
      else if (output == StandardOutput::full)
        dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
      else if (output == StandardOutput::closed)
        close(STDOUT_FILENO);
      else
        dup2(line_pipe[1], STDOUT_FILENO);
      if (line_pipe[0] >= 0) {
        close(line_pipe[0]);
        close(line_pipe[1]);
      }
      test::exec_kelo_in(folder, args);
    }
    if (line_pipe[0] >= 0) {  // as "| head -1": one line is read, then the reader goes
      close(line_pipe[1]);
      char c = 0;
      while (read(line_pipe[0], &c, 1) == 1 && c != '\n') {
      }
      close(line_pipe[0]);
    }
  }
  ~Kelo() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void send(int signal_number) const { kill(pid_, signal_number); }
  bool running() {
    int status = 0;
    if (!ended_ && waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return !ended_;
  }
  // Waits (at most 30 s) for the end; the exit status, or -1 when it did not exit by itself.
  int wait() {
    for (auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until && running();)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return status_;
  }
  // Waits (at most 10 s) for the text on standard output or error.
  bool printed(const std::string& text) const {
    for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) {
      if (out().find(text) != std::string::npos || err().find(text) != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::string out() const { return test::read_text(folder_ + "/stdout"); }
  std::string err() const { return test::read_text(folder_ + "/stderr"); }

 private:
  std::string folder_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
};

// The frames of a whole CSV log of PSNR and SSIM: the header, then for each frame, in order and
// without a gap, a psnr and an ssim row of three numbers each. -1 when the text is no such log
// (cut in a row, a row missing).
int whole_csv_frames(const std::string& text) {
  if (text.rfind("frame,metric,y,u,v\n", 0) != 0 || text.back() != '\n') return -1;  // "" too
  int frames = 0, expected_frame = -1;
  size_t at = text.find('\n') + 1;
  for (int row = 0; at < text.size(); ++row) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    char* rest = nullptr;
    const long frame = std::strtol(line.c_str(), &rest, 10);
    const std::string metric = row % 2 == 0 ? ",psnr" : ",ssim";
    if (rest == line.c_str() || std::string(rest).rfind(metric, 0) != 0) return -1;
    if (expected_frame < 0) expected_frame = int(frame);
    if (frame != expected_frame) return -1;
    const char* value = rest + metric.size();
    for (int p = 0; p < 3; ++p) {
      if (*value != ',') return -1;
      char* after = nullptr;
      std::strtod(value + 1, &after);
      if (after == value + 1) return -1;
      value = after;
    }
    if (*value != '\0') return -1;
    if (row % 2 == 1) ++frames, ++expected_frame;
    if (at >= text.size() && row % 2 == 0) return -1;  // a frame without its ssim row
  }
  return frames > 0 ? frames : -1;
}

// An SVG picture whose every element is closed in order, ending with </svg>.
bool whole_svg(const std::string& text) {
  if (text.rfind("<?xml", 0) != 0 || text.size() < 7 ||
      text.compare(text.size() - 7, 7, "</svg>\n") != 0)
    return false;
  std::vector<std::string> open;
  for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
    const size_t end = text.find('>', at);
    if (end == std::string::npos) return false;
    const std::string tag = text.substr(at + 1, end - at - 1);
    if (tag[0] == '?' || tag.back() == '/') continue;
    const std::string name = tag.substr(tag[0] == '/' ? 1 : 0, tag.find(' ') - (tag[0] == '/'));
    if (tag[0] != '/') {
      open.push_back(name);
    } else {
      if (open.empty() || open.back() != name) return false;
      open.pop_back();
    }
  }
  return open.empty();
}

bool parses_as_json(const std::string& text) {
  try {
    test::JsonReader(text).read();
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

void write_sequences(const test::TempDir& dir, int pictures) {
  std::vector<uint8_t> main(size_t(kPictureBytes) * pictures), compare(main.size());
  for (size_t i = 0; i < main.size(); ++i) {
    main[i] = uint8_t(60 + i % 7);
    compare[i] = uint8_t(60 + (i * 7919) % 11);
  }
  test::write_file(dir.file("a.yuv"), main);
  test::write_file(dir.file("b.yuv"), compare);
}

// Fills the file system of the folder: a file grows until no byte more fits.
void fill_up(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::vector<char> block(4096, 'x');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  while (write(fd, block.data(), 1) > 0) {
  }
  close(fd);
}

TEST(WholeReports, AFullDiskLeavesTheOldLogPlotAndSnapshotAsTheyWere) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  test::TempDir mount_point;
  const std::string mount =
      "mount -t tmpfs -o size=64k tmpfs " + test::shell_quote(mount_point.path()) + " 2>/dev/null";
  if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "this machine cannot mount a tmpfs";
  test::TempDir dir;
  write_sequences(dir, 20);
  const std::string log = mount_point.file("good.json"), plot = mount_point.file("good.svg"),
                    snapshot = mount_point.file("good.png");
  const auto run = [&](const std::string& main) {
    Kelo kelo({"--batch", "--no-script", "--compare", "b.yuv", "--log", log, "--plot", plot, "-e",
               "snapshot " + snapshot, main, "16x16"},
              dir.path());
    const int status = kelo.wait();
    return std::make_pair(status, kelo.err());
  };
  ASSERT_EQ(run("a.yuv").first, 0);
  const std::string old_log = test::read_text(log), old_plot = test::read_text(plot);
  const std::vector<uint8_t> old_snapshot = test::read_file(snapshot);
  ASSERT_TRUE(parses_as_json(old_log) && whole_svg(old_plot) && old_snapshot.size() > 8);

  fill_up(mount_point.file("filler"));
  test::write_file(dir.file("c.yuv"), std::vector<uint8_t>(kPictureBytes * 20, 200));
  const auto [status, errors] = run("c.yuv");  // other values, other pictures
  const std::string still_log = test::read_text(log), still_plot = test::read_text(plot);
  const std::vector<uint8_t> still_snapshot = test::read_file(snapshot);
  const std::vector<std::string> left = test::hidden_names(mount_point.path());
  unlink(mount_point.file("filler").c_str());
  const auto [status_with_room, errors_with_room] = run("c.yuv");
  const std::string new_log = test::read_text(log);
  const std::string unmount = "umount " + test::shell_quote(mount_point.path());
  EXPECT_EQ(std::system(unmount.c_str()), 0);

  EXPECT_EQ(status, 2);
  for (const std::string& message :
       {"Log " + log + " not written: No space left on device\n",
        "Plot " + plot + " not written: No space left on device\n",
        "Snapshot " + snapshot + " not written: No space left on device\n"})
    EXPECT_NE(errors.find(message), std::string::npos) << errors;
  EXPECT_EQ(still_log, old_log);
  EXPECT_EQ(still_plot, old_plot);
  EXPECT_EQ(still_snapshot, old_snapshot);
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_EQ(status_with_room, 0) << errors_with_room;
  EXPECT_TRUE(parses_as_json(new_log));
  EXPECT_NE(new_log, old_log);
}

// A log, plot or snapshot onto a file made read-only is refused as opening it for writing
// refused it: the rename of a whole new file had replaced such a file all the same. Run as an
// ordinary user (root may write any file), through setpriv when the tests run as root.
TEST(WholeReports, AFileThatMayNotBeWrittenIsKept) {
  test::TempDir dir;
  write_sequences(dir, 2);
  std::string run_as;
  if (geteuid() == 0) {
    if (std::system("setpriv --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no setpriv";
    constexpr uid_t kNobody = 65534;
    for (const char* name : {"", "a.yuv", "b.yuv"})
      ASSERT_EQ(chown((dir.path() + "/" + name).c_str(), kNobody, kNobody), 0);
    run_as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    // A build in a folder only root may enter (a checkout under mktemp -d) is out of the user's
    // reach: there is nobody to run it as.
    const std::string can_run =
        run_as + "env " + test::shell_quote(KELO_BINARY) + " --version >/dev/null 2>&1";
    if (std::system(can_run.c_str()) != 0) GTEST_SKIP() << "the build cannot be run as nobody";
  }
  for (const char* name : {"p.csv", "p.svg", "p.png"}) {
    test::write_text(dir.file(name), "kept\n");
    ASSERT_EQ(chmod(dir.file(name).c_str(), 0444), 0);
  }
  const std::string command = "cd " + test::shell_quote(dir.path()) + " && " + run_as +
                              "env SDL_VIDEODRIVER=dummy " + test::shell_quote(KELO_BINARY) +
                              " --batch --no-script --compare b.yuv --log p.csv --plot p.svg -e "
                              "'snapshot p.png' a.yuv 16x16 >/dev/null 2>err";
  const int raw = std::system(command.c_str());
  const std::string errors = test::read_text(dir.file("err"));
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 2) << errors;
  for (const char* message :
       {"Log p.csv not written: Permission denied\n", "Plot p.svg not written: Permission denied\n",
        "Snapshot p.png not written: Permission denied\n"})
    EXPECT_NE(errors.find(message), std::string::npos) << errors;
  for (const char* name : {"p.csv", "p.svg", "p.png"})
    EXPECT_EQ(test::read_text(dir.file(name)), "kept\n") << name;
  EXPECT_TRUE(test::hidden_names(dir.path()).empty());
}

// Other spellings of an open descriptor's name are written into the descriptor as
// /proc/self/fd/1 is: a rename over the file standard output leads to had replaced it, and every
// line printed after went to the file no name held any more.
TEST(WholeReports, EverySpellingOfADescriptorNameIsWrittenIntoIt) {
  test::TempDir dir;
  write_sequences(dir, 2);
  ASSERT_EQ(symlink("/proc/self/fd", dir.file("fds").c_str()), 0);
  std::string up;  // from the folder to the root
  for (char c : dir.path())
    if (c == '/') up += "../";
  const std::vector<std::string> names = {"//proc/self/fd/1", "/dev/../proc/self/fd/1",
                                          up + "proc/self/fd/1", "fds/1"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Kelo kelo({"--batch", "--no-script", "-e", "snapshot " + name, "a.yuv", "16x16"}, dir.path());
    EXPECT_EQ(kelo.wait(), 0) << kelo.err();
    const std::string out = kelo.out();
    EXPECT_NE(out.find("\x89PNG"), std::string::npos);
    EXPECT_NE(out.find("Snapshot of frame 1 written to " + name), std::string::npos);
    EXPECT_TRUE(test::hidden_names(dir.path()).empty());
  }
}

// A batch run of many small frames, so that measuring and writing the log take a while: signals
// at moments spread over it and the moment the log begins to be written (the old writer had
// emptied the file then), one or two at once, each leaving the old log or a whole new one.
TEST(WholeReports, AnEndSignalLeavesTheWholeNewLogOrTheOldOne) {
  test::TempDir dir;
  constexpr int kFrames = 40000;
  write_sequences(dir, kFrames);
  const std::vector<std::string> args = {"--batch", "--no-script", "--compare", "b.yuv", "--log",
                                         "p.csv",   "--plot",      "p.svg",     "a.yuv", "16x16"};
  // The moments count from the opening line, printed once the signals are kelo's: a signal
  // before it (a slow start under load) would end the process before it can write anything.
  const std::string ready = "Open a.yuv";
  Kelo undisturbed(args, dir.path());
  ASSERT_TRUE(undisturbed.printed(ready)) << undisturbed.err();
  const auto opened = Clock::now();
  ASSERT_EQ(undisturbed.wait(), 0) << undisturbed.err();
  const double run_seconds = std::chrono::duration<double>(Clock::now() - opened).count();
  ASSERT_EQ(whole_csv_frames(test::read_text(dir.file("p.csv"))), kFrames);

  struct Case {
    int signal_number;
    const char* message;
    bool twice;
  };
  const Case cases[] = {{SIGINT, "interrupted (SIGINT)", false},
                        {SIGTERM, "terminated (SIGTERM)", false},
                        {SIGHUP, "hang-up (SIGHUP)", false},
                        {SIGTERM, "terminated (SIGTERM)", true}};
  constexpr int kMoments = 5;  // and the last: when the log is begun
  const std::string old_log = "the old log\n";
  const auto log_begun = [&] {
    struct stat info;
    return stat(dir.file("p.csv").c_str(), &info) != 0 || size_t(info.st_size) != old_log.size() ||
           !test::hidden_names(dir.path()).empty();
  };
  for (int moment = 0; moment <= kMoments; ++moment)
    for (const Case& c : cases) {
      const double delay = run_seconds * (0.15 + 0.8 * moment / (kMoments - 1));
      SCOPED_TRACE(
          "signal " + std::to_string(c.signal_number) + (c.twice ? " twice" : "") +
          (moment == kMoments ? " as the log is begun" : " after " + std::to_string(delay) + " s"));
      test::write_text(dir.file("p.csv"), old_log);
      test::write_text(dir.file("p.svg"), "the old plot\n");
      Kelo kelo(args, dir.path());
      ASSERT_TRUE(kelo.printed(ready)) << kelo.err();
      if (moment < kMoments)
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      else
        while (kelo.running() && !log_begun()) {
        }
      kelo.send(c.signal_number);
      if (c.twice) kelo.send(c.signal_number);
      const int status = kelo.wait();
      const std::string log = test::read_text(dir.file("p.csv"));
      const std::string plot = test::read_text(dir.file("p.svg"));
      if (status == 0) {  // the run was over first
        EXPECT_EQ(whole_csv_frames(log), kFrames);
        continue;
      }
      EXPECT_EQ(status, 128 + c.signal_number);
      EXPECT_NE(kelo.err().find(std::string("kelo ends: ") + c.message + "\n"), std::string::npos)
          << kelo.err();
      EXPECT_TRUE(log == old_log || whole_csv_frames(log) > 0) << log.substr(0, 200);
      EXPECT_TRUE(plot == "the old plot\n" || whole_svg(plot)) << plot.substr(0, 200);
      EXPECT_TRUE(test::hidden_names(dir.path()).empty());
      if (whole_csv_frames(log) != kFrames) {
        EXPECT_EQ(kelo.out().find("Summary"), std::string::npos) << "a cut run has no summary";
      }
    }
}

// A signal while a program of the commands runs, before the pass: the run ends with the
// signal's status and nothing measured replaces the old log and plot (it had written an empty
// log over them and blamed the main sequence for having no picture).
TEST(WholeReports, ASignalBeforeThePassLeavesTheOldLogAndPlot) {
  test::TempDir dir;
  write_sequences(dir, 4);
  for (int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(signal_number));
    test::write_text(dir.file("p.csv"), "the old log\n");
    test::write_text(dir.file("p.svg"), "the old plot\n");
    std::remove(dir.file("started").c_str());
    Kelo kelo({"--batch", "--no-script", "--compare", "b.yuv", "--log", "p.csv", "--plot", "p.svg",
               "-e", "? touch started && sleep 20", "a.yuv", "16x16"},
              dir.path());
    struct stat info;
    while (kelo.running() && stat(dir.file("started").c_str(), &info) != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kelo.send(signal_number);
    EXPECT_EQ(kelo.wait(), 128 + signal_number) << kelo.err();
    EXPECT_EQ(test::read_text(dir.file("p.csv")), "the old log\n");
    EXPECT_EQ(test::read_text(dir.file("p.svg")), "the old plot\n");
    EXPECT_EQ(kelo.err().find("No frame could be compared"), std::string::npos) << kelo.err();
    EXPECT_EQ(kelo.out().find("Summary"), std::string::npos) << kelo.out();
  }
}

// In the window the open log and plot are written before kelo ends on a signal: waiting for
// events and during playback. A program that does not end on the signal holds the control
// thread: kelo still ends within seconds, and leaves the old log as it was.
TEST(WholeReports, TheWindowWritesItsLogAndPlotBeforeItEndsOnASignal) {
  struct Case {
    const char* state;
    const char* script;
    const char* ready;  // printed once the state is reached
    int signal_number;
    int least_frames;  // 0: the old log stays
  };
  const Case cases[] = {
      {"waiting for events", "steps 5 ; ? echo ready", "ready\n", SIGINT, 6},
      {"playback", "metric 1 2 ; rate 50 ; play", "PSNR 3 ", SIGTERM, 3},
      {"a program that ignores it", "? exec sh ignore.sh", "ready\n", SIGHUP, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    test::TempDir dir;
    write_sequences(dir, 2000);
    test::write_text(dir.file("a.yuv.cfg"), std::string(c.script) + "\n");
    test::write_text(dir.file("v.csv"), "the old log\n");
    test::write_text(dir.file("ignore.sh"), "trap '' HUP\necho ready\nsleep 6\n");
    Kelo kelo({"--compare", "b.yuv", "--log", "v.csv", "--plot", "v.svg", "a.yuv", "16x16"},
              dir.path());
    ASSERT_TRUE(kelo.printed(c.ready));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto sent = Clock::now();
    kelo.send(c.signal_number);
    EXPECT_EQ(kelo.wait(), 128 + c.signal_number);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - sent).count(), 5.0);
    const std::string log = test::read_text(dir.file("v.csv"));
    if (c.least_frames == 0) {
      EXPECT_EQ(log, "the old log\n");
    } else {
      EXPECT_GE(whole_csv_frames(log), c.least_frames) << log;
      EXPECT_TRUE(whole_svg(test::read_text(dir.file("v.svg"))));
    }
    const std::string errors = kelo.err();
    EXPECT_NE(errors.find("kelo ends: "), std::string::npos) << errors;
    EXPECT_EQ(errors.find("kelo ends: "), errors.rfind("kelo ends: ")) << "said once";
    EXPECT_TRUE(test::hidden_names(dir.path()).empty());
  }
}

// The logs are written whatever became of standard output, and the run fails with the reason.
TEST(WholeReports, ALostStandardOutputFailsTheRunButTheLogsAreWritten) {
  struct Case {
    StandardOutput output;
    const char* reason;
  };
  const Case cases[] = {{StandardOutput::pipe_read_one_line, "Broken pipe"},
                        {StandardOutput::full, "No space left on device"},
                        {StandardOutput::closed, "Bad file descriptor"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    test::TempDir dir;
    write_sequences(dir, 300);
    Kelo batch({"--batch", "--no-script", "--compare", "b.yuv", "--log", "p.json", "--plot",
                "p.svg", "a.yuv", "16x16"},
               dir.path(), c.output);
    EXPECT_EQ(batch.wait(), 2);
    EXPECT_NE(batch.err().find(std::string("Summary not written: ") + c.reason + "\n"),
              std::string::npos)
        << batch.err();
    EXPECT_TRUE(parses_as_json(test::read_text(dir.file("p.json"))));
    EXPECT_TRUE(whole_svg(test::read_text(dir.file("p.svg"))));

    // The window: what it prints is lost, the log is written, the end is no success. The help
    // comes once the reader of a pipe has surely gone.
    test::write_text(dir.file("a.yuv.cfg"), "steps 3 ; ? sleep 0.3 ; help ; quit\n");
    Kelo window({"--compare", "b.yuv", "--log", "v.csv", "a.yuv", "16x16"}, dir.path(), c.output);
    EXPECT_EQ(window.wait(), 2);
    EXPECT_NE(window.err().find("Standard output failed: lines printed there were lost\n"),
              std::string::npos)
        << window.err();
    EXPECT_EQ(whole_csv_frames(test::read_text(dir.file("v.csv"))), 4);
  }
}

// The programs of "?" lines get SIGPIPE at its default again, so that "yes | head" ends.
TEST(WholeReports, ProgramsStartWithTheSigpipeKeloGot) {
  test::TempDir dir;
  write_sequences(dir, 2);
  Kelo kelo({"--batch", "--no-script", "-e", "? grep SigIgn /proc/self/status > ignored.txt",
             "a.yuv", "16x16"},
            dir.path());
  ASSERT_EQ(kelo.wait(), 0) << kelo.err();
  const std::string line = test::read_text(dir.file("ignored.txt"));
  ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
  const unsigned long long ignored = std::strtoull(line.c_str() + 7, nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
}

}  // namespace

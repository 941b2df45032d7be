// Every file kelo writes is checked against the files it reads and against the other outputs of
// the run: through the real binary, each refusal with its message and status and the files
// byte for byte, the re-writes of one output that stay allowed, and the name comparison itself.
#include "model/output_claims.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "analysis/metric_registry.h"
#include "control/event_loop.h"
#include "control/interpreter.h"
#include "control/metric_logging.h"
#include "test_support.h"

namespace {

constexpr int kWidth = 64, kHeight = 32, kPictures = 3;
constexpr int kSeconds = 20;

uint8_t main_sample(int plane, int x, int y, int picture) {
  return uint8_t(plane * 60 + picture * 9 + x + y);
}
uint8_t compare_sample(int plane, int x, int y, int picture) {
  return uint8_t(main_sample(plane, x, y, picture) + (x % 3));
}

// What a file must hold after the run: it is absent, or it begins with the text given
// ("=main.yuv": with the first picture of the main sequence, as a save of slot 1 writes it).
struct Holds {
  std::string name;
  std::string beginning;  // empty: the file does not exist
};

struct Case {
  const char* label;
  std::vector<std::string> options;  // before the main sequence and its size
  int status;
  std::string message;  // on standard error; empty when nothing is refused
  std::vector<std::pair<std::string, std::string>> links = {};  // name, target
  std::string script = "";                                      // run.cfg, when given
  std::vector<Holds> holds = {};
};

const std::string kLogHeader = "frame,metric,y,u,v\n";
const std::string kPng = "\x89PNG";
const std::string kSvg = "<?xml";

class OutputSafety : public ::testing::Test {
 protected:
  // Runs the case in a folder of its own; the files the viewer reads must keep every byte.
  void check(const Case& c) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    test::write_file(dir.file("main.yuv"), sequence(main_sample));
    test::write_file(dir.file("cmp.yuv"), sequence(compare_sample));
    test::write_text(dir.file("notes.txt"), "head\n*body\n");
    if (!c.script.empty()) test::write_text(dir.file("run.cfg"), c.script);
    for (const auto& [name, target] : c.links)
      ASSERT_EQ(symlink(target.c_str(), dir.file(name).c_str()), 0) << name;
    const std::vector<std::string> read_files = {"main.yuv", "cmp.yuv", "notes.txt", "run.cfg"};
    std::vector<std::vector<uint8_t>> before;
    for (const std::string& name : read_files) before.push_back(read_if_any(dir.file(name)));

    std::vector<std::string> args = {"--batch", "--no-script"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"main.yuv", std::to_string(kWidth) + "x" + std::to_string(kHeight)});
    const test::CommandResult r = test::run_kelo(args, "", dir.path(), kSeconds);

    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.message.empty()) {
      EXPECT_EQ(r.err.find("refused"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("not written"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    for (size_t i = 0; i < read_files.size(); ++i)
      EXPECT_EQ(read_if_any(dir.file(read_files[i])), before[i]) << read_files[i];
    for (const Holds& holds : c.holds) {
      const std::string expected =
          holds.beginning == "=main.yuv" ? first_picture(dir) : holds.beginning;
      if (expected.empty()) {
        EXPECT_NE(access(dir.file(holds.name).c_str(), F_OK), 0) << holds.name << " exists";
        continue;
      }
      const std::vector<uint8_t> bytes = read_if_any(dir.file(holds.name));
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()).substr(0, expected.size()), expected)
          << holds.name;
    }
  }

  static std::vector<uint8_t> sequence(uint8_t (*sample)(int, int, int, int)) {
    return test::planar_sequence(kWidth, kHeight, kWidth / 2, kHeight / 2, sample, kPictures);
  }
  static std::vector<uint8_t> read_if_any(const std::string& path) {
    return access(path.c_str(), F_OK) == 0 ? test::read_file(path) : std::vector<uint8_t>{};
  }
  static std::string first_picture(const test::TempDir& dir) {
    const std::vector<uint8_t> bytes = test::read_file(dir.file("main.yuv"));
    return std::string(bytes.begin(), bytes.begin() + kWidth * kHeight * 3 / 2);
  }
};

// snapshot wrote a PNG over the open sequences and the running script with status 0; a save, a
// log command or a plot replaced the files of --log and --plot, and --log and --plot through a
// link were one file.
TEST_F(OutputSafety, AnOutputOntoAReadFileOrAnotherOutputIsRefusedAndNothingIsLost) {
  const Case cases[] = {
      {"snapshot onto the main sequence",
       {"-e", "snapshot main.yuv"},
       2,
       "Command snapshot refused: main.yuv is the open main sequence; nothing is written to it\n"},
      {"snapshot through a link onto the compare sequence",
       {"--compare", "cmp.yuv", "-e", "snapshot shot.png"},
       2,
       "Command snapshot refused: shot.png is the open compare sequence; nothing is written to "
       "it\n",
       {{"shot.png", "cmp.yuv"}}},
      {"snapshot onto the running script",
       {"-e", "cfg run.cfg"},
       2,
       "Command snapshot refused: run.cfg is the open running script; nothing is written to it\n",
       {},
       "snapshot run.cfg\n"},
      {"snapshot onto the info file",
       {"-e", "info notes.txt ; snapshot notes.txt"},
       2,
       "Command snapshot refused: notes.txt is the open info file; nothing is written to it\n"},
      {"snapshot through a link onto the save output",
       {"--compare", "cmp.yuv", "-e", "save 1 saved.yuv ; snapshot shot.png"},
       2,
       "Command snapshot refused: shot.png is already written by the save output; nothing is "
       "written to it\n",
       {{"shot.png", "saved.yuv"}},
       "",
       {{"saved.yuv", "=main.yuv"}}},
      {"save onto the file of --log",
       {"--compare", "cmp.yuv", "--log", "out.csv", "-e", "save 1 out.csv"},
       2,
       "Command save refused: out.csv is already written by the log of --log; nothing is saved "
       "to it\n",
       {},
       "",
       {{"out.csv", kLogHeader + "1,psnr,"}}},
      {"log onto the save output",
       {"--compare", "cmp.yuv", "-e", "save 1 saved.csv ; log saved.csv"},
       2,
       "Command log refused: saved.csv is already written by the save output; nothing is "
       "written to it\n",
       {},
       "",
       {{"saved.csv", "=main.yuv"}}},
      {"log onto the file of --log",
       {"--compare", "cmp.yuv", "--log", "o2.csv", "-e", "log o2.csv mse"},
       2,
       "Command log refused: o2.csv is already written by the log of --log; nothing is written "
       "to it\n",
       {},
       "",
       {{"o2.csv", kLogHeader + "1,psnr,"}}},
      {"plot onto the open log",
       {"--compare", "cmp.yuv", "-e", "log l.csv mse ; plot l.csv"},
       2,
       "Plot l.csv not written: it is already written by the log\n",
       {},
       "",
       {{"l.csv", kLogHeader + "1,mse,"}}},
      {"plot onto the file of --plot",
       {"--compare", "cmp.yuv", "--plot", "p.svg", "-e", "log l.csv ; plot p.svg"},
       2,
       "Plot p.svg not written: it is already written by the plot of --plot\n",
       {},
       "",
       {{"p.svg", kSvg}, {"l.csv", kLogHeader}}},
      {"--plot through a link onto --log: refused before anything is measured",
       {"--compare", "cmp.yuv", "--log", "l.csv", "--plot", "p.svg"},
       2,
       "Log l.csv not written: it is already written by the plot of --plot\n",
       {{"p.svg", "l.csv"}},
       "",
       {{"l.csv", ""}}},
  };
  for (const Case& c : cases) check(c);
}

// The window checks --log and --plot too, before its event loop: nothing waits for a key.
TEST(OutputSafetyInTheWindow, OptionsOntoAReadFileEndKeloWithStatusTwo) {
  test::TempDir dir;
  test::write_file(dir.file("a.csv"), test::planar_sequence(kWidth, kHeight, kWidth / 2,
                                                            kHeight / 2, main_sample, kPictures));
  const std::vector<uint8_t> before = test::read_file(dir.file("a.csv"));
  const test::CommandResult r =
      test::run_kelo({"--no-script", "--log", "a.csv", "a.csv",
                      std::to_string(kWidth) + "x" + std::to_string(kHeight)},
                     "", dir.path(), kSeconds);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Log a.csv not written: it is the main sequence\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(test::read_file(dir.file("a.csv")), before);
}

// What one output writes again onto its own name, and a name a finished log has left.
TEST_F(OutputSafety, AnOutputWritingItsOwnNameAgainIsNoConflict) {
  const Case cases[] = {
      {"a log ended and started again onto its name",
       {"--compare", "cmp.yuv", "-e", "log a.csv mse ; log ; log a.csv psnr"},
       0,
       "",
       {},
       "",
       {{"a.csv", kLogHeader + "1,psnr,"}}},
      {"a log started onto the name of the log it ends",
       {"--compare", "cmp.yuv", "-e", "log a.csv mse ; log a.csv psnr"},
       0,
       "",
       {},
       "",
       {{"a.csv", kLogHeader + "1,psnr,"}}},
      {"the plot of the open log written twice",
       {"--compare", "cmp.yuv", "-e", "log l.csv ; plot p.svg ; plot p.svg"},
       0,
       "",
       {},
       "",
       {{"p.svg", kSvg}, {"l.csv", kLogHeader}}},
      {"a save reopened onto its save output",
       {"--compare", "cmp.yuv", "-e", "save 1 s.yuv ; save 1 s.yuv"},
       0,
       "",
       {},
       "",
       {{"s.yuv", "=main.yuv"}}},
      {"a second snapshot onto the same name",
       {"-e", "snapshot x.png ; snapshot x.png"},
       0,
       "",
       {},
       "",
       {{"x.png", kPng}}},
      {"a save onto the file of a log that has been written",
       {"--compare", "cmp.yuv", "-e", "log a.csv ; log ; save 1 a.csv"},
       0,
       "",
       {},
       "",
       {{"a.csv", "=main.yuv"}}},
  };
  for (const Case& c : cases) check(c);
}

// In the window the log of --log and --plot is the open log: the log command ends it and may
// start again onto its name, the plot command writes its plot early; other outputs stay off
// both names until it ends.
class WindowLog : public test::ViewerFixture {
 protected:
  WindowLog() {
    test::write_file(dir.file("a.yuv"), test::planar_sequence(16, 16, 8, 8, main_sample, 2));
    EXPECT_EQ(open(dir.file("a.yuv"), 16, 16, 420), 0);
  }
  std::string run(const std::string& commands) {
    test::CapturedOutput captured;
    run_command_text(vs, commands);
    return captured.out() + captured.err();
  }
};

TEST_F(WindowLog, TheOptionsLogIsOneOutputWithTheLogAndPlotCommands) {
  const std::string log = dir.file("o.csv"), plot = dir.file("o.svg");
  start_metric_log(vs, {extractor_named("psnr")}, log, plot);
  ASSERT_TRUE(claim_option_outputs(vs, vs.comparison.metric_log, log, plot));
  EXPECT_EQ(run("plot " + plot), "");
  EXPECT_EQ(run("save 1 " + log),
            "Command save refused: " + log +
                " is already written by the log of --log; nothing is saved to it\n");
  EXPECT_EQ(run("log " + log + " mse"), "");
  EXPECT_EQ(run("snapshot " + plot).rfind("Snapshot of frame 1 written to " + plot, 0), 0u)
      << "the log of --plot has ended and been written";
  EXPECT_EQ(run("save 1 " + log), "Command save refused: " + log +
                                      " is already written by the log; nothing is saved to it\n");
  EXPECT_TRUE(end_metric_log(vs));
  EXPECT_TRUE(vs.run.output_claims.empty());
}

// An entry of the menu file runs from the open file: none of its outputs may replace it.
TEST_F(WindowLog, AMenuEntryCannotWriteOntoTheMenuFile) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = config != nullptr ? config : "";
  ASSERT_EQ(setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1), 0);
  const std::string menu = dir.file("kelo/kelo.mnu");
  ASSERT_EQ(system(("mkdir -p " + test::shell_quote(dir.file("kelo"))).c_str()), 0);
  const std::string text = "key 112 snapshot " + menu + "\n";
  test::write_text(menu, text);
  std::string output;
  {
    test::CapturedOutput captured;
    run_menu_entry(vs, 112);
    output = captured.out() + captured.err();
  }
  if (config != nullptr)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(output, "Command snapshot refused: " + menu +
                        " is the open running script; nothing is written to it\n");
  EXPECT_EQ(test::read_text(menu), text);
}

// Two names reach one file by path (links in the folder or the last part, also onto a file not
// yet made) or by inode (hard links); a device is shared by nothing.
TEST(OutputNames, TwoNamesAreOneFileByResolvedPathOrByInode) {
  test::TempDir dir;
  const std::string d = dir.path();
  test::write_text(dir.file("file"), "x");
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(link(dir.file("file").c_str(), dir.file("hard").c_str()), 0);
  ASSERT_EQ(symlink("file", dir.file("to_file").c_str()), 0);
  ASSERT_EQ(symlink("to_file", dir.file("to_link").c_str()), 0);
  ASSERT_EQ(symlink("sub/later", dir.file("dangling").c_str()), 0);
  ASSERT_EQ(symlink("sub", dir.file("folder_link").c_str()), 0);
  ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
  const struct {
    std::string a, b;
    bool shared;
  } cases[] = {
      {d + "/file", d + "/./sub/../file", true},
      {d + "/file", d + "/hard", true},
      {d + "/file", d + "/to_link", true},
      {d + "/dangling", d + "/sub/later", true},
      {d + "/folder_link/later", d + "/sub/later", true},
      {d + "/sub/later", d + "/sub/other", false},
      {d + "/file", d + "/sub/file", false},
      {d + "/loop", d + "/loop", true},
      {"/dev/null", "/dev/null", false},
      {d + "/no/such/folder", d + "/no/such/folder", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names_share_output_file(c.a, c.b), c.shared) << c.a << " " << c.b;
    EXPECT_EQ(names_share_output_file(c.b, c.a), c.shared) << c.b << " " << c.a;
  }
  EXPECT_EQ(resolved_output_path(d + "/dangling"), resolved_output_path(d + "/sub") + "/later");
}

}  // namespace

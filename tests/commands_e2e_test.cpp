// The command language through the real binary: the help texts, the start-up prompt, the
// start-up script, the messages and their streams, cfg, quit and a headless batch run.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

using test::CommandResult;
using test::run_kelo;

const char* const kHelp =
    "Usage: kelo filename [<widht>x<heigh> [format]]\n"
    "Keys:\n"
    "space - play\n"
    "ctrl-space - play up to new diff\n"
    "right - next frame\n"
    "left,bs - frame back\n"
    "home - reset to begin\n"
    "r - reload & update the frame\n"
    "insert - shift on right one frame\n"
    "delete - shift on leftt one frame\n"
    "up - zoom in\n"
    "down - zoom out\n"
    "f - fullscreen\n"
    "tab,ctrl-tab - another caption type\n"
    "g - grid on\\off\n"
    "y,u,v - view color plane\n"
    "a - view all planes\n"
    "number - view compare\n"
    "= - another compare mode\n"
    "z - zero differance & average\n"
    "s - save current frame on this plane\n"
    "x - execute cfg\n"
    "e,ctr-e,shift-e - execute external program and cfg script\n"
    "F10 - call menu\n"
    "q - quit\n"
    "c,esc - command mode -> switch to console\n"
    "\n"
    "Commands: (; - next command, ' - comment, ! - reload)\n"
    "grid <size x>x<size y> [<type>]\n"
    "cfg <config file>\n"
    "reopen [<size x>x<size y> [<format>]]\n"
    "open <file name> <size x>x<size y> [<format [-]420,422;400,411,444>]\n"
    "interlace <input frame/top/bottom> <output frame/top/bottom>\n"
    "caption <type>\n"
    "go <number of frame>\n"
    "play [<up to diff> [<last frame>]]\n"
    "steps <number> [<message>]\n"
    "zoom <scale>\n"
    "view <plane> [<bitmask surfaces>]\n"
    "rate <framerate>\n"
    "cmp <compare file name>\n"
    "mode <mode of comparision>\n"
    "metric <type> [<print 0/1/2> [<visible balance>[<window x0> [<y0> [<x1 [<y1>]]]]]]\n"
    "shifts <window> [<shift>...]\n"
    "info <file>\n"
    "zero\n"
    "filter <type>\n"
    "params [<integer>...]\n"
    "fparams [<float>...]\n"
    "new <plane>\n"
    "save <num plane> [<name of file>]\n"
    "extern[_ctrl][_shift] <config file> <program args>\n"
    "? <execute program args>\n"
    "help - this help\n"
    "quit - exit\n";

const char* const kEndOfInput = "\nEnd of input and no sequence open: kelo ends.\n";

constexpr int kWidth = 128, kHeight = 32, kPictures = 4;
constexpr size_t kPictureBytes = size_t(kWidth) * kHeight * 3 / 2;

uint8_t main_sample(int plane, int x, int y, int picture) {
  return uint8_t(plane * 40 + picture * 20 + x + y);
}
uint8_t compare_sample(int plane, int x, int y, int picture) {  // every sample one more
  return uint8_t(main_sample(plane, x, y, picture) + 1);
}

// A folder with a main and a compare sequence of four 128x32 4:2:0 pictures.
class Commands : public ::testing::Test {
 protected:
  Commands() {
    write_sequence("a.yuv", main_sample);
    write_sequence("b.yuv", compare_sample);
  }
  void write_sequence(const std::string& name, uint8_t (*sample)(int, int, int, int)) {
    test::write_file(dir.file(name), test::planar_sequence(kWidth, kHeight, kWidth / 2, kHeight / 2,
                                                           sample, kPictures));
  }
  CommandResult kelo(const std::vector<std::string>& args, const std::string& input = "") {
    return run_kelo(args, input, dir.path(), 30);
  }
  static std::string opening_line(const std::string& name) {
    return "Open " + name + " file as YUV:420 128x32 frames 4\n";
  }
  test::TempDir dir;
};

TEST_F(Commands, HelpTextsAreExactAndQuitEndsWithStatusZero) {
  const CommandResult result = kelo({}, "help\nquit\n");
  EXPECT_EQ(result.out, std::string(kHelp) + "kelo>" + kHelp + "kelo>");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

// "foo bar" is two runs: the second prompt's run reads bar at once.
TEST_F(Commands, ThePromptReadsOnWhereTheLastRunStopped) {
  // Empty lines are passed over; "zoom 2 x" consumes the x and leaves the y for the next run.
  const CommandResult result = kelo({}, "foo bar\n\n  \nzoom 2 x y\n");
  EXPECT_EQ(result.out, std::string(kHelp) +
                            "kelo>Command foo is not existing\n"
                            "kelo>Command bar is not existing\n"
                            "kelo>kelo>Command y is not existing\n"
                            "kelo>" +
                            kEndOfInput);
  EXPECT_EQ(result.status, 1);
}

TEST_F(Commands, AtThePromptBeforeASequenceFieldsAreStoredAndFrameCommandsRefused) {
  const CommandResult result =
      kelo({}, "grid 8x8 1 ; zoom 3 ; metric 1 2\ngo 5\nopen a.yuv 128x32 ; quit\n");
  EXPECT_EQ(result.out, std::string(kHelp) + "kelo>kelo>" +
                            "Command go needs an open sequence: open one first\n" + "kelo>" +
                            opening_line("a.yuv"));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

TEST_F(Commands, MessagesGoToTheirStreams) {
  test::write_text(dir.file("a.yuv.cfg"), "cfg fails.cfg ; cfg nope.cfg unknown.cfg ; quit\n");
  test::write_text(dir.file("fails.cfg"), "cmp nope.yuv ; caption 1\n");
  test::write_text(dir.file("unknown.cfg"), "zoo\n");
  const CommandResult result = kelo({"a.yuv", "128x32", "420"});
  EXPECT_EQ(result.out, opening_line("a.yuv") + "Command zoo is not existing\n");
  EXPECT_EQ(result.err,
            "Error opening nope.yuv\n"
            "No such file or directory\n"
            "incorrect config file nope.cfg, enter correct file name\n");
  EXPECT_EQ(result.status, 0);
}

// The sequence's own script wins over kelo.cfg; without a sequence path kelo.cfg runs after the
// help texts.
TEST_F(Commands, TheStartUpScriptIsTheSequencesOwnOrKeloCfg) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> scripts;  // each runs "? echo <its name> ; quit"
    const char* ran;
  };
  const Case cases[] = {
      {{"a.yuv", "128x32"}, {"a.yuv.cfg", "kelo.cfg"}, "a.yuv.cfg"},
      {{"a.yuv", "128x32"}, {"kelo.cfg"}, "kelo.cfg"},
      {{"clips/c.yuv", "128x32"}, {"clips/c.yuv.cfg", "kelo.cfg"}, "clips/c.yuv.cfg"},
      {{"missing.yuv"}, {"missing.yuv.cfg", "kelo.cfg"}, "missing.yuv.cfg"},
      {{}, {"kelo.cfg"}, "kelo.cfg"},
  };
  ASSERT_EQ(std::system(("mkdir -p " + test::shell_quote(dir.file("clips"))).c_str()), 0);
  write_sequence("clips/c.yuv", main_sample);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ran);
    for (const std::string& script : c.scripts)
      test::write_text(dir.file(script), "? echo ran " + script + " ; quit\n");
    const CommandResult result = kelo(c.args);
    const std::string ran = std::string("ran ") + c.ran + "\n";
    ASSERT_GE(result.out.size(), ran.size());
    EXPECT_EQ(result.out.substr(result.out.size() - ran.size()), ran);
    EXPECT_EQ(result.status, 0);
    for (const std::string& script : c.scripts) std::remove(dir.file(script).c_str());
  }
}

TEST_F(Commands, CfgAsksForTheNameAgainOnTheConsole) {
  test::write_text(dir.file("good.cfg"), "? echo good ; quit\n");
  CommandResult result = kelo({}, "cfg nope.cfg\nalso-nope.cfg good.cfg\n");
  EXPECT_EQ(result.err,
            "incorrect config file nope.cfg, enter correct file name\n"
            "incorrect config file also-nope.cfg, enter correct file name\n");
  EXPECT_EQ(result.out, std::string(kHelp) + "kelo>good\n");
  EXPECT_EQ(result.status, 0);

  // At the end of standard input the asking stops, and so does the start-up prompt.
  result = kelo({}, "cfg nope.cfg\n");
  EXPECT_EQ(result.err, "incorrect config file nope.cfg, enter correct file name\n");
  EXPECT_EQ(result.out, std::string(kHelp) + "kelo>" + kEndOfInput);
  EXPECT_EQ(result.status, 1);
}

// quit ends the process at once; what the save output buffered still reaches the disk.
TEST_F(Commands, QuitInAScriptEndsAtOnceAndKeepsTheSaveOutput) {
  test::write_text(dir.file("a.yuv.cfg"), "save 1 out.yuv ; reopen_unclose ; quit ; foo\n");
  const CommandResult result = kelo({"a.yuv", "128x32", "420"});
  EXPECT_EQ(result.out, opening_line("a.yuv") + opening_line("a.yuv"));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  const std::vector<uint8_t> saved = test::read_file(dir.file("out.yuv"));
  const std::vector<uint8_t> first =
      test::planar_picture(kWidth, kHeight, kWidth / 2, kHeight / 2, main_sample, 0);
  EXPECT_EQ(saved, first);
}

// A comparison driven by the sequence's script with no display at all: what users run in
// scripts and CI.
TEST_F(Commands, AHeadlessBatchRunEndsWithStatusZero) {
  test::write_text(dir.file("a.yuv.cfg"), "cmp b.yuv ; metric 1 2 ; steps -1 ; quit\n");
  const CommandResult result = kelo({"a.yuv", "128x32", "420"});
  EXPECT_EQ(result.out.rfind(opening_line("a.yuv"), 0), 0u) << result.out;
  EXPECT_EQ(result.status, 0);
}

// Needs the stepping (steps) and the comparison stage: enabled once both are on main.
TEST_F(Commands, AHeadlessBatchRunPrintsTheMetricOfEveryFrame) {
  test::write_text(dir.file("a.yuv.cfg"), "cmp b.yuv ; metric 1 2 ; steps -1 ; quit\n");
  const CommandResult result = kelo({"a.yuv", "128x32", "420"});
  // The opening read frame 1 before the comparison was attached; steps reads the others.
  EXPECT_EQ(result.out,
            opening_line("a.yuv") + "Y diff in 2 frame\nU diff in 2 frame\nV diff in 2 frame\n");
  EXPECT_EQ(result.err,
            "PSNR 2 Y:48.1308 U:48.1308 V:48.1308 AVG 1 Y:48.1308 U:48.1308 V:48.1308\n"
            "PSNR 3 Y:48.1308 U:48.1308 V:48.1308 AVG 2 Y:48.1308 U:48.1308 V:48.1308\n"
            "PSNR 4 Y:48.1308 U:48.1308 V:48.1308 AVG 3 Y:48.1308 U:48.1308 V:48.1308\n");
  EXPECT_EQ(result.status, 0);
}

}  // namespace

// Warnings that the numbers of a batch run may not be what they seem, through the real binary:
// each cause prints its one warning; without --strict the run keeps its status, with --strict
// it ends with status 2 and says why. Files changed under the run are among the causes, and a
// Y4M file rewritten while open is measured from its new pictures, not a stale index.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using test::CommandResult;

constexpr int kSide = 16, kPictures = 5;
constexpr size_t kPictureBytes = kSide * kSide * 3 / 2;
constexpr int kSeconds = 20;

uint8_t sample(int plane, int x, int y, int picture) {
  return uint8_t(plane * 50 + picture * 30 + x + y);
}

class Strict : public ::testing::Test {
 protected:
  Strict() {
    raw("a.yuv", kPictures);
    raw("b.yuv", kPictures);
    raw("b3.yuv", 3);
    std::vector<uint8_t> rest = pictures(kPictures);
    rest.resize(rest.size() + 100, 9);
    test::write_file(dir.file("rest.yuv"), rest);
    y4m("a.y4m", kPictures, "FRAME\n");
    // A frame line after the third picture that is none.
    std::string damaged = y4m_text(3, "FRAME\n") + "FRAMX\n" + std::string(kPictureBytes, 'x');
    test::write_text(dir.file("damaged.y4m"), damaged);
    // The same first two pictures, with frame lines of another length: a stale index would read
    // its pictures from the wrong bytes.
    y4m("other.y4m", 2, "FRAME Ip XLONGER=parameter\n");
    // Two pictures of the default size, and a name that says another size than the one given.
    test::write_file(dir.file("plain.yuv"), std::vector<uint8_t>(176 * 144 * 3 / 2 * 2, 5));
    test::write_file(dir.file("plain2.yuv"), std::vector<uint8_t>(176 * 144 * 3 / 2 * 2, 6));
    raw("clip_32x32.yuv", kPictures);
  }
  std::vector<uint8_t> pictures(int count) {
    return test::planar_sequence(kSide, kSide, kSide / 2, kSide / 2, sample, count);
  }
  void raw(const std::string& name, int count) {
    test::write_file(dir.file(name), pictures(count));
  }
  std::string y4m_text(int count, const std::string& frame_line) {
    std::string text = "YUV4MPEG2 W16 H16 F25:1 C420jpeg\n";
    const std::vector<uint8_t> bytes = pictures(count);
    for (int k = 0; k < count; ++k)
      text += frame_line + std::string(bytes.begin() + long(k * kPictureBytes),
                                       bytes.begin() + long((k + 1) * kPictureBytes));
    return text;
  }
  void y4m(const std::string& name, int count, const std::string& frame_line) {
    test::write_text(dir.file(name), y4m_text(count, frame_line));
  }
  CommandResult kelo(const std::vector<std::string>& args) {
    return test::run_kelo(args, "", dir.path(), kSeconds);
  }
  test::TempDir dir;
};

TEST_F(Strict, EachDoubtfulCauseFailsTheRunOnlyUnderStrict) {
  const std::string truncate =
      "? truncate -s " + std::to_string(2 * kPictureBytes) + " shrinking.yuv";
  struct Case {
    const char* cause;
    std::vector<std::string> args;  // after --batch [--strict]
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {"nothing doubtful", {"--compare", "b.yuv", "a.yuv", "16x16"}, {}},
      {"the main file shrinks between its opening and the pass",
       {"--compare", "b.yuv", "-e", truncate, "shrinking.yuv", "16x16"},
       {"Warning: shrinking.yuv changed while open: 5 pictures at opening, 2 now\n"}},
      {"the main file replaced by mv between its opening and the pass",
       {"--compare", "b.yuv", "-e", "? cp b.yuv new.yuv && mv new.yuv replaced.yuv", "replaced.yuv",
        "16x16"},
       {"Warning: replaced.yuv was replaced while open: the name gives another file now, or none; "
        "the file opened is still read\n"}},
      {"the compare file removed between its opening and the pass",
       {"--compare", "removed.yuv", "-e", "? rm removed.yuv", "a.yuv", "16x16"},
       {"Warning: removed.yuv was replaced while open: the name gives another file now, or none; "
        "the file opened is still read\n"}},
      {"a Y4M file rewritten while open",
       {"--compare", "b.yuv", "-e", "? cp other.y4m rewritten.y4m", "rewritten.y4m"},
       {"Warning: rewritten.y4m changed while open: 5 pictures at opening, 2 now\n"}},
      {"a compare sequence of another length",
       {"--compare", "b3.yuv", "a.yuv", "16x16"},
       {"Warning: b3.yuv holds 3 pictures, the main sequence 5\n",
        "Compare sequence b3.yuv has ended: frames from 4 on are not added to the averages\n"}},
      {"bytes left over after the last whole picture",
       {"--compare", "b.yuv", "rest.yuv", "16x16"},
       {"Warning: rest.yuv is not a whole number of pictures: 100 bytes follow picture 5\n"}},
      {"a compare pipe that ends early",
       {"--compare", "pipe.yuv", "a.yuv", "16x16"},
       {"Compare sequence pipe.yuv has ended: frames from 4 on are not added to the averages\n"}},
      {"a damaged Y4M frame line",
       {"--compare", "b3.yuv", "damaged.y4m"},
       {"Warning: damaged.y4m has no Y4M frame line at byte 1203: the pictures from 4 on are not "
        "read\n"}},
      {"no size given and none in the name",
       {"--compare", "plain2.yuv", "plain.yuv"},
       {"Warning: no size given and none in the name of plain.yuv: 176x144 is used\n"}},
      {"a size given that the name contradicts",
       {"--compare", "b.yuv", "clip_32x32.yuv", "16x16"},
       {"Warning: the size given, 16x16, is not the 32x32 in the name of clip_32x32.yuv\n"}},
  };
  for (const Case& c : cases) {
    for (const bool strict : {false, true}) {
      SCOPED_TRACE(std::string(c.cause) + (strict ? ", --strict" : ""));
      raw("shrinking.yuv", kPictures);
      raw("replaced.yuv", kPictures);
      raw("removed.yuv", kPictures);
      y4m("rewritten.y4m", kPictures, "FRAME\n");
      if (c.args[1] == "pipe.yuv") {  // three pictures, then the writer ends
        std::remove(dir.file("pipe.yuv").c_str());
        ASSERT_EQ(mkfifo(dir.file("pipe.yuv").c_str(), 0600), 0);
        const std::string writer = "cd " + test::shell_quote(dir.path()) + " && timeout " +
                                   std::to_string(kSeconds) + " sh -c 'cat b3.yuv > pipe.yuv' &";
        ASSERT_EQ(std::system(writer.c_str()), 0);
      }
      std::vector<std::string> args = {"--batch"};
      if (strict) args.push_back("--strict");
      args.insert(args.end(), c.args.begin(), c.args.end());
      const CommandResult r = kelo(args);
      for (const std::string& warning : c.warnings)
        EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
      const int count = int(c.warnings.size());
      if (strict && count > 0)
        EXPECT_NE(r.err.find("--strict: " + std::to_string(count) + " warning" +
                             (count == 1 ? "" : "s") + " above: the run fails\n"),
                  std::string::npos)
            << r.err;
      else
        EXPECT_EQ(r.err.find("--strict"), std::string::npos) << r.err;
      EXPECT_EQ(r.status, strict && count > 0 ? 2 : 0) << r.err;
    }
  }
}

// A sequence read from the standard input redirected from a file ("-", /dev/stdin), raw or
// compressed, is not "replaced while open" when kelo points its standard input elsewhere after
// the opening: nothing doubtful, and --strict passes.
TEST_F(Strict, AStandardInputRedirectedFromAFileIsNotTakenForAReplacedFile) {
  std::vector<std::string> files = {"b.yuv"};
  if (test::ffmpeg_has_encoder("ffv1")) {
    ASSERT_EQ(std::system(("cd " + test::shell_quote(dir.path()) +
                           " && ffmpeg -v error -f rawvideo -s 16x16 -pix_fmt yuv420p -i a.yuv "
                           "-c:v ffv1 a.mkv")
                              .c_str()),
              0);
    files.push_back("a.mkv");
  }
  for (const std::string& file : files) {
    for (const char* name : {"-", "/dev/stdin"}) {
      SCOPED_TRACE(file + " as " + name);
      const CommandResult r =
          test::run_kelo({"--batch", "--strict", "--compare", name, "a.yuv", "16x16"},
                         test::read_text(dir.file(file)), dir.path(), kSeconds);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err.find("replaced while open"), std::string::npos) << r.err;
      EXPECT_NE(r.out.find("Summary of 5 frames"), std::string::npos) << r.out;
    }
  }
}

// The pass after a rewrite measures the new pictures: the other file's two pictures equal the
// compare file's first two, so nothing differs, where the stale index read other bytes.
TEST_F(Strict, AY4mFileRewrittenWhileOpenIsMeasuredFromItsNewPictures) {
  y4m("rewritten.y4m", kPictures, "FRAME\n");
  const CommandResult r = kelo({"--batch", "--compare", "b.yuv", "--metrics", "mse", "-e",
                                "? cp other.y4m rewritten.y4m", "rewritten.y4m"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Summary of 2 frames, 1 to 2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("First difference: Y none, U none, V none\n"), std::string::npos) << r.out;
}

// The strict command makes the rest of a batch run strict: a warning told after it fails the
// run, one told before it (at the opening) does not; the window has
// no status to fail with and says so.
TEST_F(Strict, TheStrictCommandFailsABatchRunOnTheWarningsAfterIt) {
  const std::string truncate =
      "? truncate -s " + std::to_string(2 * kPictureBytes) + " shrinking.yuv";
  const std::string failure = "strict: 1 warning above since the strict command: the run fails\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;  // after --batch
    int status;
  };
  const std::vector<Case> cases = {
      {"a warning at the opening, before the command",
       {"--compare", "b.yuv", "-e", "strict", "rest.yuv", "16x16"},
       0},
      {"a file changed after the command",
       {"--compare", "b.yuv", "-e", "strict ; " + truncate, "shrinking.yuv", "16x16"},
       2},
      {"the change told at the pass, after the command",
       {"--compare", "b.yuv", "-e", truncate + " ; strict", "shrinking.yuv", "16x16"},
       2},
      {"nothing doubtful", {"--compare", "b.yuv", "-e", "strict", "a.yuv", "16x16"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    raw("shrinking.yuv", kPictures);
    std::vector<std::string> args = {"--batch"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandResult r = kelo(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.find(failure) != std::string::npos, c.status == 2) << r.err;
    EXPECT_NE(r.out.find("Summary of "), std::string::npos) << "measured all the same";
  }
  test::write_text(dir.file("a.yuv.cfg"), "strict ; quit\n");
  const CommandResult window = kelo({"a.yuv", "16x16"});
  EXPECT_EQ(window.status, 0) << window.err;
  EXPECT_NE(window.out.find("Command strict has effect in a batch run only\n"), std::string::npos)
      << window.out;
}

TEST_F(Strict, NeedsABatchRun) {
  const CommandResult r = kelo({"--strict", "a.yuv", "16x16"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("kelo: --strict needs --batch\nUsage: kelo", 0), 0u) << r.err;
}

}  // namespace

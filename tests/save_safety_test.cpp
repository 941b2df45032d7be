// The save output keeps the user's data safe: it never overwrites a file the viewer reads, it
// reports every failure, and it holds only whole pictures. Playing or stepping to the end stops
// when the reads move no file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/interpreter.h"
#include "test_support.h"

namespace {

constexpr int kSide = 16;
constexpr size_t kPictureBytes = kSide * kSide * 3 / 2;

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class SaveSafety : public test::ViewerFixture {
 protected:
  SaveSafety() {
    std::vector<uint8_t> pictures(kPictureBytes * 4);
    for (size_t i = 0; i < pictures.size(); ++i) pictures[i] = uint8_t(i / kPictureBytes * 50);
    test::write_file(dir.file("seq.yuv"), pictures);
    test::write_file(dir.file("cmp.yuv"), std::vector<uint8_t>(pictures.size(), 7));
    test::write_text(dir.file("notes.txt"), "head\n*body\n\f");
    EXPECT_EQ(open(dir.file("seq.yuv"), kSide, kSide, 420), 0);
  }
  // Runs the text as the script file script.cfg from inside the test folder; returns standard
  // output and standard error together.
  std::string run(const std::string& text, const std::string& script = "script.cfg") {
    test::write_text(dir.file(script), text);
    test::CapturedOutput captured;
    const std::string here = current_folder();
    EXPECT_EQ(chdir(dir.path().c_str()), 0);
    run_script_file(vs, script.c_str());
    EXPECT_EQ(chdir(here.c_str()), 0);
    return captured.out() + captured.err();
  }
  static std::string current_folder() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) != nullptr ? buffer : ".";
  }
};

// "save 1 seq.yuv" on the open main sequence emptied it, silently, with exit status 0; the same
// through a link, onto the compare file (which then equalled the main one), the info file, or
// the script being run.
TEST_F(SaveSafety, SaveOntoAFileTheViewerReadsIsRefusedAndLeavesItUntouched) {
  ASSERT_EQ(symlink(dir.file("seq.yuv").c_str(), dir.file("link.yuv").c_str()), 0);
  test::write_text(dir.file("outer.cfg"), "cfg inner.cfg\n");
  test::write_text(dir.file("inner.cfg"), "save 1 outer.cfg ; zoom 3\n");
  struct Case {
    const char* before;  // commands that open the file first
    const char* target;  // nullptr: outer.cfg, saved onto by the script it runs
    const char* role;
  };
  const Case cases[] = {
      {"", "seq.yuv", "main sequence"},
      {"", "link.yuv", "main sequence"},
      {"cmp cmp.yuv ;", "cmp.yuv", "compare sequence"},
      {"info notes.txt ;", "notes.txt", "info file"},
      {"", "script.cfg", "running script"},
      {"", nullptr, "running script"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target != nullptr ? c.target : "outer.cfg");
    const std::string target = c.target != nullptr ? c.target : "outer.cfg";
    vs.session.save_failed = 0;
    vs.view.zoom = 1;
    const std::string text =
        std::string(c.before) + " save 3 kept.yuv ; " +
        (c.target != nullptr ? "save 1 " + target + " ; zoom 3\n" : std::string("cfg outer.cfg\n"));
    const std::vector<uint8_t> before = target == "script.cfg"
                                            ? std::vector<uint8_t>(text.begin(), text.end())
                                            : test::read_file(dir.file(target));
    const std::string output = run(text);
    EXPECT_NE(output.find("Command save refused: " + target + " is the open " + c.role +
                          "; nothing is saved to it\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(test::read_file(dir.file(target)), before);
    EXPECT_EQ(vs.session.save_failed, 1);
    EXPECT_EQ(vs.view.zoom, 1) << "the refusal ends the run";
    EXPECT_EQ(vs.session.save_slot, 2) << "the saved slot and the save output stay as they were";
    EXPECT_STREQ(vs.session.slot_name[kDifferenceSlot], "kept.yuv");
    EXPECT_NE(vs.session.slot_file[kDifferenceSlot], nullptr);
  }
}

// Outputs that could not be opened and failed writes were never reported, with exit status 0.
TEST_F(SaveSafety, ASaveOutputThatCannotBeOpenedIsReportedAndEndsTheRun) {
  const struct {
    std::string target, reason;
  } cases[] = {
      {dir.path(), "Is a directory"},
      {dir.file("missing/out.yuv"), "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    vs.session.save_failed = 0;
    vs.view.zoom = 1;
    const std::string output = run("save 1 " + c.target + " ; zoom 3\n");
    EXPECT_NE(output.find("Save output " + c.target + " cannot be opened: " + c.reason + "\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(vs.session.slot_file[kDifferenceSlot], nullptr);
    EXPECT_EQ(vs.session.save_failed, 1);
    EXPECT_EQ(vs.view.zoom, 1);
  }
}

TEST_F(SaveSafety, AFullDiskIsReportedAtTheFirstFailedWriteAndEndsTheSaving) {
  const std::string output = run("save 1 /dev/full ; go 1 ; go 2 ; go 3 ; zoom 3\n");
  EXPECT_EQ(count_of(output,
                     "Save output /dev/full: writing failed: No space left on device; "
                     "saving stopped\n"),
            1u)
      << output;
  EXPECT_EQ(vs.session.slot_file[kDifferenceSlot], nullptr);
  EXPECT_EQ(vs.session.save_failed, 1);
  EXPECT_EQ(vs.view.zoom, 3) << "the viewer goes on; only the saving stops";
}

// A batch run whose saving failed ended with status 0.
TEST(SaveInABatchRun, AFailedSaveEndsTheRunWithAFailureStatus) {
  test::TempDir dir;
  test::write_file(dir.file("seq.yuv"), std::vector<uint8_t>(kPictureBytes * 3, 5));
  const test::CommandResult result = test::run_kelo(
      {"--batch", "--no-script", "-e", "save 1 /dev/full ; steps -1", "seq.yuv", "16x16"}, "",
      dir.path(), 30);
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_NE(result.err.find("Save output /dev/full: writing failed: No space left on device"),
            std::string::npos)
      << result.err;
}

// Pictures stayed in the stream's buffer until the output was closed, so an abnormal end left a
// partial last picture: each picture is in the file as soon as it is saved.
TEST_F(SaveSafety, EachSavedPictureIsWholeInTheFileAtOnce) {
  run("save 1 out.yuv ; go 1 ; go 3\n");
  const std::vector<uint8_t> saved = test::read_file(dir.file("out.yuv"));
  ASSERT_EQ(saved.size(), 2 * kPictureBytes) << "read while the output is still open";
  EXPECT_EQ(saved[0], 0);
  EXPECT_EQ(saved[kPictureBytes], 100);
  EXPECT_EQ(vs.session.save_failed, 0);
}

// A full file system kept 5 of 10 pictures and a part of the sixth, silently. Needs a small
// file system of its own (root may mount a tmpfs with a size limit).
TEST(SaveOntoASmallFileSystem, KeepsOnlyWholePicturesAndReportsTheFailure) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  test::TempDir mount_point;
  const std::string mount =
      "mount -t tmpfs -o size=16k tmpfs " + test::shell_quote(mount_point.path()) + " 2>/dev/null";
  if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "this machine cannot mount a tmpfs";
  test::TempDir dir;
  constexpr int kWide = 64;  // 6144-byte pictures: two fit in 16 KiB, the third only in part
  constexpr size_t kBytes = kWide * kWide * 3 / 2;
  test::write_file(dir.file("seq.yuv"), std::vector<uint8_t>(kBytes * 10, 9));
  const std::string out = mount_point.file("out.yuv");
  test::write_text(dir.file("seq.yuv.cfg"), "save 1 " + out + " ; steps -1 ; quit\n");
  const test::CommandResult result = test::run_kelo({"seq.yuv", "64x64"}, "", dir.path(), 30);
  const std::vector<uint8_t> saved = test::read_file(out);
  const std::string unmount = "umount " + test::shell_quote(mount_point.path());
  EXPECT_EQ(std::system(unmount.c_str()), 0);
  EXPECT_EQ(saved.size(), 2 * kBytes) << "the part of the third picture is cut away";
  EXPECT_EQ(count_of(result.err, "writing failed: No space left on device; saving stopped\n"), 1u)
      << result.err;
}

// A read-only folder: root writes into folders without write permission, so a file system
// mounted read-only stands in for one.
TEST(SaveOntoAReadOnlyFileSystem, IsReportedAsAnOutputThatCannotBeOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  test::TempDir mount_point;
  const std::string mount = "mount -t tmpfs -o ro,size=16k tmpfs " +
                            test::shell_quote(mount_point.path()) + " 2>/dev/null";
  if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "this machine cannot mount a tmpfs";
  test::TempDir dir;
  test::write_file(dir.file("seq.yuv"), std::vector<uint8_t>(kPictureBytes * 2, 9));
  const std::string out = mount_point.file("out.yuv");
  const test::CommandResult result = test::run_kelo(
      {"--batch", "--no-script", "-e", "save 1 " + out, "seq.yuv", "16x16"}, "", dir.path(), 30);
  const std::string unmount = "umount " + test::shell_quote(mount_point.path());
  EXPECT_EQ(std::system(unmount.c_str()), 0);
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("Save output " + out + " cannot be opened: Read-only file system\n"),
            std::string::npos)
      << result.err;
}

// "interlace 3 3" reads nothing and moves no file: save with "steps -1" or "play" wrote
// gigabytes until SIGKILL. Bounded runs still take every step they were given.
TEST_F(SaveSafety, PlayingOrSteppingToTheEndStopsWhenTheReadsMoveNoFile) {
  for (const char* command : {"steps -1", "play"}) {
    SCOPED_TRACE(command);
    const std::string output =
        run(std::string("go 1 ; interlace 3 3 ; save 1 out.yuv ; ") + command + "\n");
    const std::string name = std::string(command).substr(0, std::string(command).find(' '));
    EXPECT_NE(output.find(name + " stopped at frame 2: the reads move no file, so it would never "
                                 "end\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(vs.session.frame_no, 2);
    EXPECT_EQ(test::read_file(dir.file("out.yuv")).size(), kPictureBytes);
  }
  run("go 1 ; interlace 3 3 ; rate 1000 ; steps 50 ; play 0 60\n");
  EXPECT_EQ(vs.session.frame_no, 60) << "a count or a last frame bounds the run by itself";
}

}  // namespace

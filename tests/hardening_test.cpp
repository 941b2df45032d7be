// Regression tests for faults that fuzzing and hostile input found, each named after its fault,
// through the real binary where the fault was a hang or a crash of the whole program.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "control/frame_steps.h"
#include "control/interpreter.h"
#include "present/caption.h"
#include "present/frame_pipeline.h"
#include "present/video.h"
#include "test_support.h"

namespace {

using test::run_kelo;

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A script that runs itself three times went 16 deep on every branch: 3^16 scripts, a hang.
TEST(Regression, AScriptThatRunsItselfSeveralTimesEndsInsteadOfHanging) {
  test::TempDir dir;
  test::write_text(dir.file("self.cfg"), "cfg self.cfg ; cfg self.cfg ; cfg self.cfg ; zoom 2\n");
  const test::CommandResult result = run_kelo({}, "cfg self.cfg\n", dir.path(), 60);
  EXPECT_EQ(result.status, 1) << "ends at the end of input, not by the time limit";
  EXPECT_EQ(
      count_of(result.err, "Config file self.cfg not run: one run starts at most 1000 scripts\n"),
      1u);
  EXPECT_LT(count_of(result.err, "\n"), 1100u);
}

// Hostile input that the viewer handles by its own rules, in-process against a small sequence
// (and a compare sequence one level above it).
class Hostile : public test::ViewerFixture {
 protected:
  Hostile() {
    test::write_file(dir.file("seq.yuv"), std::vector<uint8_t>(16 * 16 * 3 / 2 * 3, 100));
    test::write_file(dir.file("cmp.yuv"), std::vector<uint8_t>(16 * 16 * 3 / 2 * 3, 101));
    EXPECT_EQ(open(dir.file("seq.yuv"), 16, 16, 420), 0);
  }
  // Runs a script file holding the text; returns what was printed on standard error.
  std::string run_errors(const std::string& text) {
    test::write_text(dir.file("script.cfg"), text);
    std::FILE* script = std::fopen(dir.file("script.cfg").c_str(), "r");
    test::CapturedOutput captured;
    run_script(vs, script);
    std::fclose(script);
    return captured.err();
  }
};

class RegressionInViewer : public Hostile {};

TEST_F(Hostile, AStepsMessageLongerThanItsBufferIsCut) {
  const std::string message = std::string(79, 'm') + std::string(40, 'z');
  EXPECT_EQ(run_errors("steps 0 " + message + " ; zoom 3\n"),
            "steps file " + dir.file("seq.yuv") + std::string(79, 'm') + "\n");
  EXPECT_EQ(vs.view.zoom, 3) << "the rest of the message is dropped and the run goes on";
}

// A sum conversion took the logarithm of a negative number and showed "nan": sums of SSIM
// values below 0 (here -1, the SSIM of an empty window) ...
TEST_F(RegressionInViewer, ASumConversionOfNegativeSumsGivesANumber) {
  const std::string err =
      run_errors("cmp " + dir.file("cmp.yuv") +
                 " ; zero ; metric 6 0 0 0 0 -100 ; go 2 ; metric -1 1 ; go 3\n");
  EXPECT_EQ(err, "PSNR 3 Y:100.0000 U:100.0000 V:100.0000\n");
}

// ... and a count below 0: caption type 5 converts the running sums without the comparison's
// count, so the count drifts below 0.
TEST_F(RegressionInViewer, ASumConversionOverNoCountedFramesGivesANumber) {
  run_errors("cmp " + dir.file("cmp.yuv") + " ; zero ; caption 5 ; metric -1\n");
  build_caption(vs);  // converts: the count becomes -1
  run_errors("metric -1\n");
  build_caption(vs);                            // again: -2
  run_errors("metric 2 ; go 2 ; metric -1\n");  // one frame of MSE 1: the count is back at -1
  build_caption(vs);
  EXPECT_EQ(std::string(vs.view.caption_text).find("nan"), std::string::npos)
      << vs.view.caption_text;
  EXPECT_NE(std::string(vs.view.caption_text).find("=Y:100.000 U:100.000 V:100.000"),
            std::string::npos)
      << vs.view.caption_text;
}

// save took its slot number minus 1 in 32 bits: save -2147483648 overflowed (found by the
// interpreter fuzz target under UndefinedBehaviorSanitizer).
TEST_F(RegressionInViewer, ASaveSlotNumberOfTheSmallestIntegerSavesNothing) {
  run_errors("save 3 ; save -2147483648\n");
  EXPECT_EQ(vs.session.save_slot, -1);
}

// In a field mode that reads nothing the sequence never runs out, and the frame number went past
// its largest value (undefined behaviour, caught by the sanitizer build).
TEST_F(RegressionInViewer, TheFrameNumberStopsAtItsLargestValue) {
  run_errors("interlace 3 1 ; go 2147483647 ; steps 3\n");
  EXPECT_EQ(vs.session.frame_no, INT32_MAX);
  EXPECT_FALSE(next_frame(vs).read) << "as at the end of the sequence";
  EXPECT_EQ(vs.session.frame_no, INT32_MAX);
}

// Two faults of odd widths on packed overlays (411 and 422 of width 15): SDL does not clear a
// new overlay and no sample fills the chroma of the last pixel pair, so the display read those
// bytes uninitialised; and sdl12-compat converts whole pixel pairs, reading two bytes past the
// buffer of a 15-wide overlay (both found by tools/valgrind.sh).
TEST(RegressionOpening, AnOddWidthGivesAPackedOverlayOfWholePixelPairsAllInitialised) {
  test::TempDir dir;
  test::write_file(dir.file("odd.yuv"), std::vector<uint8_t>(15 * 4 * 2 * 2, 60));
  auto state = std::make_unique<ViewerState>();
  ViewerState& vs = *state;
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  copy_text(vs.session.slot_name[kMainSlot], dir.file("odd.yuv").c_str());
  vs.session.plane_width[0] = 15;
  vs.session.plane_height[0] = 4;
  vs.session.format_code = 411;  // UYVY: chroma of 7 samples covers pixel pairs 0 to 6 of 8
  {
    test::CapturedOutput quiet;
    ASSERT_EQ(open_sequence_shown(vs), 0);
  }
  EXPECT_EQ(vs.window.overlay->w, 16) << "whole pixel pairs";
  EXPECT_EQ(vs.window.screen->w, 2 * 15) << "the window has the picture's size (zoom 2)";
  EXPECT_EQ(vs.view.display_rect.w, 2 * 16) << "the extra column lies right of the window";
  ASSERT_EQ(SDL_LockYUVOverlay(vs.window.overlay), 0);
  // U Y V Y for each pixel pair: the eighth pair is U at byte 28, pixel 14's Y at 29, V at 30 and
  // the extra column's Y at 31; only pixel 14's Y has a sample.
  for (int r = 0; r < 4; ++r) {
    const uint8_t* row = vs.window.overlay->pixels[0] + r * vs.window.overlay->pitches[0];
    EXPECT_EQ(row[27], 60) << "Y of pixel 13, row " << r;
    EXPECT_EQ(row[28], 128) << "U of the last pair, row " << r;
    EXPECT_EQ(row[29], 60) << "Y of pixel 14, row " << r;
    EXPECT_EQ(row[30], 128) << "V of the last pair, row " << r;
    EXPECT_EQ(row[31], 128) << "Y of the extra column, row " << r;
  }
  SDL_UnlockYUVOverlay(vs.window.overlay);
  close_sequence(vs);
}

}  // namespace

/*
 * Tests for opening a raw YUV sequence in the viewer, zooming its window and closing it again. A
 * test usually writes a file with sequence(), then gives its path and geometry to
 * open_with_line(), which fills slot 0 of the session and runs open_sequence_shown() with the
 * output captured. The checks read the printed text and the state left in vs, which both helpers
 * change. A test that opens twice calls close_sequence() in between, unless the first opening was
 * refused or the slots are meant to be kept.
 */
#include "present/video.h"

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include "control/frame_steps.h"
#include "model/geometry.h"
#include "model/slots.h"
#include "test_support.h"

namespace {

using test::CapturedOutput;

class Opening : public test::ViewerFixture {
 protected:
  // Writes `pictures` pictures (plus `extra` bytes) of the given geometry with Y = index.
  std::string sequence(int w, int h, int code, double pictures, const char* name = "seq.yuv") {
    // The geometry goes into the session first because frame_bytes() takes the picture size from
    // there. This leaves vs changed even before the file is opened.
    vs.session.plane_width[0] = uint32_t(w);
    vs.session.plane_height[0] = uint32_t(h);
    vs.session.format_code = code;
    derive_geometry(vs.session, vs.view);
    // A fractional count cuts the last picture short: 1.5 pictures of 16x16 in 4:2:0 are 384 * 1.5
    // = 576 bytes.
    const size_t bytes = size_t(double(frame_bytes(vs.session)) * pictures);
    std::vector<uint8_t> data(bytes);
    // The index is kept in one byte, so picture 256 of a longer sequence holds 0 again.
    for (size_t i = 0; i < bytes; ++i) data[i] = uint8_t(i / frame_bytes(vs.session));
    test::write_file(dir.file(name), data);
    return dir.file(name);
  }
  int open_with_line(const std::string& path, int w, int h, int code, std::string* line,
                     std::string* errors = nullptr) {
    copy_text(vs.session.slot_name[0], path.c_str());
    // These sizes may differ from those the file was written with, which lets a test offer a bad
    // geometry for a readable file.
    vs.session.plane_width[0] = uint32_t(w);
    vs.session.plane_height[0] = uint32_t(h);
    vs.session.format_code = code;
    CapturedOutput captured;
    const int status = open_sequence_shown(vs);
    *line = captured.out();
    if (errors != nullptr) *errors = captured.err();
    return status;
  }
};

TEST_F(Opening, PrintsTheOpeningLineAndShowsTheFirstPicture) {
  const std::string path = sequence(176, 144, 420, 300);
  std::string line;
  // ASSERT ends the test here on failure, before the window's screen is dereferenced below.
  ASSERT_EQ(open_with_line(path, 176, 144, 420, &line), 0);
  EXPECT_EQ(line, "Open " + path + " file as YUV:420 176x144 frames 300\n");
  EXPECT_EQ(vs.session.frame_no, 1);
  EXPECT_NE(vs.window.overlay, nullptr);
  EXPECT_EQ(vs.view.zoom, 1);
  EXPECT_EQ(vs.window.screen->w, 176);
}

TEST_F(Opening, NamesTheOverlayAndKeepsTheCodeGiven) {
  struct Case {
    int code;
    const char* name;
  };
  for (const Case& c : {Case{421, "YUV"}, Case{-400, "YUV12"}, Case{422, "YUYV"},
                        Case{-411, "UYVY"}, Case{-422, "YVYU"}, Case{444, "AYUV"}}) {
    const std::string path = sequence(64, 32, c.code, 2);
    std::string line;
    ASSERT_EQ(open_with_line(path, 64, 32, c.code, &line), 0);
    EXPECT_EQ(line, "Open " + path + " file as " + c.name + ":" + std::to_string(c.code) +
                        " 64x32 frames 2\n");
    // The next pass writes its pictures under the same file name, so the sequence is closed first.
    close_sequence(vs);
  }
}

TEST_F(Opening, NarrowPicturesOpenAtZoomTwo) {
  std::string line;
  // Width 99 is the last that opens doubled, giving a window of 198x20; width 100 below opens at
  // 1.
  ASSERT_EQ(open_with_line(sequence(99, 10, 420, 1), 99, 10, 420, &line), 0);
  EXPECT_EQ(vs.view.zoom, 2);
  EXPECT_EQ(vs.view.min_zoom, 2);
  EXPECT_EQ(vs.window.screen->w, 198);
  EXPECT_EQ(vs.window.screen->h, 20);
  close_sequence(vs);
  // A leftover zoom that fits neither case shows that opening sets the zoom afresh.
  vs.view.zoom = 5;
  ASSERT_EQ(open_with_line(sequence(100, 10, 420, 1), 100, 10, 420, &line), 0);
  EXPECT_EQ(vs.view.zoom, 1);
  EXPECT_EQ(vs.view.min_zoom, 1);
}

TEST_F(Opening, CountsWholePicturesOnly) {
  std::string line;
  ASSERT_EQ(open_with_line(sequence(16, 16, 420, 1.5), 16, 16, 420, &line), 0);
  EXPECT_NE(line.find("frames 1\n"), std::string::npos);
  close_sequence(vs);
  ASSERT_EQ(open_with_line(sequence(16, 16, 420, 0), 16, 16, 420, &line), 0);
  EXPECT_NE(line.find("frames 0\n"), std::string::npos);
  EXPECT_EQ(vs.session.frame_no, 0);  // nothing could be read
  EXPECT_TRUE(sequence_is_open(vs.session));
}

TEST_F(Opening, AMissingFileIsReportedAndLeavesNoSlotBuffers) {
  std::string line, errors;
  // An arbitrary frame number, checked at the end to show that a failed opening leaves it alone.
  vs.session.frame_no = 7;
  EXPECT_EQ(open_with_line(dir.file("missing.yuv"), 176, 144, 420, &line, &errors), 1);
  EXPECT_EQ(errors, "Error opening " + dir.file("missing.yuv") + "\nNo such file or directory\n");
  EXPECT_EQ(line, "");
  EXPECT_FALSE(sequence_is_open(vs.session));
  EXPECT_FALSE(slot_has_planes(vs.session, 0));
  EXPECT_NE(vs.window.overlay, nullptr);
  EXPECT_EQ(vs.session.frame_no, 7);
}

TEST_F(Opening, RefusesPictureSizesWithoutSamplesOrBeyondTheDisplay) {
  const std::string path = sequence(16, 16, 420, 2);
  // The helper's cast to uint32_t turns -16 into 4294967280, so a negative size arrives as a huge
  // one.
  for (auto size : {std::pair<int, int>{0, 16}, {16, 0}, {-16, 16}, {16384, 16}, {16, 16384}}) {
    std::string line, errors;
    EXPECT_EQ(open_with_line(path, size.first, size.second, 420, &line, &errors), 1);
    EXPECT_NE(errors.find("cannot be opened"), std::string::npos);
    EXPECT_FALSE(sequence_is_open(vs.session));
  }
}

TEST_F(Opening, PackedInputOfAnOddWidthIsRefused) {
  const std::string path = sequence(15, 4, -411, 2);
  std::string line, errors;
  EXPECT_EQ(open_with_line(path, 15, 4, -411, &line, &errors), 1);
  EXPECT_EQ(errors, "Format -411 needs an even width: 15 cannot be opened\n");
  EXPECT_FALSE(sequence_is_open(vs.session));
  // The same width in a planar format opens.
  EXPECT_EQ(open_with_line(path, 15, 4, 411, &line, &errors), 0);
}

TEST_F(Opening, FourFourFourIsShownThroughAnOverlayTheDisplayHas) {
  std::string line;
  ASSERT_EQ(open_with_line(sequence(32, 16, 444, 2), 32, 16, 444, &line), 0);
  ASSERT_NE(vs.window.overlay, nullptr);
  EXPECT_EQ(vs.session.overlay_fourcc, make_fourcc("AYUV"));
  // The slots keep full chroma whatever the display gets.
  EXPECT_EQ(vs.session.slot_plane[0][1].width, 32u);
}

TEST_F(Opening, KeptSlotsAreRemadeForANewGeometry) {
  std::string line;
  ASSERT_EQ(open_with_line(sequence(16, 16, 420, 2), 16, 16, 420, &line), 0);
  // Slot 6 gets its buffers at 16x16 in 4:2:0, so its chroma planes are 8 wide until the second
  // opening.
  ASSERT_EQ(alloc_slot(vs.session, 6), 0);
  vs.view.shown_slot = 6;
  // An _unclose opening: only slot 0 and the overlay go; the others stay.
  free_overlay(vs);
  release_slot(vs.session, 0);
  ASSERT_EQ(open_with_line(sequence(64, 32, 444, 2, "big.yuv"), 64, 32, 444, &line), 0);
  EXPECT_FALSE(slot_picture(vs.session, 6).empty());
  // 64 proves both changes reached slot 6: the new width, and 4:4:4 chroma, since 4:2:0 would give
  // 32.
  EXPECT_EQ(vs.session.slot_plane[6][1].width, 64u);
  EXPECT_EQ(vs.view.shown_slot, 6);
}

TEST_F(Opening, ZoomResizesTheWindowAndKeepsTheOverlayWorking) {
  std::string line;
  ASSERT_EQ(open_with_line(sequence(64, 32, 420, 2), 64, 32, 420, &line), 0);
  vs.view.zoom = 3;
  EXPECT_TRUE(apply_zoom(vs));
  EXPECT_EQ(vs.window.screen->w, 192);
  EXPECT_EQ(vs.view.display_rect.w, 192);
  EXPECT_EQ(vs.view.display_rect.h, 96);
  ASSERT_NE(vs.window.overlay, nullptr);
  // A zoom whose window cannot exist keeps the previous one.
  vs.view.zoom = 5000;
  // At 5000 the window would be 64 * 5000 = 320000 wide. The refusal also puts vs.view.zoom back
  // to 3, so the caller need not restore it.
  EXPECT_FALSE(apply_zoom(vs));
  EXPECT_EQ(vs.view.zoom, 3);
  EXPECT_EQ(vs.window.screen->w, 192);
}

TEST_F(Opening, ClosingReleasesEverySlotAndTheOverlay) {
  std::string line;
  ASSERT_EQ(open_with_line(sequence(16, 16, 420, 2), 16, 16, 420, &line), 0);
  ASSERT_EQ(alloc_slot(vs.session, 1), 0);
  // Slot 2 has a file but was given no buffers here, while slot 1 has buffers but no file: closing
  // has to handle each without the other.
  vs.session.slot_file[2] = std::fopen(dir.file("save.yuv").c_str(), "wb");
  vs.view.shown_slot = 1;
  close_sequence(vs);
  for (int slot = 0; slot < kSlotCount; ++slot) {
    EXPECT_FALSE(slot_has_planes(vs.session, slot));
    EXPECT_EQ(vs.session.slot_file[slot], nullptr);
    // Sources are checked only for the slots up to kCompareSlot, planes and files for every slot.
    if (slot <= kCompareSlot) {
      EXPECT_EQ(vs.session.slot_source[slot], nullptr);
    }
  }
  EXPECT_EQ(vs.window.overlay, nullptr);
  EXPECT_EQ(vs.view.shown_slot, 0);
}

TEST_F(Opening, SequencesAboveFourGibibytesReportTheirPictureCount) {
  vs.session.plane_width[0] = 1920;
  vs.session.plane_height[0] = 1080;
  derive_geometry(vs.session, vs.view);
  // At 3110400 bytes a 4:2:0 picture, 5 GiB holds 1726 whole ones. A size cut to 32 bits would
  // give 345 instead. The format code is not set here, so the fixture's starting format must have
  // the same picture size as the 420 opened below.
  const int64_t pictures = (int64_t(5) << 30) / int64_t(frame_bytes(vs.session));
  const std::string path = dir.file("big.yuv");
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  // Extending the empty file sets its length without writing gigabytes of samples; the added bytes
  // read as zero.
  ASSERT_EQ(ftruncate(fileno(out), off_t(pictures * int64_t(frame_bytes(vs.session)))), 0);
  std::fclose(out);
  std::string line;
  ASSERT_EQ(open_with_line(path, 1920, 1080, 420, &line), 0);
  EXPECT_EQ(line, "Open " + path + " file as YUV:420 1920x1080 frames " + std::to_string(pictures) +
                      "\n");
}

}  // namespace

/*
 * These tests check the caption text that build_caption leaves in the view, and finally that the
 * event loop hands it to the window title. A test writes a small planar sequence whose samples
 * follow a fixed formula, opens it, moves the mouse pointer and compares the whole string or a
 * part of it. Because the formula ties a sample to its plane, position and picture, expected
 * strings can be worked out by hand. Caption type, zoom, grid and metric are shared state in vs,
 * so a setting stays in force for later captions in the same test.
 */
#include "present/caption.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "analysis/metrics.h"
#include "control/event_loop.h"
#include "control/playback.h"
#include "model/geometry.h"
#include "model/info_files.h"
#include "model/slots.h"
#include "present/video.h"
#include "test_support.h"

namespace {

// Samples that tell their plane, position and picture apart: Y = x + 2y + 50 * picture,
// U = 30 + x + picture, V = 250 - y (modulo 256).
uint8_t telling_sample(int plane, int x, int y, int picture) {
  // The picture index counts from 0: at (0, 0) the first frame gives 0 and the second 50. The
  // coordinates are those of the plane itself, so callers halve them for 4:2:0 chroma.
  if (plane == 0) return uint8_t(x + 2 * y + 50 * picture);
  if (plane == 1) return uint8_t(30 + x + picture);
  return uint8_t(250 - y);
}

class Captions : public test::ViewerFixture {
 protected:
  // The size and format must be in the session before derive_geometry runs, since the chroma size
  // it derives decides how many samples are written to the file. The same file name is reused by
  // each call. A failed ASSERT here leaves only this helper, and the calling test carries on.
  void open_sequence_of(int w, int h, int code, int pictures = 1) {
    vs.session.plane_width[0] = uint32_t(w);
    vs.session.plane_height[0] = uint32_t(h);
    vs.session.format_code = code;
    derive_geometry(vs.session, vs.view);
    path = dir.file("seq.yuv");
    test::write_file(
        path, test::planar_sequence(w, h, int(vs.session.plane_width[1]),
                                    int(vs.session.plane_height[1]), telling_sample, pictures));
    ASSERT_EQ(open(path, w, h, code), 0);
    ASSERT_EQ(vs.session.frame_no, 1);
  }
  // The caption of the given type with the pointer at window pixel (mx, my).
  std::string caption(int type, int mx, int my) {
    // build_caption takes no coordinates, so the pointer has to be moved before it is called.
    vs.view.caption_type = type;
    SDL_WarpMouse(Uint16(mx), Uint16(my));
    build_caption(vs);
    return vs.view.caption_text;
  }
  // The cell part of a type 1 caption: "col x row (number) + inX x inY".
  std::string cell_part(int mx, int my) {
    // Takes the text between the first asterisk and the first equals sign, leaving out grid size
    // and samples. Without either mark the whole caption comes back, so a failed comparison shows
    // what was built.
    const std::string text = caption(1, mx, my);
    const size_t star = text.find('*'), equals = text.find('=');
    if (star == std::string::npos || equals == std::string::npos) return text;
    return text.substr(star + 1, equals - star - 1);
  }
  std::string path;
};

TEST_F(Captions, SampleValuesInThreeBasesAndOutOfRangeTypesShowThem) {
  open_sequence_of(176, 144, 420);
  // (100, 40): Y = 180, chroma (50, 20): U = 80, V = 230.
  const std::string expected =
      "frame   1, zoom=  1, 100x 40=d(180, 80,230)x(b4,50,e6)o(264,120,346)";
  // Types below 0 or above 6 fall back to the text of type 0.
  for (int type : {0, -1, 7, 100}) EXPECT_EQ(caption(type, 100, 40), expected) << type;
}

TEST_F(Captions, PointerIsDividedByZoomAndHeldInsideThePicture) {
  open_sequence_of(64, 48, 420);  // narrow pictures open at zoom 2
  ASSERT_EQ(vs.view.zoom, 2);
  // Window pixel (5, 9) at zoom 2 is sample (2, 4): Y = 2 + 8 = 10. Its chroma sample is (1, 2),
  // giving U = 31 and V = 248.
  EXPECT_EQ(caption(0, 5, 9), "frame   1, zoom=  2,   2x  4=d( 10, 31,248)x(0a,1f,f8)o(12,37,370)");
  // A window larger than the zoomed picture, as in full screen: the last column and row.
  vs.view.zoom = 1;
  // Pixel (127, 95) would be sample (63, 47) at zoom 2, but at zoom 1 it lies outside the 64x48
  // picture and must be held to that same last sample.
  EXPECT_EQ(caption(0, 127, 95),
            "frame   1, zoom=  1,  63x 47=d(157, 61,227)x(9d,3d,e3)o(235,75,343)");
}

// The number is row * width / grid width, rounded down after the multiplication, plus the column.
// For width 180, row 4 starts at 720 / 16 = 45. Numbers can therefore repeat: column 11 of row 1
// and column 0 of row 2 are both 22.
TEST_F(Captions, GridCellNumberDividesTheProductOfRowAndWidth) {
  struct Case {
    int w, grid_w, grid_h, mx, my;
    const char* cell;
  };
  const Case cases[] = {
      {176, 16, 16, 100, 40, "6x2(28)+4x8"},
      {180, 16, 16, 0, 16, "0x1(11)+0x0"},  // 180 / 16 = 11.25 cells per row
      {180, 16, 16, 0, 32, "0x2(22)+0x0"},
      {180, 16, 16, 179, 16, "11x1(22)+3x0"},
      {180, 16, 16, 0, 64, "0x4(45)+0x0"},  // not 4 * 11
      {176, 8, 4, 100, 41, "12x10(232)+4x1"},
  };
  for (const Case& c : cases) {
    open_sequence_of(c.w, 144, 420);
    vs.view.grid_w = c.grid_w;
    vs.view.grid_h = c.grid_h;
    EXPECT_EQ(cell_part(c.mx, c.my), c.cell) << c.w << " at " << c.mx << "," << c.my;
    // Closes the sequence before the next round rewrites the file and opens it again.
    close_sequence(vs);
  }
}

TEST_F(Captions, GridCellCaptionShowsGridSizeCellAndSamples) {
  open_sequence_of(176, 144, 420);
  EXPECT_EQ(caption(1, 100, 40),
            "frame 1,16x16*6x2(28)+4x8=x(b4,50,e6)d(180,80,230)o(264,120,346)");
}

TEST_F(Captions, FileOffsetsArePlanarOffsetsOfTheFrameOnScreen) {
  open_sequence_of(176, 144, 420, 2);
  EXPECT_EQ(caption(2, 0, 0),
            "frame 1,0x0 pos X0,6300,7bc0:0,25344,31680=x(00,1e,fa)d(0,30,250)o(0,36,372)");
  step_forward(vs);
  ASSERT_EQ(vs.session.frame_no, 2);
  EXPECT_EQ(
      caption(2, 0, 0),
      "frame 2,0x0 pos X9480,f780,11040:38016,63360,69696=x(32,1f,fa)d(50,31,250)o(62,37,372)");
  // One frame is 38016 bytes, so the Y offset is 38016 + 40 * 176 + 100 = 45156. U adds 25344 for
  // the Y plane and 20 * 88 + 50 within its own, giving 65170; V lies another 6336 bytes on.
  EXPECT_EQ(caption(2, 100, 40),
            "frame 2,100x40 pos Xb064,fe92,11752:45156,65170,71506=x(e6,51,e6)d(230,81,230)"
            "o(346,121,346)");
}

TEST_F(Captions, FileOffsetsBeyondFourGigabytesDoNotWrap) {
  open_sequence_of(176, 144, 420);
  // Only the frame number is raised, as the file holds a single picture. The offsets must come
  // from 64-bit arithmetic, and the search stops at the equals sign because the samples don't
  // matter here.
  vs.session.frame_no = 200000;  // frame_bytes 38016 * 199999 = 7603161984
  const std::string text = caption(2, 0, 0);
  EXPECT_NE(text.find("pos X1c52f0b80,1c52f6e80,1c52f8740:7603161984,7603187328,7603193664="),
            std::string::npos)
      << text;
}

TEST_F(Captions, GreyPicturesShowNeutralChroma) {
  open_sequence_of(176, 144, 400);
  EXPECT_EQ(caption(0, 100, 40),
            "frame   1, zoom=  1, 100x 40=d(180,128,128)x(b4,80,80)o(264,200,200)");
  EXPECT_EQ(caption(1, 100, 40),
            "frame 1,16x16*6x2(28)+4x8=x(b4,80,80)d(180,128,128)o(264,200,200)");
  // No chroma planes: the U and V offsets both name the end of the Y plane.
  EXPECT_EQ(caption(2, 100, 40),
            "frame 1,100x40 pos X1be4,6300,6300:7140,25344,25344=x(b4,80,80)d(180,128,128)"
            "o(264,200,200)");
}

TEST_F(Captions, ViewSettingsAndFrameMetric) {
  open_sequence_of(176, 144, 420);
  vs.view.bitc = 5;
  EXPECT_EQ(caption(3, 0, 0), "frame 1 " + path + " zoom=1 bitc=5");
  const double shown[kPlaneCount] = {35.5, 40.25, 99.99996};
  vs.comparison.metric_result.set("psnr", shown);
  vs.comparison.cmp_mode = 2;
  struct Case {
    int metric_type;
    const char* name;
  };
  // The stored figures stay the same while the type changes, so only the label may differ. Types
  // outside the known range must give UNKNOWN.
  for (const Case& c : {Case{1, "PSNR"}, Case{6, "SSIM"}, Case{7, "VQM"}, Case{-1, "UNKNOWN"},
                        Case{8, "UNKNOWN"}, Case{12, "UNKNOWN"}}) {
    vs.comparison.metric_type = c.metric_type;
    EXPECT_EQ(caption(4, 0, 0),
              std::string("frame 1 ") + c.name + " Y:35.500 U:40.250 V:100.000 cmp=2");
  }
  // metric_type is still 12 from the last round, so the label VMAF shows that the named metric
  // takes precedence.
  vs.comparison.named_metric = metric_chosen_by_name("vmaf");  // VMAF measures luma alone
  EXPECT_EQ(caption(4, 0, 0), "frame 1 VMAF Y:35.500 cmp=2");
}

// VMAF of the cell under the pointer: Y alone, and no number for a cell below 33x33 samples.
TEST_F(Captions, VmafCellsShowLumaAloneAndNoNumberBelowTheSmallestSize) {
  open_sequence_of(176, 144, 420);
  ASSERT_EQ(alloc_slot(vs.session, kCompareSlot), 0);
  const MetricCode* vmaf = metric_chosen_by_name("vmaf");
  vs.comparison.named_metric = vmaf;
  EXPECT_EQ(caption(5, 100, 40), "frame 1 VMAF 16x16*6x2(28)=Y:too small");
  vs.view.grid_w = vs.view.grid_h = 48;
  // With a 48x48 grid, x = 100 falls in column 2, which starts at 96. The expected value comes
  // from compute_metric on the same slots, so the test pins the rectangles the caption uses and
  // not a particular score.
  const MetricValues cell =
      compute_metric(vmaf, slot_picture(vs.session, kMainSlot),
                     slot_picture(vs.session, kCompareSlot), {{96, 0, 48, 48}, {48, 0, 24, 24}});
  ASSERT_TRUE(cell.measured);
  char value[32];
  std::snprintf(value, sizeof value, "%4.3f", cell.value[0]);
  EXPECT_EQ(caption(5, 100, 40), std::string("frame 1 VMAF 48x48*2x0(2)=Y:") + value);
  // A cell reaching past the right edge: its part inside the picture, read from the plane alone.
  vs.view.grid_w = vs.view.grid_h = 100;
  // Column 1 starts at 100, leaving 176 - 100 = 76 luma and 38 chroma columns. The height stays
  // 100, as the picture has 144 rows.
  const MetricValues edge =
      compute_metric(vmaf, slot_picture(vs.session, kMainSlot),
                     slot_picture(vs.session, kCompareSlot), {{100, 0, 76, 100}, {50, 0, 38, 50}});
  ASSERT_TRUE(edge.measured);
  std::snprintf(value, sizeof value, "%4.3f", edge.value[0]);
  EXPECT_EQ(caption(5, 150, 40), std::string("frame 1 VMAF 100x100*1x0(1)=Y:") + value);
}

TEST_F(Captions, CellMetricNeedsACompareSequence) {
  open_sequence_of(176, 144, 420);
  vs.comparison.metric_type = 2;
  EXPECT_EQ(caption(5, 100, 40), "frame 1 MSE 16x16*6x2(28)=no compare sequence");
  // Allocating the slot is enough for the caption to print figures; no second file is opened.
  ASSERT_EQ(alloc_slot(vs.session, kCompareSlot), 0);
  vs.comparison.metric_type = 0;
  EXPECT_EQ(caption(5, 100, 40), "frame 1 NONE 16x16*6x2(28)=Y:0.000 U:0.000 V:0.000");
}

TEST_F(Captions, GridSizesBelowOneHaveNoCell) {
  open_sequence_of(176, 144, 420);
  ASSERT_EQ(alloc_slot(vs.session, kCompareSlot), 0);
  const std::string info = dir.file("info.txt");
  test::write_text(info, "*zero\n\none\n");
  // Neither size may be used to find a cell, and zero would be a division by zero. The samples
  // under the pointer don't depend on the grid, so type 1 still shows them.
  for (int grid_w : {0, -16}) {
    vs.view.grid_w = grid_w;
    vs.view.grid_h = 16;
    const std::string size = std::to_string(grid_w) + "x16";
    EXPECT_EQ(caption(1, 100, 40),
              "frame 1," + size + " no grid cell=x(b4,50,e6)d(180,80,230)o(264,120,346)");
    EXPECT_EQ(caption(5, 100, 40), "frame 1 NONE " + size + " no grid cell");
    open_info_file(vs.session, info.c_str());
    EXPECT_EQ(caption(6, 100, 40), "frame 1 " + path + " zoom=1 no grid cell");
  }
  vs.view.grid_w = 16;
  vs.view.grid_h = 0;
  EXPECT_EQ(caption(5, 0, 0), "frame 1 NONE 16x0 no grid cell");
}

TEST_F(Captions, CellInfoShowsTheParagraphOfTheCellUnderThePointer) {
  open_sequence_of(176, 144, 420);
  EXPECT_EQ(caption(6, 100, 40), "frame 1 " + path + " zoom=1 nothing info");
  const std::string info = dir.file("info.txt");
  // Two records, each with its paragraphs starting after the asterisk and separated by empty
  // lines. The cell number picks the paragraph, counting from 0.
  test::write_text(info, "head one\n*\nA1\nA2\n\nB1\n\f\nhead two\n*X1\nX2\n\f");
  open_info_file(vs.session, info.c_str());
  const off_t position = ftello(vs.session.info_file);
  EXPECT_EQ(caption(6, 0, 0), "");  // the asterisk ends its line: paragraph 0 is empty
  EXPECT_EQ(caption(6, 16, 0), "A1\nA2");
  EXPECT_EQ(caption(6, 32, 0),
            "B1\n\f\nhead two\n*X1\nX2\n\f");  // no empty line before the form feed
  // Cell 28 lies past the last paragraph and gives an empty caption, unlike the message shown when
  // no info file is open.
  EXPECT_EQ(caption(6, 100, 40), "");
  // Building captions must leave the file position where it was, since the next lookup starts from
  // the current record.
  EXPECT_EQ(ftello(vs.session.info_file), position);
  info_seek_record(vs.session, 2);
  // In the second record text follows the asterisk on the same line, so paragraph 0 is not empty.
  EXPECT_EQ(caption(6, 0, 0), "X1\nX2\n\f");
}

TEST_F(Captions, TheEventLoopShowsTheCaptionAsWindowTitle) {
  open_sequence_of(176, 144, 420);
  vs.view.caption_type = 1;
  SDL_WarpMouse(100, 40);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  // The quit event is queued beforehand so that event_loop returns by itself; the title must have
  // been set by then.
  SDL_PushEvent(&quit);
  event_loop(vs);
  char* title = nullptr;
  char* icon = nullptr;
  // SDL keeps ownership of both strings, so they are not freed here.
  SDL_WM_GetCaption(&title, &icon);
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(title, "frame 1,16x16*6x2(28)+4x8=x(b4,50,e6)d(180,80,230)o(264,120,346)");
}

}  // namespace

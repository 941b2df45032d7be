#include "present/compose.h"

#include <gtest/gtest.h>

#include "model/geometry.h"
#include "present/video.h"
#include "test_support.h"

namespace {

// Slot samples that say where they came from: Y = 10 + x, U = 100 + x, V = 200 + x (x < 20).
uint8_t position_sample(int plane, int x, int, int) {
  return uint8_t((plane == 0 ? 10 : plane == 1 ? 100 : 200) + x);
}

class Composition : public test::ViewerFixture {
 protected:
  void open_picture(int w, int h, int code) {
    vs.session.plane_width[0] = uint32_t(w);
    vs.session.plane_height[0] = uint32_t(h);
    vs.session.format_code = code;
    derive_geometry(vs.session, vs.view);
    test::write_file(dir.file("seq.yuv"),
                     test::planar_picture(w, h, int(vs.session.plane_width[1]),
                                          int(vs.session.plane_height[1]), position_sample, 0));
    ASSERT_EQ(open(dir.file("seq.yuv"), w, h, code), 0);
    ASSERT_EQ(vs.session.frame_no, 1);
  }
  // Byte of overlay plane k at (column byte, row).
  uint8_t overlay_byte(int k, int x, int y) {
    SDL_LockYUVOverlay(vs.window.overlay);
    const uint8_t value =
        vs.window.overlay->pixels[k][size_t(y) * vs.window.overlay->pitches[k] + x];
    SDL_UnlockYUVOverlay(vs.window.overlay);
    return value;
  }
  std::string fourcc() const {
    const uint32_t f = vs.window.overlay->format;
    return {char(f), char(f >> 8), char(f >> 16), char(f >> 24)};
  }
};

TEST_F(Composition, PlanarLayoutsPutEachPlaneInItsOverlayPlane) {
  open_picture(16, 8, 420);
  ASSERT_EQ(fourcc(), "IYUV");
  EXPECT_EQ(overlay_byte(0, 3, 2), 13);
  EXPECT_EQ(overlay_byte(1, 3, 2), 103);
  EXPECT_EQ(overlay_byte(2, 7, 3), 207);
  close_sequence(vs);
  open_picture(16, 8, -420);
  ASSERT_EQ(fourcc(), "YV12");
  EXPECT_EQ(overlay_byte(1, 3, 2), 203);  // YV12 holds V before U
  EXPECT_EQ(overlay_byte(2, 3, 2), 103);
}

TEST_F(Composition, PackedLayoutsInterleaveTheSamples) {
  struct Case {
    int code;
    const char* fourcc;
    uint8_t first_bytes[4];  // the first pixel pair
  };
  for (const Case& c :
       {Case{422, "YUY2", {10, 100, 11, 200}}, Case{-422, "YVYU", {10, 200, 11, 100}},
        Case{411, "UYVY", {100, 10, 200, 11}}}) {
    open_picture(16, 4, c.code);
    ASSERT_EQ(fourcc(), c.fourcc);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(overlay_byte(0, i, 1), c.first_bytes[i]) << c.fourcc << " byte " << i;
    // The third pixel pair holds Y samples 4 and 5 and chroma sample 2.
    EXPECT_EQ(overlay_byte(0, 8 + (c.first_bytes[0] == 10 ? 0 : 1), 1), 14) << c.fourcc;
    close_sequence(vs);
  }
}

TEST_F(Composition, AyuvLayoutWritesVUYAndLeavesAlpha) {
  // Where the display has no AYUV overlay, 4:4:4 goes through IYUV with chroma averaged.
  open_picture(16, 4, 444);
  if (fourcc() == "AYUV") {
    EXPECT_EQ(overlay_byte(0, 4 * 3 + 0, 1), 203);
    EXPECT_EQ(overlay_byte(0, 4 * 3 + 1, 1), 103);
    EXPECT_EQ(overlay_byte(0, 4 * 3 + 2, 1), 13);
  } else {
    ASSERT_EQ(fourcc(), "IYUV");
    EXPECT_EQ(overlay_byte(0, 3, 1), 13);
    EXPECT_EQ(overlay_byte(1, 1, 1), (102 + 103 + 102 + 103 + 2) / 4);
    EXPECT_EQ(overlay_byte(2, 1, 1), (202 + 203 + 202 + 203 + 2) / 4);
  }
}

TEST_F(Composition, HiddenPlanesAreNeutralAndTheMaskBelongsToTheSlotPlane) {
  open_picture(16, 8, -420);  // YV12: overlay plane 1 is V, 2 is U
  vs.view.bitc = 2;           // U only
  show_frame(vs);
  EXPECT_EQ(overlay_byte(0, 5, 5), 128);
  EXPECT_EQ(overlay_byte(1, 5, 2), 128);
  EXPECT_EQ(overlay_byte(2, 5, 2), 105);
  close_sequence(vs);
  open_picture(16, 4, 422);
  vs.view.bitc = 5;  // U hidden: only its bytes change
  show_frame(vs);
  EXPECT_EQ(overlay_byte(0, 0, 0), 10);
  EXPECT_EQ(overlay_byte(0, 1, 0), 128);
  EXPECT_EQ(overlay_byte(0, 3, 0), 200);
  EXPECT_EQ(overlay_byte(0, 5, 0), 128);
}

TEST_F(Composition, GreyPicturesHaveNeutralChromaWhateverTheMask) {
  open_picture(16, 8, 400);
  vs.view.bitc = 7;
  show_frame(vs);
  EXPECT_EQ(overlay_byte(0, 2, 2), 12);
  EXPECT_EQ(overlay_byte(1, 2, 2), 128);
  EXPECT_EQ(overlay_byte(2, 7, 3), 128);
}

TEST_F(Composition, ShowingASlotWithoutBuffersLeavesTheOverlayAlone) {
  open_picture(16, 8, 420);
  vs.view.shown_slot = 7;
  vs.view.bitc = 0;
  show_frame(vs);
  EXPECT_EQ(overlay_byte(0, 3, 2), 13);
}

// The grid kernel on a plain buffer, so the marks can be read row by row.
struct GridPicture {
  int w, h;
  std::vector<uint8_t> bytes;
  GridPicture(int w_, int h_, int grid_w, int grid_h, int step = 1)
      : w(w_), h(h_), bytes(size_t(w_) * h_ * step, 0) {
    draw_grid(bytes.data(), w * step, step, w, h, grid_w, grid_h);
  }
  uint8_t at(int x, int y) const { return bytes[size_t(y) * w + x]; }
  std::vector<int> marks_in_row(int y, uint8_t value) const {
    std::vector<int> xs;
    for (int x = 0; x < w; ++x)
      if (at(x, y) == value) xs.push_back(x);
    return xs;
  }
};

TEST(Grid, DefaultCellsOnA176x144Picture) {
  GridPicture grid(176, 144, 16, 16);
  std::vector<int> bright, dark;
  for (int x = 0; x < 176; x += 8) bright.push_back(x);
  for (int x = 4; x < 176; x += 8) dark.push_back(x);
  EXPECT_EQ(grid.marks_in_row(0, 240), bright);
  EXPECT_EQ(grid.marks_in_row(0, 32), dark);
  int lines = 0;
  for (int y = 0; y < 144; ++y) lines += grid.at(8, y) == 240;
  EXPECT_EQ(lines, 9);  // rows 0, 16, ..., 128
  int columns = 0;
  for (int x = 0; x < 176; ++x) columns += grid.at(x, 8) == 240;
  EXPECT_EQ(columns, 11);          // columns 0, 16, ..., 160
  EXPECT_EQ(grid.at(16, 12), 32);  // the dark dot a quarter cell down each column
  EXPECT_EQ(grid.at(5, 5), 0);
}

TEST(Grid, DarkDotsOutsideThePictureAreNotDrawn) {
  GridPicture grid(170, 16, 16, 16);
  EXPECT_EQ(grid.at(168, 0), 240);
  EXPECT_EQ(grid.marks_in_row(0, 32).back(), 164);
}

TEST(Grid, NarrowCells) {
  // Cells one pixel wide: each horizontal mark is 240 and then 32, so a line row that no vertical
  // mark reaches (row 3 with cells 3 high) comes out solid dark.
  GridPicture solid(8, 6, 1, 3);
  EXPECT_EQ(solid.marks_in_row(3, 32).size(), 8u);
  GridPicture alternating(8, 8, 4, 8);
  EXPECT_EQ(alternating.marks_in_row(0, 240), (std::vector<int>{0, 2, 4, 6}));
  EXPECT_EQ(alternating.marks_in_row(0, 32), (std::vector<int>{1, 3, 5, 7}));
}

TEST(Grid, CellsBelowOneDrawNothing) {
  for (auto cell : {std::pair<int, int>{0, 16}, {16, 0}, {-4, 16}, {16, -1}}) {
    GridPicture grid(32, 32, cell.first, cell.second);
    EXPECT_EQ(std::count(grid.bytes.begin(), grid.bytes.end(), 0), 32 * 32);
  }
}

// "grid 2147483647x16 1" overflowed (grid_w + 1) / 2 and wrote outside the overlay.
TEST(Grid, TheLargestCellSizesDrawOnlyTheFirstLinesInsideThePicture) {
  for (auto cell : {std::pair<int, int>{INT32_MAX, 16},
                    {16, INT32_MAX},
                    {INT32_MAX, INT32_MAX},
                    {INT32_MAX - 1, 1}}) {
    GridPicture grid(32, 32, cell.first, cell.second);  // in its own buffer: ASan checks it
    EXPECT_NE(grid.at(0, 0), 0);
    const int marked =
        int(std::count_if(grid.bytes.begin(), grid.bytes.end(), [](uint8_t b) { return b != 0; }));
    EXPECT_LE(marked, 2 * 32);  // at most row 0 and column 0
  }
}

TEST_F(Composition, GridIsDrawnOnlyForTypeOneAndOnTopOfAHiddenLuma) {
  open_picture(32, 16, 420);
  vs.view.grid_on = 2;
  show_frame(vs);
  EXPECT_EQ(overlay_byte(0, 0, 0), 10);
  vs.view.grid_on = 1;
  vs.view.bitc = 0;
  show_frame(vs);
  EXPECT_EQ(overlay_byte(0, 0, 0), 240);
  EXPECT_EQ(overlay_byte(0, 4, 0), 32);
  EXPECT_EQ(overlay_byte(0, 1, 1), 128);
  close_sequence(vs);
  // On a packed overlay the marks go at the pixel step: byte 2x of a UYVY row.
  open_picture(32, 16, 411);
  vs.view.grid_on = 1;
  show_frame(vs);
  EXPECT_EQ(overlay_byte(0, 2 * 8, 0), 240);
  EXPECT_EQ(overlay_byte(0, 2 * 4, 0), 32);
}

TEST_F(Composition, TheDisplayRectangleFollowsTheZoom) {
  open_picture(32, 16, 420);
  vs.view.zoom = 3;
  show_frame(vs);
  EXPECT_EQ(vs.view.display_rect.w, 96);
  EXPECT_EQ(vs.view.display_rect.h, 48);
}

}  // namespace

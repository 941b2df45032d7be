// The filter stage: the local information filter (against its direct form) and the block
// metric map (through the real metric engine).
#include "analysis/filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "analysis/information_reference.h"
#include "analysis/metrics.h"
#include "control/frame_steps.h"
#include "model/geometry.h"
#include "model/slots.h"
#include "present/frame_pipeline.h"
#include "present/video.h"
#include "test_support.h"

namespace {

using test::CapturedOutput;

class FilterStage : public ::testing::Test {
 protected:
  FilterStage() : state(std::make_unique<ViewerState>()), vs(*state) {}
  ~FilterStage() override {
    for (int slot = 0; slot < kSlotCount; ++slot) release_slot(vs.session, slot);
  }
  void geometry(uint32_t width, uint32_t height, int32_t code = 420) {
    vs.session.plane_width[0] = width;
    vs.session.plane_height[0] = height;
    vs.session.format_code = code;
    derive_geometry(vs.session, vs.view);
  }
  void fill_slot(int slot, uint8_t (*sample)(int p, int x, int y)) {
    if (slot_picture(vs.session, slot).empty()) {
      ASSERT_EQ(alloc_slot(vs.session, slot), 0);
    }
    for (int p = 0; p < 3; ++p)
      for (uint32_t y = 0; y < vs.session.plane_height[p]; ++y)
        for (uint32_t x = 0; x < vs.session.plane_width[p]; ++x)
          vs.session.slot_plane[slot][p].data[y * vs.session.plane_width[p] + x] =
              sample(p, int(x), int(y));
  }
  uint8_t at(int slot, int p, uint32_t x, uint32_t y) const {
    return vs.session.slot_plane[slot][p].data[y * vs.session.plane_width[p] + x];
  }
  // Runs the stage and returns what it printed.
  std::string run() {
    CapturedOutput captured;
    run_filter_stage(vs);
    return captured.out();
  }

  std::unique_ptr<ViewerState> state;
  ViewerState& vs;
};

struct SettingsCase {
  int32_t params[3];
  int radius;
  int32_t gain;
  bool centre;
};

TEST(InformationFilter, ParametersFallBackToTheirDefaultsAndTheRadiusStopsAt16) {
  const SettingsCase cases[] = {
      {{0, 0, 0}, 2, 16, false},         {{1, -4, 0}, 2, 16, false},
      {{-3, 1, 1}, 2, 1, true},          {{3, 5, -2}, 3, 5, true},
      {{16, 300, 0}, 16, 300, false},    {{17, 16, 0}, 16, 16, false},
      {{1000000, 16, 0}, 16, 16, false},
  };
  for (const SettingsCase& c : cases) {
    const InformationSettings s = information_settings(c.params);
    EXPECT_EQ(s.radius, c.radius) << c.params[0];
    EXPECT_EQ(s.gain, c.gain) << c.params[1];
    EXPECT_EQ(s.centre, c.centre) << c.params[2];
  }
}

TEST(InformationFilter, WeightsFallWithDistanceAndKCountsThemAll) {
  const InformationWeights without = information_weights(2, false);
  EXPECT_NEAR(1.0 / without.inv_k, 4.0767722269, 1e-9);  // the 24 weights around the centre
  EXPECT_EQ(without.weight[2][2], 0.0);
  EXPECT_DOUBLE_EQ(without.weight[2][3], std::exp(-1.0));
  EXPECT_DOUBLE_EQ(without.weight[0][0], std::exp(-std::sqrt(8.0)));
  const InformationWeights with = information_weights(2, true);
  EXPECT_EQ(with.weight[2][2], 1.0);
  EXPECT_NEAR(1.0 / with.inv_k, 5.0767722269, 1e-9);
}

TEST(InformationFilter, TheLevelIsTheLowEightBitsOfGainTimesTerm) {
  EXPECT_EQ(information_level(1, 300.7), 44);
  EXPECT_EQ(information_level(1, 255.99), 255);
  EXPECT_EQ(information_level(2, 128.0), 0);
  EXPECT_EQ(information_level(16, 9.43567), 150);
}

// The fast kernel of every level against the direct form: kernel_table_test.cpp.

uint8_t uniform_100(int, int, int) { return 100; }

TEST_F(FilterStage, AUniformPictureIsFlatInsideAndBrightAtTheCorners) {
  geometry(16, 12);
  fill_slot(kMainSlot, uniform_100);
  vs.filters.filter_type = 1;
  vs.session.frame_no = 1;
  const std::string line = run();
  for (uint32_t y = 2; y < 10; ++y)
    for (uint32_t x = 2; x < 14; ++x) {
      ASSERT_EQ(at(kFilterSlot, 0, x, y), 0) << x << "," << y;
      ASSERT_EQ(at(kFilterMaskSlot, 0, x, y), 0) << x << "," << y;
    }
  // The corner's mean is pulled toward the zeros outside: m 37.3435, var 2339.81, L 9.43567.
  for (auto [x, y] : {std::pair{0u, 0u}, {15u, 0u}, {0u, 11u}, {15u, 11u}}) {
    EXPECT_EQ(at(kFilterSlot, 0, x, y), 150);
    EXPECT_EQ(at(kFilterMaskSlot, 0, x, y), 255);
  }
  std::vector<uint8_t> info(16 * 12), mask(16 * 12);
  const double sum = reference::information_plane(vs.session.slot_plane[0][0].data, 16, 12, 2,
                                                  false, 16, info.data(), mask.data());
  char want[100];
  std::snprintf(want, sizeof want, "frame=1 filter ninform %f %f\n", sum, sum / (16 * 12));
  EXPECT_EQ(line, want);

  vs.filters.params[1] = 32;  // 32 x 9.43567 = 301.9: stored as 301 - 256
  run();
  EXPECT_EQ(at(kFilterSlot, 0, 0, 0), 45);
}

uint8_t gradient(int p, int x, int y) { return uint8_t(p * 40 + x * 7 + y * y * 3); }

// Every frame read is filtered with the parameters in force when it is read, and the line names
// the frame just read.
TEST_F(FilterStage, EveryFrameReadIsFilteredWithTheParametersThenInForce) {
  test::TempDir dir;
  geometry(24, 14);
  std::vector<uint8_t> bytes;
  for (int k = 0; k < 3; ++k) {
    const std::vector<uint8_t> picture = test::planar_picture(
        24, 14, 12, 7,
        [](int p, int x, int y, int picture) { return uint8_t(gradient(p, x, y) + picture * 50); },
        k);
    bytes.insert(bytes.end(), picture.begin(), picture.end());
  }
  test::write_file(dir.file("seq.yuv"), bytes);
  test::open_source(vs, kMainSlot, dir.file("seq.yuv").c_str());
  ASSERT_EQ(alloc_slot(vs.session, kMainSlot), 0);
  vs.filters.filter_type = 1;
  std::string printed;
  {
    CapturedOutput captured;
    ASSERT_TRUE(next_frame(vs).read);
    ASSERT_TRUE(next_frame(vs).read);
    vs.filters.params[0] = 3;
    vs.filters.params[2] = 1;
    ASSERT_TRUE(next_frame(vs).read);
    EXPECT_FALSE(next_frame(vs).read);
    printed = captured.out();
  }
  EXPECT_EQ(printed.find("frame=1 filter ninform "), 0u) << printed;
  EXPECT_NE(printed.find("\nframe=2 filter ninform "), std::string::npos) << printed;
  EXPECT_NE(printed.find("\nframe=3 filter ninform "), std::string::npos) << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 3);
  for (int p = 0; p < 3; ++p) {
    const uint32_t w = vs.session.plane_width[p], h = vs.session.plane_height[p];
    std::vector<uint8_t> info(w * h), mask(w * h);
    reference::information_plane(vs.session.slot_plane[0][p].data, int(w), int(h), 3, true, 16,
                                 info.data(), mask.data());
    EXPECT_TRUE(std::equal(info.begin(), info.end(), vs.session.slot_plane[kFilterSlot][p].data))
        << p;
    EXPECT_TRUE(
        std::equal(mask.begin(), mask.end(), vs.session.slot_plane[kFilterMaskSlot][p].data))
        << p;
  }
}

// The opening reads the first picture through the whole pipeline, filter included; with the
// filter held at 0 (as reopen does) nothing is printed for it.
class FilteredOpening : public test::ViewerFixture {};

TEST_F(FilteredOpening, TheFirstPictureOfAnOpeningIsFiltered) {
  test::write_file(dir.file("seq.yuv"), std::vector<uint8_t>(2 * 32 * 16 * 3 / 2, 90));
  for (int type : {1, 0}) {
    vs.filters.filter_type = type;
    copy_text(vs.session.slot_name[kMainSlot], dir.file("seq.yuv").c_str());
    vs.session.plane_width[0] = 32;
    vs.session.plane_height[0] = 16;
    CapturedOutput captured;
    ASSERT_EQ(open_sequence_shown(vs), 0);
    const std::string out = captured.out();
    EXPECT_EQ(out.find("frame=1 filter ninform ") != std::string::npos, type == 1) << out;
    EXPECT_EQ(slot_has_planes(vs.session, kFilterSlot), type == 1);
    close_sequence(vs);
  }
}

TEST_F(FilterStage, GreyPicturesAreFilteredInTheirLumaAlone) {
  geometry(10, 6, 400);
  fill_slot(kMainSlot, gradient);
  vs.filters.filter_type = 1;
  run();
  std::vector<uint8_t> info(60), mask(60);
  reference::information_plane(vs.session.slot_plane[0][0].data, 10, 6, 2, false, 16, info.data(),
                               mask.data());
  EXPECT_TRUE(std::equal(info.begin(), info.end(), vs.session.slot_plane[kFilterSlot][0].data));
}

// Slots 3 and 4 made under a smaller geometry (kept by an _unclose opening) are made again for
// the planes now in force before anything is written into them.
TEST_F(FilterStage, OutputSlotsOfAnotherGeometryAreMadeAgain) {
  for (int type : {1, 2}) {
    geometry(8, 4);
    ASSERT_EQ(alloc_slot(vs.session, kFilterSlot), 0);
    ASSERT_EQ(alloc_slot(vs.session, kFilterMaskSlot), 0);
    geometry(48, 32);
    fill_slot(kMainSlot, gradient);
    vs.filters.filter_type = type;
    run();
    EXPECT_FALSE(slot_picture(vs.session, kFilterSlot).empty()) << type;
    if (type == 2) continue;
    EXPECT_FALSE(slot_picture(vs.session, kFilterMaskSlot).empty());
    std::vector<uint8_t> info(48 * 32), mask(48 * 32);
    reference::information_plane(vs.session.slot_plane[0][0].data, 48, 32, 2, false, 16,
                                 info.data(), mask.data());
    EXPECT_TRUE(std::equal(info.begin(), info.end(), vs.session.slot_plane[kFilterSlot][0].data));
  }
}

// The block metric map. Slot 1 differs from slot 0 by d in every sample of grid block (i, j),
// so MSE with gain 1 gives the level d * d to exactly that block.
int block_difference(int i, int j) { return 1 + (i * 3 + j * 5) % 14; }

// Low enough that adding a block's difference never wraps.
uint8_t block_base(int p, int x, int y) { return uint8_t((p * 40 + x * 7 + y * 3) % 200); }

class BlockMap : public FilterStage {
 protected:
  // True when the metric engine of this build measures (the placeholder measures nothing).
  void make_blocks(uint32_t width, uint32_t height, int grid_w, int grid_h) {
    geometry(width, height);
    vs.view.grid_w = grid_w;
    vs.view.grid_h = grid_h;
    fill_slot(kMainSlot, block_base);
    fill_slot(kCompareSlot, block_base);
    for (int p = 0; p < 3; ++p) {
      const int bw = p == 0 ? grid_w : grid_w / vs.session.chroma_x_div;
      const int bh = p == 0 ? grid_h : grid_h / vs.session.chroma_y_div;
      for (uint32_t y = 0; y < vs.session.plane_height[p]; ++y)
        for (uint32_t x = 0; x < vs.session.plane_width[p]; ++x)
          vs.session.slot_plane[kCompareSlot][p].data[y * vs.session.plane_width[p] + x] +=
              uint8_t(block_difference(int(x) / bw, int(y) / bh));
    }
    // Slot 3 as an earlier frame left it: nothing of it may show through.
    ASSERT_EQ(alloc_slot(vs.session, kFilterSlot), 0);
    for (int p = 0; p < 3; ++p)
      std::memset(vs.session.slot_plane[kFilterSlot][p].data, 0xAB,
                  plane_buffer_bytes(vs.session.plane_width[p], vs.session.plane_height[p]));
    vs.comparison.metric_type = 2;
    vs.comparison.metric_balance = 1;
    vs.filters.filter_type = 2;
  }
  // Every sample of slot 3 holds its block's level, and the spare rows are untouched.
  void expect_block_levels(int grid_w, int grid_h) {
    for (int p = 0; p < 3; ++p) {
      const int bw = p == 0 ? grid_w : grid_w / vs.session.chroma_x_div;
      const int bh = p == 0 ? grid_h : grid_h / vs.session.chroma_y_div;
      const uint32_t w = vs.session.plane_width[p], h = vs.session.plane_height[p];
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          const int d = block_difference(int(x) / bw, int(y) / bh);
          ASSERT_EQ(at(kFilterSlot, p, x, y), d * d) << "plane " << p << " at " << x << "," << y;
        }
      for (size_t i = size_t(w) * h; i < plane_buffer_bytes(w, h); ++i)
        ASSERT_EQ(vs.session.slot_plane[kFilterSlot][p].data[i], 0xAB)
            << "plane " << p << " spare byte " << i;
    }
  }
};

TEST_F(BlockMap, EveryGridBlockGetsItsOwnLevelClippedToThePicture) {
  struct Case {
    uint32_t width, height;
    int grid_w, grid_h;
  };
  // 16x16 on 176x144: 11 x 9 = 99 blocks. 16x10: the last block row starts at 140 and has 4
  // rows. 180 wide: the last block of each row is 4 wide and must not wrap into the next row.
  for (const Case& c : {Case{176, 144, 16, 16}, Case{176, 144, 16, 10}, Case{180, 144, 16, 16}}) {
    SCOPED_TRACE(std::to_string(c.width) + " wide, grid " + std::to_string(c.grid_w) + "x" +
                 std::to_string(c.grid_h));
    make_blocks(c.width, c.height, c.grid_w, c.grid_h);
    EXPECT_EQ(run(), "");
    expect_block_levels(c.grid_w, c.grid_h);
    EXPECT_EQ(vs.comparison.metric_count, 0);  // the block measurements are not added to the sums
  }
}

// Where nothing can be measured slot 3 holds 0 in every plane, never what it held before.
TEST_F(BlockMap, UnmeasurableBlocksHoldZero) {
  struct Case {
    const char* what;
    int metric_type;
    int grid_w, grid_h;
    bool compare;
    const char* named_metric = nullptr;  // chosen by name instead of the type
  };
  const Case cases[] = {
      {"no compare sequence", 2, 16, 16, false},
      {"NONE", 0, 16, 16, true},
      {"VQM", 7, 16, 16, true},
      {"a type outside the table", 9, 16, 16, true},
      {"VMAF of blocks below its smallest size", 0, 16, 16, true, "vmaf"},
      {"the sum conversion", -1, 16, 16, true},
      {"a grid 0 wide", 2, 0, 16, true},
      {"a grid of negative height", 2, 16, -3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_blocks(64, 32, 16, 16);
    if (!c.compare) release_slot(vs.session, kCompareSlot);
    vs.comparison.metric_type = c.metric_type;
    vs.comparison.named_metric =
        c.named_metric != nullptr ? metric_chosen_by_name(c.named_metric) : nullptr;
    vs.view.grid_w = c.grid_w;
    vs.view.grid_h = c.grid_h;
    vs.comparison.metric_sum[0] = 1300;
    vs.comparison.metric_count = 10;
    run();
    for (int p = 0; p < 3; ++p)
      for (uint32_t i = 0; i < vs.session.plane_width[p] * vs.session.plane_height[p]; ++i)
        ASSERT_EQ(vs.session.slot_plane[kFilterSlot][p].data[i], 0)
            << "plane " << p << " sample " << i;
    // The sum conversion stays for the comparison stage, which prints what it converts.
    EXPECT_EQ(vs.comparison.metric_type, c.metric_type);
    EXPECT_EQ(vs.comparison.metric_sum[0], 1300);
    EXPECT_EQ(vs.comparison.metric_count, 10);
  }
}

}  // namespace

/*
 * Checks the amplified difference at two depths: straight calls on 8-bit rows and on 10-bit
 * samples held in two bytes, then whole frame comparisons through the viewer's state. The direct
 * tests feed small tables of sample pairs and gains whose results can be worked out by hand. The
 * stage tests fill the main and compare slots, run a comparison and read the picture left in the
 * difference slot as well as the reported lines. Each stage test gets a fresh state and slots from
 * the fixture, so gain and mode settings do not carry over.
 */
#include "analysis/amplified_difference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analysis/compare.h"
#include "control/metric_reports.h"
#include "model/geometry.h"
#include "model/slots.h"
#include "test_support.h"

namespace {

TEST(AmplifiedDifference, GainTimesTheDifferenceAroundMidGreyWithinTheByteRange) {
  struct Case {
    int a, b;
    double gain;
    int expected;
  };
  // The difference is b - a: 100 against 101 at gain 16 gives 128 + 16 = 144, and the swapped sign
  // gives 112. For the halves, 51 against 50 at 0.5 gives 127.5, which becomes 128, not 127.
  const Case cases[] = {
      {100, 100, 16, 128}, {100, 101, 16, 144}, {100, 99, 16, 112},   // the default gain
      {100, 108, 16, 255}, {100, 92, 16, 0},    {100, 107, 16, 240},  // 8 levels saturate
      {0, 255, 1, 255},    {255, 0, 1, 0},      {10, 13, 1, 131},     // gain 1: d + 128
      {50, 51, 0.5, 129},  {51, 50, 0.5, 128},  {50, 53, 0.5, 130},   // halves round up
      {7, 8, 255, 255},    {8, 7, 255, 0},      {9, 9, 255, 128},     // the largest gain
      {40, 42, 2.25, 133}, {42, 40, 2.25, 124},  // halves round up below 128 as well
  };
  for (const Case& c : cases) {
    // Long enough for any vector path, with the case at both ends.
    std::vector<uint8_t> a(37, 60), b(37, 60), out(37, 1);
    a.front() = a.back() = uint8_t(c.a);
    b.front() = b.back() = uint8_t(c.b);
    // The return value tells whether the rows differ at all, whatever the gain.
    EXPECT_EQ(amplified_difference_plane(a.data(), b.data(), out.data(), a.size(), c.gain),
              c.a != c.b);
    EXPECT_EQ(out.front(), c.expected) << c.a << " -> " << c.b << " gain " << c.gain;
    EXPECT_EQ(out.back(), c.expected);
    EXPECT_EQ(out[18], 128);
  }
}

// Two-byte samples may hold values above the depth's peak (a 10-bit file written with 16 bits):
// their differences reach +-65535 and still take 2^(b-1) + gain x d, held to 0 .. 2^b - 1.
TEST(AmplifiedDifference, TenBitSamplesAboveThePeakStillTakeTheFormula) {
  struct Case {
    uint16_t a, b;
    double gain;
    uint32_t expected;
  };
  const Case cases[] = {
      {0, 65535, 0.001, 578},  {65535, 0, 0.001, 446},  // 512 +- 65.535, rounded
      {0, 65535, 16, 1023},    {65535, 0, 16, 0},       // held to the range
      {1023, 2047, 0.5, 1023}, {500, 501, 4, 516},      // just past the peak, and within it
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> a(2 * 12, 0), b(2 * 12, 0), out(2 * 12, 0);
    // Low byte first, the order in which the results are put together again below.
    auto put = [](std::vector<uint8_t>& row, int x, uint16_t v) {
      row[2 * size_t(x)] = uint8_t(v);
      row[2 * size_t(x) + 1] = uint8_t(v >> 8);
    };
    put(a, 5, c.a);
    put(b, 5, c.b);
    auto picture = [](std::vector<uint8_t>& data) {
      Picture p;
      p.bit_depth = 10;
      p.plane[0] = {data.data(), 12, 1, 24};
      return p;
    };
    bool differs[kPlaneCount] = {};
    build_amplified_difference(picture(a), picture(b), picture(out), c.gain, differs);
    EXPECT_TRUE(differs[0]);
    // Sample 5 occupies bytes 10 and 11.
    EXPECT_EQ(uint32_t(out[10]) | uint32_t(out[11]) << 8, c.expected)
        << c.a << " -> " << c.b << " gain " << c.gain;
    EXPECT_EQ(uint32_t(out[0]) | uint32_t(out[1]) << 8, 512u);
  }
}

class AmplifiedStage : public ::testing::Test {
 protected:
  // The reference is bound to what the pointer owns, so state must stay declared before vs. The
  // sizes are set before the slots are allocated from them.
  AmplifiedStage() : state(std::make_unique<ViewerState>()), vs(*state) {
    vs.session.plane_width[0] = 24;
    vs.session.plane_height[0] = 10;
    derive_geometry(vs.session, vs.view);
    for (int slot : {kMainSlot, kCompareSlot, kDifferenceSlot}) alloc_slot(vs.session, slot);
  }
  ~AmplifiedStage() override {
    for (int slot = 0; slot < kSlotCount; ++slot) release_slot(vs.session, slot);
  }
  size_t samples(int p) const {
    return size_t(vs.session.plane_width[p]) * vs.session.plane_height[p];
  }
  uint8_t* plane(int slot, int p) { return vs.session.slot_plane[slot][p].data; }
  // Advances the frame number, so each call compares as a new frame; some tests call it just to
  // refill the difference slot.
  std::string compare_next_lines() {
    ++vs.session.frame_no;
    FrameResult frame;
    frame.frame_no = vs.session.frame_no;
    frame.comparison = compare_frames(vs.session, vs.comparison);
    return first_difference_lines(frame);
  }
  std::unique_ptr<ViewerState> state;
  ViewerState& vs;
};

TEST_F(AmplifiedStage, LumaIsAmplifiedChromaIsNeutralAndEveryPlaneIsStillDetected) {
  vs.comparison.cmp_mode = kAmplifiedDifferenceMode;
  ASSERT_EQ(vs.comparison.diff_gain, 16.0);  // the gain the state starts with
  for (int p = 0; p < kPlaneCount; ++p) {
    std::memset(plane(kMainSlot, p), 90, samples(p));
    std::memset(plane(kCompareSlot, p), 90, samples(p));
    // A filler other than 128, so the neutral chroma must really have been written.
    std::memset(plane(kDifferenceSlot, p), 7, samples(p));
  }
  plane(kCompareSlot, 0)[5] = 91;
  plane(kCompareSlot, 0)[6] = 88;
  plane(kCompareSlot, 2)[samples(2) - 1] = 60;  // only V differs in chroma

  EXPECT_EQ(compare_next_lines(), "Y diff in 1 frame\nV diff in 1 frame\n");
  EXPECT_EQ(plane(kDifferenceSlot, 0)[4], 128);
  EXPECT_EQ(plane(kDifferenceSlot, 0)[5], 144);
  EXPECT_EQ(plane(kDifferenceSlot, 0)[6], 96);
  // V's last sample differs by -30, which would saturate to 0 if chroma were amplified.
  for (int p : {1, 2})
    for (size_t i = 0; i < samples(p); ++i) ASSERT_EQ(plane(kDifferenceSlot, p)[i], 128) << p;

  vs.comparison.diff_gain = 64;
  compare_next_lines();
  // 128 + 64 = 192, while the difference of -2 gives 128 - 128 = 0.
  EXPECT_EQ(plane(kDifferenceSlot, 0)[5], 192);
  EXPECT_EQ(plane(kDifferenceSlot, 0)[6], 0);
}

TEST_F(AmplifiedStage, ModesZeroAndOneAreAsBefore) {
  for (int p = 0; p < kPlaneCount; ++p) {
    std::memset(plane(kMainSlot, p), 90, samples(p));
    std::memset(plane(kCompareSlot, p), 90, samples(p));
  }
  plane(kCompareSlot, 0)[0] = 91;
  vs.comparison.diff_gain = 100;  // the gain belongs to mode 3 alone
  vs.comparison.cmp_mode = 1;
  compare_next_lines();
  // A difference of 1 gives 128 + 1; gain 100 would have given 228. Equal samples are 0 here, not
  // mid-grey.
  EXPECT_EQ(plane(kDifferenceSlot, 0)[0], 129);
  EXPECT_EQ(plane(kDifferenceSlot, 0)[1], 0);
  EXPECT_EQ(plane(kDifferenceSlot, 1)[0], 0);
  vs.comparison.cmp_mode = 0;
  compare_next_lines();
  EXPECT_EQ(plane(kDifferenceSlot, 0)[0], 255);
  EXPECT_EQ(plane(kDifferenceSlot, 1)[0], 0);
}

}  // namespace

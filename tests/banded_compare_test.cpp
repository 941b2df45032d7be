// The read and comparison stages run as one pass of the band workers must leave every byte and
// value that the stages run in turn leave: two viewer states over the same files, one stepped
// by the one-pass read where it applies (step_frame otherwise), the other by read_stage and
// compare_frames, what control tells of each compared after every frame.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/compare.h"
#include "analysis/filters.h"
#include "control/frame_steps.h"
#include "model/frame_reader.h"
#include "model/geometry.h"
#include "model/slots.h"
#include "model/worker_pool.h"
#include "present/frame_pipeline.h"
#include "test_support.h"

namespace {

// Large enough to be cut into many bands and shared by the workers (352 x 288, 4:2:0).
constexpr int kWidth = 352, kHeight = 288;

uint8_t main_sample(int plane, int x, int y, int picture) {
  return uint8_t((x * 7 + y * 13 + plane * 50 + picture * 3) % 251);
}
// Equal to the main picture in most places, off by a few or far off elsewhere.
uint8_t compare_sample(int plane, int x, int y, int picture) {
  const int a = main_sample(plane, x, y, picture);
  const int pick = (x * 31 + y * 17 + plane + picture) % 23;
  const int v = pick < 15 ? a : pick == 22 ? a + 140 : a + pick - 18;
  return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

struct Viewer {
  std::unique_ptr<ViewerState> state = std::make_unique<ViewerState>();
  ViewerState& vs = *state;
  Viewer(const test::TempDir& dir, int metric_type, int cmp_mode, int sample_bits) {
    vs.session.plane_width[0] = kWidth;
    vs.session.plane_height[0] = kHeight;
    vs.session.format_code = 420;
    vs.session.sample_bits = sample_bits;
    derive_geometry(vs.session, vs.view);
    for (int slot : {kMainSlot, kCompareSlot, kDifferenceSlot}) alloc_slot(vs.session, slot);
    test::open_source(vs, kMainSlot, dir.file("a.yuv").c_str());
    test::open_source(vs, kCompareSlot, dir.file("b.yuv").c_str());
    vs.comparison.metric_type = metric_type;
    vs.comparison.metric_print = 2;
    vs.comparison.cmp_mode = cmp_mode;
  }
  ~Viewer() {
    for (int slot = 0; slot < kSlotCount; ++slot) release_slot(vs.session, slot);
  }
  std::vector<uint8_t> slot_bytes(int slot) const {
    std::vector<uint8_t> bytes;
    for (int p = 0; p < kPlaneCount; ++p) {
      const PlaneView plane = slot_picture(vs.session, slot)[p];
      bytes.insert(bytes.end(), plane.data, plane.data + plane.height * plane.stride);
    }
    return bytes;
  }
};

// What control tells of a comparison of the frame just read.
void report_comparison(ViewerState& vs, const FrameComparison& comparison) {
  FrameResult frame;
  frame.read = frame.compared = true;
  frame.frame_no = vs.session.frame_no;
  frame.comparison = comparison;
  frame.metric = vs.comparison.metric_result;
  report_frame(vs, frame);
}

// The stages one after another, as next_frame ran them before they could share one pass.
int next_frame_in_stages(ViewerState& vs) {
  const PicturesRead got = read_stage(vs.session, vs.run);
  if (got.main_ended) return 0;
  if (got.compare_read) vs.comparison.compare_ended = got.compare_ended;
  run_filter_stage(vs);
  if (slot_has_planes(vs.session, kCompareSlot))
    report_comparison(vs, compare_frames(vs.session, vs.comparison));
  return 1;
}

struct Case {
  const char* name;
  int main_pictures, compare_pictures;
  bool main_has_partial_tail;
  int metric_type, cmp_mode;
  int32_t window[4];
  int32_t compare_shift;  // a shift of the compare sequence leaves every frame to the stages
  int banded_frames;      // the first frames, which the one pass takes
  int sample_bits = 8;    // 10: each sample of the files in two bytes, low byte first
};

// A sequence of 8-bit samples as 10-bit ones: each moved up two bits, with low bits of its own.
std::vector<uint8_t> ten_bit(const std::vector<uint8_t>& eight) {
  std::vector<uint8_t> bytes(eight.size() * 2);
  for (size_t i = 0; i < eight.size(); ++i) {
    const uint32_t v = uint32_t(eight[i]) << 2 | uint32_t(i * 2654435761u >> 30);
    bytes[2 * i] = uint8_t(v);
    bytes[2 * i + 1] = uint8_t(v >> 8);
  }
  return bytes;
}

class BandedReadAndCompare : public ::testing::TestWithParam<Case> {
 protected:
  ~BandedReadAndCompare() override { set_worker_count(0); }
};

TEST_P(BandedReadAndCompare, LeavesWhatTheStagesInTurnLeave) {
  const Case& c = GetParam();
  test::TempDir dir;
  std::vector<uint8_t> a =
      test::planar_sequence(kWidth, kHeight, kWidth / 2, kHeight / 2, main_sample, c.main_pictures);
  std::vector<uint8_t> b = test::planar_sequence(kWidth, kHeight, kWidth / 2, kHeight / 2,
                                                 compare_sample, c.compare_pictures);
  if (c.sample_bits > 8) a = ten_bit(a), b = ten_bit(b);
  if (c.main_has_partial_tail) a.resize(a.size() + size_t(kWidth) * kHeight / 2, 9);
  test::write_file(dir.file("a.yuv"), a);
  test::write_file(dir.file("b.yuv"), b);
  set_worker_count(3);
  Viewer banded(dir, c.metric_type, c.cmp_mode, c.sample_bits),
      staged(dir, c.metric_type, c.cmp_mode, c.sample_bits);
  for (Viewer* viewer : {&banded, &staged}) {
    for (int i = 0; i < 4; ++i) viewer->vs.comparison.metric_window[i] = c.window[i];
    if (c.compare_shift != 0) {
      viewer->vs.session.shift_count[kCompareSlot] = 1;
      viewer->vs.session.shift_table[kCompareSlot][0] = c.compare_shift;
    }
  }

  const int frames = c.main_pictures + 1;  // one more: the end of the main sequence
  for (int frame = 0; frame < frames; ++frame) {
    SCOPED_TRACE(testing::Message() << "frame " << frame + 1);
    std::string banded_out, banded_err, staged_out, staged_err;
    int banded_result, staged_result;
    {
      test::CapturedOutput captured;
      ViewerState& vs = banded.vs;
      const std::optional<FrameComparison> one_pass =
          read_and_compare_in_bands(vs.session, vs.comparison, vs.filters);
      EXPECT_EQ(one_pass.has_value(), frame < c.banded_frames);
      if (one_pass) report_comparison(vs, *one_pass);
      banded_result = one_pass || step_frame(vs).read ? 1 : 0;
      banded_out = captured.out();
      banded_err = captured.err();
    }
    {
      test::CapturedOutput captured;
      staged_result = next_frame_in_stages(staged.vs);
      staged_out = captured.out();
      staged_err = captured.err();
    }
    EXPECT_EQ(banded_result, frame < c.main_pictures ? 1 : 0);
    EXPECT_EQ(banded_result, staged_result);
    EXPECT_EQ(banded_out, staged_out);
    EXPECT_EQ(banded_err, staged_err);
    const ViewerState &b = banded.vs, &s = staged.vs;
    EXPECT_EQ(b.session.frame_no, s.session.frame_no);
    EXPECT_EQ(b.comparison.compare_ended, s.comparison.compare_ended);
    EXPECT_EQ(b.comparison.metric_count, s.comparison.metric_count);
    for (int p = 0; p < kPlaneCount; ++p) {
      EXPECT_EQ(b.comparison.metric_result.headline()[p], s.comparison.metric_result.headline()[p]);
      EXPECT_EQ(b.comparison.metric_sum[p], s.comparison.metric_sum[p]);
      EXPECT_EQ(b.comparison.first_diff_frame[p], s.comparison.first_diff_frame[p]);
    }
    for (int slot : {kMainSlot, kCompareSlot, kDifferenceSlot})
      EXPECT_TRUE(banded.slot_bytes(slot) == staged.slot_bytes(slot)) << "slot " << slot;
    for (int slot : {kMainSlot, kCompareSlot})
      EXPECT_EQ(ftello(test::raw_stream(b, slot)), ftello(test::raw_stream(s, slot)))
          << "slot " << slot;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BandedReadAndCompare,
    ::testing::Values(
        Case{"PsnrSignedDifference", 3, 3, false, 1, 1, {0, 0, 0, 0}, 0, 3},
        Case{"MseMaskInAWindowAcrossBands", 3, 3, false, 2, 0, {5, 3, 301, 201}, 0, 3},
        Case{"ShorterCompareSequence", 4, 2, false, 1, 1, {0, 0, 0, 0}, 0, 2},
        Case{"MainEndsInAPartialPicture", 2, 3, true, 1, 0, {0, 0, 0, 0}, 0, 2},
        Case{"ShiftedCompareSequence", 3, 4, false, 1, 1, {0, 0, 0, 0}, 1, 0},
        Case{"SsimIsNotFusable", 2, 2, false, 6, 1, {0, 0, 0, 0}, 0, 0},
        Case{"TenBitPsnrSignedDifference", 3, 3, false, 1, 1, {0, 0, 0, 0}, 0, 3, 10},
        Case{"TenBitMseInAWindowShorterCompare", 3, 2, false, 2, 0, {5, 3, 301, 201}, 0, 2, 10},
        Case{"TenBitMainEndsInAPartialPicture", 2, 3, true, 1, 0, {0, 0, 0, 0}, 0, 2, 10}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

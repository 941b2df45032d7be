#include "model/frame_reader.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include "model/geometry.h"
#include "model/slots.h"
#include "present/frame_pipeline.h"
#include "test_support.h"

namespace {

// Pictures whose samples name them: Y = index, U = 100 + index, V = 200 + index.
std::vector<uint8_t> numbered_pictures(const ViewerState& vs, int count) {
  std::vector<uint8_t> bytes;
  for (int k = 0; k < count; ++k)
    for (int p = 0; p < 3; ++p)
      bytes.insert(bytes.end(), size_t(vs.session.plane_width[p]) * vs.session.plane_height[p],
                   uint8_t(p * 100 + k));
  return bytes;
}

class FrameReader : public ::testing::Test {
 protected:
  FrameReader() : state(std::make_unique<ViewerState>()), vs(*state) {
    vs.session.plane_width[0] = 16;
    vs.session.plane_height[0] = 8;
    derive_geometry(vs);
  }
  ~FrameReader() override {
    for (int slot = 0; slot < kSlotCount; ++slot) release_slot(vs, slot);
  }
  // Opens a file into a slot and gives the slot buffers, as the opening and cmp do.
  void attach(int slot, const std::vector<uint8_t>& bytes, const char* name) {
    test::write_file(dir.file(name), bytes);
    ASSERT_TRUE(test::open_source(vs, slot, dir.file(name).c_str()));
    ASSERT_EQ(alloc_slot(vs, slot), 0);
  }
  uint8_t y_of(int slot) const { return vs.session.slot_plane[slot][0].data[0]; }

  std::unique_ptr<ViewerState> state;
  ViewerState& vs;
  test::TempDir dir;
};

TEST_F(FrameReader, ReadsEveryPictureThenReportsTheEnd) {
  attach(kMainSlot, numbered_pictures(vs, 3), "main.yuv");
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(next_frame(vs), 1);
    EXPECT_EQ(vs.session.frame_no, k + 1);
    EXPECT_EQ(y_of(kMainSlot), k);
    EXPECT_EQ(vs.session.slot_plane[0][1].data[0], 100 + k);
    EXPECT_EQ(vs.session.slot_plane[0][2].data[31], 200 + k);
  }
  EXPECT_EQ(next_frame(vs), 0);
  EXPECT_EQ(vs.session.frame_no, 3);
}

TEST_F(FrameReader, APartialTailIsTheEnd) {
  std::vector<uint8_t> bytes = numbered_pictures(vs, 2);
  bytes.resize(bytes.size() + 20, 77);
  attach(kMainSlot, bytes, "main.yuv");
  EXPECT_EQ(next_frame(vs), 1);
  EXPECT_EQ(next_frame(vs), 1);
  EXPECT_EQ(next_frame(vs), 0);
  EXPECT_EQ(vs.session.frame_no, 2);
  EXPECT_EQ(y_of(kMainSlot), 77);  // the bytes that did arrive of the short plane
}

TEST_F(FrameReader, ASingleShiftMovesTheCompareSequence) {
  attach(kMainSlot, numbered_pictures(vs, 10), "main.yuv");
  attach(kCompareSlot, numbered_pictures(vs, 10), "cmp.yuv");
  vs.session.shift_count[1] = 1;
  vs.session.shift_table[1][0] = 3;
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(next_frame(vs), 1);
    EXPECT_EQ(y_of(kMainSlot), k);
    EXPECT_EQ(y_of(kCompareSlot), k + 3);
  }
}

TEST_F(FrameReader, ShiftsAreUsedCyclically) {
  attach(kMainSlot, numbered_pictures(vs, 10), "main.yuv");
  attach(kCompareSlot, numbered_pictures(vs, 10), "cmp.yuv");
  vs.session.shift_count[1] = 2;
  vs.session.shift_table[1][0] = 0;
  vs.session.shift_table[1][1] = 1;
  std::vector<int> seen;
  for (int k = 0; k < 5; ++k) {
    ASSERT_EQ(next_frame(vs), 1);
    seen.push_back(y_of(kCompareSlot));
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 2, 2, 4, 4}));
}

TEST_F(FrameReader, ANegativePositionLeavesTheFileWhereItStands) {
  attach(kMainSlot, numbered_pictures(vs, 4), "main.yuv");
  attach(kCompareSlot, numbered_pictures(vs, 4), "cmp.yuv");
  vs.session.shift_count[1] = 1;
  vs.session.shift_table[1][0] = -1;
  ASSERT_EQ(next_frame(vs), 1);
  EXPECT_EQ(y_of(kCompareSlot), 0);  // read from the start, where the file stood
  ASSERT_EQ(next_frame(vs), 1);
  EXPECT_EQ(y_of(kCompareSlot), 0);  // index 1 shifted by -1
}

TEST_F(FrameReader, ANegativePictureIndexStillPicksAShiftInsideTheTable) {
  attach(kMainSlot, numbered_pictures(vs, 4), "main.yuv");
  vs.session.shift_count[0] = 3;
  vs.session.shift_table[0][0] = 0;
  vs.session.shift_table[0][1] = 5;
  vs.session.shift_table[0][2] = 2;
  vs.session.frame_no = -1;  // as after "go 0"
  // -1 mod 3 is taken as entry 2: position (-1 + 2) pictures.
  EXPECT_EQ(absolute_read_index(vs, 0), 1);
}

TEST_F(FrameReader, RelativeModeReadsOnFromTheFilePosition) {
  attach(kMainSlot, numbered_pictures(vs, 6), "main.yuv");
  vs.session.shift_count[0] = -1;
  fseeko(test::raw_stream(vs, 0), off_t(2 * frame_bytes(vs)), SEEK_SET);
  ASSERT_EQ(next_frame(vs), 1);
  EXPECT_EQ(y_of(kMainSlot), 2);
  ASSERT_EQ(next_frame(vs), 1);
  EXPECT_EQ(y_of(kMainSlot), 3);
  EXPECT_EQ(vs.session.frame_no, 2);
}

TEST_F(FrameReader, AShorterCompareSequenceKeepsItsLastPicture) {
  attach(kMainSlot, numbered_pictures(vs, 4), "main.yuv");
  attach(kCompareSlot, numbered_pictures(vs, 2), "cmp.yuv");
  for (int k = 0; k < 4; ++k) ASSERT_EQ(next_frame(vs), 1);
  EXPECT_EQ(vs.session.frame_no, 4);
  EXPECT_EQ(y_of(kCompareSlot), 1);
}

TEST_F(FrameReader, AFieldModeWithoutReadMethodReadsNothing) {
  attach(kMainSlot, numbered_pictures(vs, 1), "main.yuv");
  vs.session.interlace_mode = 3;
  for (int k = 1; k <= 3; ++k) {
    ASSERT_EQ(next_frame(vs), 1);
    EXPECT_EQ(vs.session.frame_no, k);
  }
  EXPECT_EQ(y_of(kMainSlot), 0);  // untouched zero-filled buffer
}

class SaveStage : public FrameReader {
 protected:
  void start_saving(int slot) {
    vs.session.save_slot = slot;
    vs.session.slot_file[kDifferenceSlot] = std::fopen(dir.file("out.yuv").c_str(), "wb");
    ASSERT_NE(vs.session.slot_file[kDifferenceSlot], nullptr);
  }
  std::vector<uint8_t> saved() {
    release_slot(vs, kDifferenceSlot);  // closes the save output
    return test::read_file(dir.file("out.yuv"));
  }
};

TEST_F(SaveStage, WritesThePicturesOfTheChosenSlotExactly) {
  const std::vector<uint8_t> pictures = numbered_pictures(vs, 3);
  attach(kMainSlot, pictures, "main.yuv");
  start_saving(kMainSlot);
  while (next_frame(vs) == 1) {
  }
  EXPECT_EQ(saved(), pictures);
}

TEST_F(SaveStage, GreyPicturesAreSavedAsTheirLumaAlone) {
  vs.session.format_code = -400;
  derive_geometry(vs);
  const std::vector<uint8_t> pictures = numbered_pictures(vs, 2);
  ASSERT_EQ(pictures.size(), 2u * 16 * 8);
  attach(kMainSlot, pictures, "main.yuv");
  start_saving(kMainSlot);
  while (next_frame(vs) == 1) {
  }
  EXPECT_EQ(saved(), pictures);
}

TEST_F(SaveStage, NothingIsWrittenForNoSlotOrASlotWithoutBuffers) {
  attach(kMainSlot, numbered_pictures(vs, 2), "main.yuv");
  for (int slot : {-1, 6, 10, 12}) {
    start_saving(slot);
    ASSERT_EQ(next_frame(vs), 1);
    EXPECT_TRUE(saved().empty()) << "slot " << slot;
    vs.session.frame_no = 0;
  }
}

TEST(FramePositions, SequencesAboveFourGibibytesReachEveryPicture) {
  // A sparse file of 4:2:0 352x288 pictures a little over 4 GiB: the last picture holds a mark.
  test::TempDir dir;
  auto state = std::make_unique<ViewerState>();
  ViewerState& vs = *state;
  vs.session.plane_width[0] = 352;
  vs.session.plane_height[0] = 288;
  derive_geometry(vs);
  const int64_t pictures = (int64_t(1) << 32) / int64_t(frame_bytes(vs)) + 3;
  const std::string path = dir.file("big.yuv");
  {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(fseeko(out, off_t((pictures - 1) * int64_t(frame_bytes(vs))), SEEK_SET), 0);
    std::vector<uint8_t> last(frame_bytes(vs), 9);
    ASSERT_EQ(std::fwrite(last.data(), 1, last.size(), out), last.size());
    std::fclose(out);
  }
  test::open_source(vs, 0, path.c_str());
  ASSERT_EQ(alloc_slot(vs, 0), 0);
  vs.session.frame_no = int32_t(pictures - 1);
  ASSERT_EQ(next_frame(vs), 1);
  EXPECT_EQ(vs.session.slot_plane[0][0].data[0], 9);
  EXPECT_EQ(next_frame(vs), 0);
  release_slot(vs, 0);
}

}  // namespace

/*
 * Checks how frames are read, compared and saved, by running next_frame on small files whose
 * sample values tell which picture arrived. A test sets the geometry first, because the numbered
 * pictures, the slot buffers and the read positions all follow from it, then attaches files to
 * slots and steps through frames. Session fields such as frame_no, shift_table, interlace_mode and
 * save_slot steer each step, and the tests look at the slot planes, the returned result or the
 * saved file afterwards. One test also passes the result to report_frame, to separate what the
 * pipeline does from what is printed.
 */
#include "model/frame_reader.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include "control/frame_steps.h"
#include "model/geometry.h"
#include "model/save_output.h"
#include "model/slots.h"
#include "present/frame_pipeline.h"
#include "test_support.h"

namespace {

// Pictures whose samples name them: Y = index, U = 100 + index, V = 200 + index.
std::vector<uint8_t> numbered_pictures(const ViewerState& vs, int count) {
  std::vector<uint8_t> bytes;
  // The planes stay distinct only for small counts: V wraps past 255 from k = 56 on, and Y reaches
  // U's first value at k = 100. Chroma planes of size 0 add no bytes, so a grey geometry gives
  // luma alone.
  for (int k = 0; k < count; ++k)
    for (int p = 0; p < 3; ++p)
      bytes.insert(bytes.end(), size_t(vs.session.plane_width[p]) * vs.session.plane_height[p],
                   uint8_t(p * 100 + k));
  return bytes;
}

// Holds a 16x8 geometry with nothing attached. At 4:2:0 a picture is 128 + 32 + 32 = 192 bytes.
// The destructor body releases every slot while the state and the directory still exist, since
// members are destroyed after it.
class FrameReader : public ::testing::Test {
 protected:
  FrameReader() : state(std::make_unique<ViewerState>()), vs(*state) {
    vs.session.plane_width[0] = 16;
    vs.session.plane_height[0] = 8;
    derive_geometry(vs.session, vs.view);
  }
  ~FrameReader() override {
    for (int slot = 0; slot < kSlotCount; ++slot) release_slot(vs.session, slot);
  }
  // Opens a file into a slot and gives the slot buffers, as the opening and cmp do.
  void attach(int slot, const std::vector<uint8_t>& bytes, const char* name) {
    test::write_file(dir.file(name), bytes);
    ASSERT_TRUE(test::open_source(vs, slot, dir.file(name).c_str()));
    ASSERT_EQ(alloc_slot(vs.session, slot), 0);
  }
  // One sample is enough, as numbered_pictures fills the whole luma plane with the picture's
  // index.
  uint8_t y_of(int slot) const { return vs.session.slot_plane[slot][0].data[0]; }

  std::unique_ptr<ViewerState> state;
  ViewerState& vs;
  test::TempDir dir;
};

TEST_F(FrameReader, ReadsEveryPictureThenReportsTheEnd) {
  attach(kMainSlot, numbered_pictures(vs, 3), "main.yuv");
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(next_frame(vs).read);
    EXPECT_EQ(vs.session.frame_no, k + 1);
    EXPECT_EQ(y_of(kMainSlot), k);
    EXPECT_EQ(vs.session.slot_plane[0][1].data[0], 100 + k);
    // Sample 31 is the last of the 8x4 V plane, so this also shows that the plane was filled to
    // its end.
    EXPECT_EQ(vs.session.slot_plane[0][2].data[31], 200 + k);
  }
  EXPECT_FALSE(next_frame(vs).read);
  EXPECT_EQ(vs.session.frame_no, 3);
}

TEST_F(FrameReader, APartialTailIsTheEnd) {
  std::vector<uint8_t> bytes = numbered_pictures(vs, 2);
  // 20 bytes are less than the 128 of a luma plane, so the third read stops inside Y. Its value 77
  // differs from the indices 0 and 1.
  bytes.resize(bytes.size() + 20, 77);
  attach(kMainSlot, bytes, "main.yuv");
  EXPECT_TRUE(next_frame(vs).read);
  EXPECT_TRUE(next_frame(vs).read);
  EXPECT_FALSE(next_frame(vs).read);
  EXPECT_EQ(vs.session.frame_no, 2);
  EXPECT_EQ(y_of(kMainSlot), 77);  // the bytes that did arrive of the short plane
}

TEST_F(FrameReader, ASingleShiftMovesTheCompareSequence) {
  attach(kMainSlot, numbered_pictures(vs, 10), "main.yuv");
  attach(kCompareSlot, numbered_pictures(vs, 10), "cmp.yuv");
  vs.session.shift_count[1] = 1;
  // Frame k takes compare picture k + 3. Four frames reach picture 6 of 10, so the end of the file
  // plays no part.
  vs.session.shift_table[1][0] = 3;
  for (int k = 0; k < 4; ++k) {
    ASSERT_TRUE(next_frame(vs).read);
    EXPECT_EQ(y_of(kMainSlot), k);
    EXPECT_EQ(y_of(kCompareSlot), k + 3);
  }
}

TEST_F(FrameReader, ShiftsAreUsedCyclically) {
  attach(kMainSlot, numbered_pictures(vs, 10), "main.yuv");
  attach(kCompareSlot, numbered_pictures(vs, 10), "cmp.yuv");
  vs.session.shift_count[1] = 2;
  vs.session.shift_table[1][0] = 0;
  // Frame k uses entry k mod 2, so the positions are 0+0, 1+1, 2+0, 3+1 and 4+0. Pictures 2 and 4
  // come twice, which needs a seek backwards or to the same place.
  vs.session.shift_table[1][1] = 1;
  std::vector<int> seen;
  for (int k = 0; k < 5; ++k) {
    ASSERT_TRUE(next_frame(vs).read);
    seen.push_back(y_of(kCompareSlot));
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 2, 2, 4, 4}));
}

TEST_F(FrameReader, ANegativePositionLeavesTheFileWhereItStands) {
  attach(kMainSlot, numbered_pictures(vs, 4), "main.yuv");
  attach(kCompareSlot, numbered_pictures(vs, 4), "cmp.yuv");
  vs.session.shift_count[1] = 1;
  vs.session.shift_table[1][0] = -1;
  ASSERT_TRUE(next_frame(vs).read);
  EXPECT_EQ(y_of(kCompareSlot), 0);  // read from the start, where the file stood
  ASSERT_TRUE(next_frame(vs).read);
  EXPECT_EQ(y_of(kCompareSlot), 0);  // index 1 shifted by -1
}

TEST_F(FrameReader, ANegativePictureIndexStillPicksAShiftInsideTheTable) {
  attach(kMainSlot, numbered_pictures(vs, 4), "main.yuv");
  vs.session.shift_count[0] = 3;
  vs.session.shift_table[0][0] = 0;
  // The three entries would give -1 + 0 = -1, -1 + 5 = 4 and -1 + 2 = 1, so the result shows which
  // one was picked. The remainder of -1 by 3 is -1 in C++, which would index before the table.
  vs.session.shift_table[0][1] = 5;
  vs.session.shift_table[0][2] = 2;
  vs.session.frame_no = -1;  // as after "go 0"
  // -1 mod 3 is taken as entry 2: position (-1 + 2) pictures.
  EXPECT_EQ(absolute_read_index(vs.session, 0), 1);
}

TEST_F(FrameReader, RelativeModeReadsOnFromTheFilePosition) {
  attach(kMainSlot, numbered_pictures(vs, 6), "main.yuv");
  vs.session.shift_count[0] = -1;
  // frame_no is still 0, so a read by index would give picture 0. Getting 2 and then 3 shows that
  // the file position decides, while frame_no merely counts the frames read.
  fseeko(test::raw_stream(vs, 0), off_t(2 * frame_bytes(vs.session)), SEEK_SET);
  ASSERT_TRUE(next_frame(vs).read);
  EXPECT_EQ(y_of(kMainSlot), 2);
  ASSERT_TRUE(next_frame(vs).read);
  EXPECT_EQ(y_of(kMainSlot), 3);
  EXPECT_EQ(vs.session.frame_no, 2);
}

TEST_F(FrameReader, AShorterCompareSequenceKeepsItsLastPicture) {
  attach(kMainSlot, numbered_pictures(vs, 4), "main.yuv");
  attach(kCompareSlot, numbered_pictures(vs, 2), "cmp.yuv");
  // Frames 3 and 4 find no compare picture, yet the step still succeeds because only the main
  // sequence decides the end. The compare buffer keeps picture 1.
  for (int k = 0; k < 4; ++k) ASSERT_TRUE(next_frame(vs).read);
  EXPECT_EQ(vs.session.frame_no, 4);
  EXPECT_EQ(y_of(kCompareSlot), 1);
}

TEST_F(FrameReader, AFieldModeWithoutReadMethodReadsNothing) {
  attach(kMainSlot, numbered_pictures(vs, 1), "main.yuv");
  vs.session.interlace_mode = 3;
  // The file has one picture but three steps succeed: with nothing read, the end is never met, and
  // frame_no still advances.
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(next_frame(vs).read);
    EXPECT_EQ(vs.session.frame_no, k);
  }
  EXPECT_EQ(y_of(kMainSlot), 0);  // untouched zero-filled buffer
}

// The pipeline hands back what each frame gave and prints none of it; control tells it, the
// first-difference lines on standard output, then on standard error the end of the compare
// sequence, the metric line and last a failure of the save stage.
TEST_F(FrameReader, NextFrameReturnsTheFramesResultThatControlTells) {
  attach(kMainSlot, numbered_pictures(vs, 2), "main.yuv");
  std::vector<uint8_t> compare = numbered_pictures(vs, 1);
  const size_t luma = size_t(vs.session.plane_width[0]) * vs.session.plane_height[0];
  for (size_t i = luma; i < luma + luma / 4; ++i) compare[i] += 2;  // U alone, by 2
  attach(kCompareSlot, compare, "cmp.yuv");
  copy_text(vs.session.slot_name[kCompareSlot], "cmp.yuv");
  ASSERT_EQ(alloc_slot(vs.session, kDifferenceSlot), 0);
  vs.comparison.metric_type = 1;  // PSNR
  vs.comparison.metric_print = 1;
  ASSERT_TRUE(open_save_output(vs.session, "/dev/full"));
  vs.session.save_slot = kMainSlot;

  struct Told {
    FrameResult frame;
    std::string pipeline_out, pipeline_err, out, err;
  };
  // Runs one frame with two captures in turn. The inner block ends the first capture before
  // report_frame runs, so the pipeline's output and the report's output cannot mix.
  auto step = [&] {
    Told told;
    {
      test::CapturedOutput captured;
      told.frame = next_frame(vs);
      told.pipeline_out = captured.out();
      told.pipeline_err = captured.err();
    }
    test::CapturedOutput captured;
    report_frame(vs, told.frame);
    told.out = captured.out();
    told.err = captured.err();
    return told;
  };

  const Told first = step();
  EXPECT_TRUE(first.frame.read && first.frame.compare_read && first.frame.compared);
  EXPECT_EQ(first.frame.frame_no, 1);
  EXPECT_FALSE(first.frame.compare_ended);
  EXPECT_TRUE(first.frame.metric.differs[1]);
  EXPECT_FALSE(first.frame.metric.differs[0] || first.frame.metric.differs[2]);
  EXPECT_EQ(first.pipeline_out + first.pipeline_err, "");
  EXPECT_EQ(first.out, "U diff in 1 frame\n");
  // U differs by 2 everywhere, so its MSE is 4 and the PSNR is 10 log10(255 * 255 / 4) = 42.1102.
  // Equal planes are given as 100. /dev/full refuses every write with "No space left on device",
  // which makes the save fail on this first frame.
  EXPECT_EQ(first.err,
            "PSNR 1 Y:100.0000 U:42.1102 V:100.0000\n"
            "Save output /dev/full: writing failed: No space left on device; saving stopped\n");

  const Told second = step();
  EXPECT_TRUE(second.frame.read && second.frame.compare_ended);
  EXPECT_EQ(second.frame.frame_no, 2);
  EXPECT_EQ(second.pipeline_out + second.pipeline_err, "");
  // Against the stale compare picture Y and V differ now; U's difference was told at frame 1.
  EXPECT_EQ(second.out, "Y diff in 2 frame\nV diff in 2 frame\n");
  // Main picture 2 holds 1, 101, 201 and the stale compare picture 0, 102, 200. Each plane is off
  // by 1, so the MSE is 1 and the PSNR 48.1308. The save failure is not repeated, as saving
  // stopped at frame 1.
  EXPECT_EQ(second.err,
            "Compare sequence cmp.yuv has ended: frames from 2 on are not added to the averages\n"
            "PSNR 2 Y:48.1308 U:48.1308 V:48.1308\n");
  EXPECT_EQ(vs.run.doubtful_warnings, 1);
  EXPECT_EQ(vs.comparison.metric_count, 1) << "the stale compare picture is not averaged in";

  const Told end = step();
  EXPECT_FALSE(end.frame.read);
  EXPECT_EQ(end.frame.frame_no, 2);
  EXPECT_EQ(end.out + end.err, "");
}

// The save output lives in the file entry of kDifferenceSlot, while save_slot names the slot whose
// picture is written. Calls go start_saving, frames, saved, and saved ends the saving.
class SaveStage : public FrameReader {
 protected:
  void start_saving(int slot) {
    vs.session.save_slot = slot;
    vs.session.slot_file[kDifferenceSlot] = std::fopen(dir.file("out.yuv").c_str(), "wb");
    ASSERT_NE(vs.session.slot_file[kDifferenceSlot], nullptr);
  }
  std::vector<uint8_t> saved() {
    // Closing also flushes what stdio still buffers; reading the file before that could miss its
    // last bytes.
    release_slot(vs.session, kDifferenceSlot);  // closes the save output
    return test::read_file(dir.file("out.yuv"));
  }
};

TEST_F(SaveStage, WritesThePicturesOfTheChosenSlotExactly) {
  const std::vector<uint8_t> pictures = numbered_pictures(vs, 3);
  attach(kMainSlot, pictures, "main.yuv");
  start_saving(kMainSlot);
  while (next_frame(vs).read) {
  }
  EXPECT_EQ(saved(), pictures);
}

TEST_F(SaveStage, GreyPicturesAreSavedAsTheirLumaAlone) {
  // The format must change before numbered_pictures and attach, which take the chroma sizes from
  // the session. With no chroma a picture is 128 bytes, as the size check confirms.
  vs.session.format_code = -400;
  derive_geometry(vs.session, vs.view);
  const std::vector<uint8_t> pictures = numbered_pictures(vs, 2);
  ASSERT_EQ(pictures.size(), 2u * 16 * 8);
  attach(kMainSlot, pictures, "main.yuv");
  start_saving(kMainSlot);
  while (next_frame(vs).read) {
  }
  EXPECT_EQ(saved(), pictures);
}

TEST_F(SaveStage, NothingIsWrittenForNoSlotOrASlotWithoutBuffers) {
  attach(kMainSlot, numbered_pictures(vs, 2), "main.yuv");
  for (int slot : {-1, 6, 10, 12}) {
    start_saving(slot);
    ASSERT_TRUE(next_frame(vs).read);
    EXPECT_TRUE(saved().empty()) << "slot " << slot;
    // Starts the next round at picture 0 again. Without this the two-picture file would run out in
    // the third of the four rounds and the read would fail.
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
  derive_geometry(vs.session, vs.view);
  // A picture is 152064 bytes, so this gives 28244 + 3 = 28247. The last one starts at byte
  // 4295199744, which is 232448 above 4 GiB. An offset cut to 32 bits would land at 232448, in the
  // hole that reads as 0 and not 9.
  const int64_t pictures = (int64_t(1) << 32) / int64_t(frame_bytes(vs.session)) + 3;
  const std::string path = dir.file("big.yuv");
  {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(fseeko(out, off_t((pictures - 1) * int64_t(frame_bytes(vs.session))), SEEK_SET), 0);
    std::vector<uint8_t> last(frame_bytes(vs.session), 9);
    ASSERT_EQ(std::fwrite(last.data(), 1, last.size(), out), last.size());
    std::fclose(out);
  }
  test::open_source(vs, 0, path.c_str());
  ASSERT_EQ(alloc_slot(vs.session, 0), 0);
  // Jumps straight to the last picture, as frame_no is the index of the next one to read.
  vs.session.frame_no = int32_t(pictures - 1);
  ASSERT_TRUE(next_frame(vs).read);
  EXPECT_EQ(vs.session.slot_plane[0][0].data[0], 9);
  EXPECT_FALSE(next_frame(vs).read);
  release_slot(vs.session, 0);
}

}  // namespace

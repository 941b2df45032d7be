// The field-mode read methods and the packed -411 read: kernels on real files, and the frame
// reader driving them over sequences of several pictures.
#include "model/read_methods.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>

#include "model/geometry.h"
#include "model/slots.h"
#include "present/frame_pipeline.h"
#include "test_support.h"

namespace {

constexpr uint8_t kUntouched = 0xEE;

// Three plane buffers of the sizes a slot would have, filled with a mark so that every byte a
// read did not write (the spare rows above all) can be seen.
class Planes {
 public:
  Planes(uint32_t width, uint32_t height, uint32_t chroma_width, uint32_t chroma_height) {
    const uint32_t widths[3] = {width, chroma_width, chroma_width};
    const uint32_t heights[3] = {height, chroma_height, chroma_height};
    for (int p = 0; p < 3; ++p) {
      storage_[p].assign(plane_buffer_bytes(widths[p], heights[p]) + 1, kUntouched);
      view_[p] = {storage_[p].data(), widths[p], heights[p], widths[p]};
    }
  }
  const Picture& view() const { return view_; }
  uint8_t at(int p, size_t index) const { return storage_[p][index]; }
  // True when nothing after the plane's samples was written.
  bool only_samples_written(int p) const {
    for (size_t i = size_t(view_[p].width) * view_[p].height; i < storage_[p].size(); ++i)
      if (storage_[p][i] != kUntouched) return false;
    return true;
  }
  // Row labels of a plane whose rows each hold one repeated byte: label + 0x20 * plane.
  std::string rows(int p) const {
    std::string labels;
    for (uint32_t y = 0; y < view_[p].height; ++y) {
      const uint8_t first = storage_[p][size_t(y) * view_[p].width];
      for (uint32_t x = 1; x < view_[p].width; ++x)
        if (storage_[p][size_t(y) * view_[p].width + x] != first)
          return "row " + std::to_string(y) + " mixed";
      labels += char(first - 0x20 * p);
    }
    return labels;
  }

 private:
  std::vector<uint8_t> storage_[3];
  Picture view_{};
};

// Rows of W bytes, one row per label; plane p's bytes are label + 0x20 * p.
void append_rows(std::vector<uint8_t>& bytes, int p, uint32_t width, const std::string& labels) {
  for (char label : labels) bytes.insert(bytes.end(), width, uint8_t(label + 0x20 * p));
}

class ReadKernel : public ::testing::Test {
 protected:
  ~ReadKernel() override {
    if (file != nullptr) std::fclose(file);
  }
  void open_bytes(const std::vector<uint8_t>& bytes) {
    test::write_file(dir.file("seq.yuv"), bytes);
    file = std::fopen(dir.file("seq.yuv").c_str(), "rb");
    ASSERT_NE(file, nullptr);
  }
  int64_t position() const { return int64_t(ftello(file)); }

  test::TempDir dir;
  std::FILE* file = nullptr;
};

// Modes 1 and 2 read frames; 16, 32 and 33 read planes that hold one field's rows and then the
// other's. Each plane's rows are given as labels: "stored" is the order in the file.
struct RowCase {
  int mode;
  std::string stored;
  std::string shown;
};

TEST_F(ReadKernel, SplitAndFieldBlockReadsPutEveryRowInItsPlace) {
  const RowCase cases[] = {
      // Four rows: a frame a b c d has the top field a c and the bottom field b d.
      {0x01, "abcd", "acbd"},
      {0x02, "abcd", "bdac"},
      {0x10, "acbd", "abcd"},
      {0x20, "acbd", "badc"},
      {0x21, "acbd", "bdac"},
      // Five rows: a top field of three (a c e) and a bottom field of two (b d).
      {0x01, "abcde", "acebd"},
      {0x02, "abcde", "bdace"},
      {0x10, "acebd", "abcde"},
      {0x20, "bdace", "abcde"},
      {0x21, "bdace", "acebd"},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " rows " + c.stored);
    const uint32_t width = 3, height = uint32_t(c.stored.size());
    std::vector<uint8_t> bytes;
    for (int p = 0; p < 3; ++p) append_rows(bytes, p, width, c.stored);
    bytes.push_back(0);  // a following picture starts here
    open_bytes(bytes);
    Planes planes(width, height, width, height);
    EXPECT_EQ(read_picture(file, numbered_layout(444), c.mode, 0, planes.view()),
              ReadResult::whole);
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(planes.rows(p), c.shown) << "plane " << p;
      EXPECT_TRUE(planes.only_samples_written(p)) << "plane " << p;
    }
    EXPECT_EQ(position(), int64_t(bytes.size()) - 1);  // the next picture is read in step
    std::fclose(file);
    file = nullptr;
  }
}

// 4:2:0 with a luma height of 6 has chroma planes of 3 rows: every picture must still take its
// exact planar size from the file.
TEST_F(ReadKernel, OddChromaHeightsKeepLaterPicturesInStep) {
  const uint32_t width = 4;
  std::vector<uint8_t> bytes;
  for (const std::string frame : {"abcdef", "ghijkl"}) {
    append_rows(bytes, 0, width, frame);
    append_rows(bytes, 1, width / 2, frame.substr(0, 3));
    append_rows(bytes, 2, width / 2, frame.substr(3, 3));
  }
  for (int mode : {0x01, 0x21}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    open_bytes(bytes);
    Planes planes(width, 6, width / 2, 3);
    ASSERT_EQ(read_picture(file, numbered_layout(420), mode, 0, planes.view()), ReadResult::whole);
    ASSERT_EQ(read_picture(file, numbered_layout(420), mode, 1, planes.view()), ReadResult::whole);
    if (mode == 0x01) {
      EXPECT_EQ(planes.rows(0), "gikhjl");
      EXPECT_EQ(planes.rows(1), "gih");
      EXPECT_EQ(planes.rows(2), "jlk");
    } else {  // stored bottom field first: the last rows stored go on top
      EXPECT_EQ(planes.rows(0), "jklghi");
      EXPECT_EQ(planes.rows(1), "hig");
      EXPECT_EQ(planes.rows(2), "klj");
    }
    for (int p = 0; p < 3; ++p) EXPECT_TRUE(planes.only_samples_written(p));
    std::fclose(file);
    file = nullptr;
  }
}

TEST_F(ReadKernel, ModesWithoutAMethodReadNothing) {
  std::vector<uint8_t> bytes(200, 7);
  open_bytes(bytes);
  Planes planes(4, 2, 2, 1);
  for (int mode : {3, 15, 20, 31, 35, -1, 0x44}) {
    EXPECT_EQ(read_picture(file, numbered_layout(420), mode, 0, planes.view()),
              ReadResult::not_read)
        << mode;
    EXPECT_EQ(position(), 0) << mode;
  }
  EXPECT_EQ(planes.at(0, 0), kUntouched);
}

// A 4x2 4:2:0 picture has 8 + 2 + 2 bytes (12); the packed -411 picture 16.
struct ShortCase {
  int format_code;
  int mode;
  size_t bytes_needed;  // from the start of the file, for picture index 0
};

TEST_F(ReadKernel, APictureIsShortExactlyWhenItsLastNeededByteIsMissing) {
  const ShortCase cases[] = {
      {420, 0x00, 12},
      {420, 0x01, 12},
      {420, 0x02, 12},
      {420, 0x10, 12},
      {420, 0x20, 12},
      {420, 0x21, 12},
      // Alternate lines of a 4x4 frame: the top field's last row ends two bytes before the
      // frame does, the bottom field's at its end.
      {420, 0x11, 22},
      {420, 0x22, 24},
      // Pairs Y1 Y2 U1 U2 V1 V2: the first member ends before V2, the second at the end.
      {420, 0x12, 22},
      {420, 0x13, 24},
      {-411, 0x00, 16},
      {-411, 0x11, 16},
  };
  for (const ShortCase& c : cases) {
    for (size_t bytes : {c.bytes_needed, c.bytes_needed - 1}) {
      SCOPED_TRACE("format " + std::to_string(c.format_code) + " mode " + std::to_string(c.mode) +
                   " file bytes " + std::to_string(bytes));
      open_bytes(std::vector<uint8_t>(bytes, 5));
      const uint32_t chroma_height = c.format_code == -411 ? 2 : 1;
      Planes planes(4, 2, 2, chroma_height);
      EXPECT_EQ(read_picture(file, numbered_layout(c.format_code), c.mode, 0, planes.view()),
                bytes == c.bytes_needed ? ReadResult::whole : ReadResult::short_read);
      for (int p = 0; p < 3; ++p) EXPECT_TRUE(planes.only_samples_written(p));
      std::fclose(file);
      file = nullptr;
    }
  }
}

TEST_F(ReadKernel, PackedPixelsAreReadWhateverTheFieldMode) {
  // Two 4x1 pictures: U Y V Y for each pixel pair.
  open_bytes({10, 20, 30, 40, 11, 21, 31, 41, 50, 60, 70, 80, 51, 61, 71, 81});
  Planes planes(4, 1, 2, 1);
  for (int mode : {0x11, 0x03}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    fseeko(file, 0, SEEK_SET);
    ASSERT_EQ(read_picture(file, numbered_layout(-411), mode, 0, planes.view()), ReadResult::whole);
    EXPECT_EQ(planes.at(1, 0), 10);
    EXPECT_EQ(planes.at(0, 0), 20);
    EXPECT_EQ(planes.at(2, 0), 30);
    EXPECT_EQ(planes.at(0, 1), 40);
    EXPECT_EQ(planes.at(1, 1), 11);
    EXPECT_EQ(planes.at(0, 2), 21);
    EXPECT_EQ(planes.at(2, 1), 31);
    EXPECT_EQ(planes.at(0, 3), 41);
    EXPECT_EQ(position(), 8);
  }
  ASSERT_EQ(read_picture(file, numbered_layout(-411), 0, 1, planes.view()), ReadResult::whole);
  EXPECT_EQ(planes.at(0, 0), 60);
  EXPECT_EQ(planes.at(2, 1), 71);
}

TEST_F(ReadKernel, PackedPixelsOfAnOddWidthStayInsideThePlanes) {
  // 3x3 pixels: five pairs run across the row ends; the planes hold 9 Y and 1x3 U and V samples.
  std::vector<uint8_t> bytes;
  for (int pair = 0; pair < 5; ++pair)
    for (int role = 0; role < 4; ++role) bytes.push_back(uint8_t(pair * 4 + role + 1));
  open_bytes(bytes);
  Planes planes(3, 3, 1, 3);
  ASSERT_EQ(read_picture(file, numbered_layout(-411), 0, 0, planes.view()), ReadResult::whole);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(planes.at(0, i), (i / 2) * 4 + (i % 2 ? 4 : 2)) << i;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(planes.at(1, i), i * 4 + 1);
    EXPECT_EQ(planes.at(2, i), i * 4 + 3);
  }
  for (int p = 0; p < 3; ++p) EXPECT_TRUE(planes.only_samples_written(p)) << "plane " << p;
  EXPECT_EQ(position(), 20);
}

// The frame reader over whole sequences read field by field.
class FieldSequence : public ::testing::Test {
 protected:
  FieldSequence() : state(std::make_unique<ViewerState>()), vs(*state) {}
  ~FieldSequence() override {
    for (int slot = 0; slot < kSlotCount; ++slot) release_slot(vs.session, slot);
  }
  void geometry(uint32_t width, uint32_t height, int32_t code) {
    vs.session.plane_width[0] = width;
    vs.session.plane_height[0] = height;
    vs.session.format_code = code;
    derive_geometry(vs.session, vs.view);
  }
  void attach(int slot, const std::vector<uint8_t>& bytes) {
    const std::string name = dir.file("slot" + std::to_string(slot) + ".yuv");
    test::write_file(name, bytes);
    ASSERT_TRUE(test::open_source(vs, slot, name.c_str()));
    ASSERT_EQ(alloc_slot(vs.session, slot), 0);
  }
  // True when every sample of every plane of the slot equals mark(plane, row).
  template <typename Mark>
  bool slot_shows(int slot, Mark mark) const {
    for (int p = 0; p < 3; ++p)
      for (uint32_t y = 0; y < vs.session.plane_height[p]; ++y)
        for (uint32_t x = 0; x < vs.session.plane_width[p]; ++x)
          if (vs.session.slot_plane[slot][p].data[y * vs.session.plane_width[p] + x] !=
              mark(p, int(y)))
            return false;
    return true;
  }

  std::unique_ptr<ViewerState> state;
  ViewerState& vs;
  test::TempDir dir;
};

// Frames of twice the configured height; each sample names its plane, field row, frame and
// field.
uint8_t field_mark(int p, int field_row, int frame, int field) {
  return uint8_t(p * 80 + field_row * 20 + frame * 2 + field);
}

std::vector<uint8_t> interlaced_frames(const ViewerState& vs, int frames) {
  std::vector<uint8_t> bytes;
  for (int k = 0; k < frames; ++k)
    for (int p = 0; p < 3; ++p)
      for (uint32_t row = 0; row < 2 * vs.session.plane_height[p]; ++row)
        bytes.insert(bytes.end(), vs.session.plane_width[p],
                     field_mark(p, int(row / 2), k, int(row % 2)));
  return bytes;
}

TEST_F(FieldSequence, AlternateLinesShowOneFieldPerPicture) {
  for (int mode : {0x11, 0x22}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    geometry(4, 4, 420);
    vs.session.interlace_mode = mode;
    vs.session.frame_no = 0;
    attach(kMainSlot, interlaced_frames(vs, 10));
    for (int picture = 1; picture <= 20; ++picture) {
      ASSERT_TRUE(next_frame(vs).read);
      ASSERT_EQ(vs.session.frame_no, picture);
      const int frame = (picture - 1) / 2;
      const int field = mode == 0x11 ? (picture - 1) % 2 : 1 - (picture - 1) % 2;
      EXPECT_TRUE(
          slot_shows(kMainSlot, [&](int p, int row) { return field_mark(p, row, frame, field); }))
          << "picture " << picture;
    }
    EXPECT_FALSE(next_frame(vs).read);
    EXPECT_EQ(vs.session.frame_no, 20);
    release_slot(vs.session, kMainSlot);
  }
}

// Pairs of pictures with their planes interleaved: Y1 Y2 U1 U2 V1 V2.
uint8_t pair_mark(int p, int pair, int member) { return uint8_t(p * 80 + pair * 2 + member); }

std::vector<uint8_t> picture_pairs(const ViewerState& vs, int pairs) {
  std::vector<uint8_t> bytes;
  for (int k = 0; k < pairs; ++k)
    for (int p = 0; p < 3; ++p)
      for (int member = 0; member < 2; ++member)
        bytes.insert(bytes.end(), size_t(vs.session.plane_width[p]) * vs.session.plane_height[p],
                     pair_mark(p, k, member));
  return bytes;
}

TEST_F(FieldSequence, PairedPlanesShowBothMembersOfEveryPair) {
  for (int mode : {0x12, 0x13}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    geometry(4, 2, 422);
    vs.session.interlace_mode = mode;
    vs.session.frame_no = 0;
    attach(kMainSlot, picture_pairs(vs, 3));
    for (int picture = 1; picture <= 6; ++picture) {
      ASSERT_TRUE(next_frame(vs).read);
      const int pair = (picture - 1) / 2;
      const int member = mode == 0x12 ? (picture - 1) % 2 : 1 - (picture - 1) % 2;
      EXPECT_TRUE(slot_shows(kMainSlot, [&](int p, int) { return pair_mark(p, pair, member); }))
          << "picture " << picture;
    }
    EXPECT_FALSE(next_frame(vs).read);
    release_slot(vs.session, kMainSlot);
  }
}

// Read on from where the file stands, a paired or alternate-line sequence must give the same
// pictures as when the reader places it: after the first member the file stands at the second,
// which is read from the start of the pair, not from the middle of its data.
TEST_F(FieldSequence, RelativeReadsAndBackStepsFollowThePictures) {
  geometry(4, 4, 420);
  vs.session.interlace_mode = 0x11;
  attach(kMainSlot, interlaced_frames(vs, 3));
  vs.session.shift_count[kMainSlot] = -1;
  auto shows = [&](int picture) {
    return slot_shows(kMainSlot, [&](int p, int row) {
      return field_mark(p, row, (picture - 1) / 2, (picture - 1) % 2);
    });
  };
  for (int picture = 1; picture <= 5; ++picture) {
    ASSERT_TRUE(next_frame(vs).read);
    EXPECT_TRUE(shows(picture)) << "picture " << picture;
    EXPECT_EQ(ftello(test::raw_stream(vs, kMainSlot)), off_t(picture * frame_bytes(vs.session)));
  }
  // One picture back, as the Left key moves a relative file: picture 4 again, then 3.
  for (int picture : {4, 3}) {
    fseeko(test::raw_stream(vs, kMainSlot), -2 * off_t(frame_bytes(vs.session)), SEEK_CUR);
    vs.session.frame_no -= 2;
    ASSERT_TRUE(next_frame(vs).read);
    EXPECT_TRUE(shows(picture)) << "picture " << picture;
  }
}

TEST_F(FieldSequence, AShiftOfOnePictureGivesTheOtherMemberOfThePair) {
  geometry(4, 2, 420);
  vs.session.interlace_mode = 0x12;
  const std::vector<uint8_t> pairs = picture_pairs(vs, 3);
  attach(kMainSlot, pairs);
  attach(kCompareSlot, pairs);
  vs.session.shift_count[kCompareSlot] = 1;
  vs.session.shift_table[kCompareSlot][0] = 1;
  for (int picture = 1; picture <= 5; ++picture) {
    ASSERT_TRUE(next_frame(vs).read);
    const int later = picture;  // 0-based index of the picture after this one
    EXPECT_TRUE(
        slot_shows(kCompareSlot, [&](int p, int) { return pair_mark(p, later / 2, later % 2); }))
        << "picture " << picture;
  }
}

TEST_F(FieldSequence, PackedSequencesReadPictureAfterPicture) {
  geometry(4, 2, -411);
  ASSERT_EQ(frame_bytes(vs.session), 16u);
  std::vector<uint8_t> bytes;
  for (int k = 0; k < 3; ++k)
    for (int pair = 0; pair < 4; ++pair)
      bytes.insert(bytes.end(), {uint8_t(100 + k), uint8_t(k), uint8_t(200 + k), uint8_t(k)});
  attach(kMainSlot, bytes);
  vs.session.interlace_mode = 0x12;
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(next_frame(vs).read);
    EXPECT_TRUE(slot_shows(kMainSlot, [&](int p, int) { return uint8_t(p * 100 + k); }))
        << "picture " << k;
  }
  EXPECT_FALSE(next_frame(vs).read);
}

}  // namespace

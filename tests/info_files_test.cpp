#include "model/info_files.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "control/frame_steps.h"
#include "control/playback.h"
#include "model/geometry.h"
#include "test_support.h"

namespace {

using test::CapturedOutput;

// Two records: "head one" with paragraphs "", "A1\nA2", "B1" and "C1" (which runs on past the
// form feed), then "head two" with paragraphs "X1\nX2" and "Y1\n\f"; the file ends in the form
// feed.
const char kTwoRecords[] = "head one\n*\nA1\nA2\n\nB1\n\nC1\n\f\nhead two\n*X1\nX2\n\nY1\n\f";
constexpr int64_t kAfterFirstFormFeed = 26;  // the line feed of the form feed's line
constexpr int64_t kFileSize = sizeof kTwoRecords - 1;

class InfoFiles : public test::ViewerFixture {
 protected:
  InfoFiles() { vs.session.frame_no = 1; }
  void use_info(const std::string& text) {
    test::write_text(dir.file("info.txt"), text);
    open_info_file(vs.session, dir.file("info.txt").c_str());
    ASSERT_NE(vs.session.info_file, nullptr);
  }
  std::string paragraph(int k) {
    read_info_paragraph(vs.session, k, vs.view.caption_text, sizeof vs.view.caption_text);
    return vs.view.caption_text;
  }
  std::string header() {
    CapturedOutput captured;
    print_info_header(vs.session, vs.view);
    return captured.out();
  }
  // Records numbered by their only paragraph: record r is "h<r>\n*<r>\n\n\f".
  void use_numbered_records(int count) {
    std::string text;
    for (int r = 1; r <= count; ++r)
      text += "h" + std::to_string(r) + "\n*" + std::to_string(r) + "\n\n\f";
    use_info(text);
  }
  // The record the file stands at, by its paragraph ("" for none).
  std::string current_record() { return paragraph(0); }
};

TEST_F(InfoFiles, SeekingRecordsOfTheExampleFile) {
  struct Case {
    int32_t n;
    int64_t offset;    // where the header begins
    int64_t position;  // where the file stands
    const char* header;
    std::vector<std::string> paragraphs;  // 0, 1, 2, 3
  };
  const Case cases[] = {
      {1, 0, 10, "head one\n", {"", "A1\nA2", "B1", "C1\n\f\nhead two\n*X1\nX2"}},
      {2, kAfterFirstFormFeed, 37, "\nhead two\n", {"X1\nX2", "Y1\n\f", "", ""}},
      {3, kFileSize, kFileSize, "", {"", "", "", ""}},
      {0, kFileSize, kFileSize, "", {"", "", "", ""}},
      {-1, kFileSize, kFileSize, "", {"", "", "", ""}},
  };
  vs.view.zoom = 2;
  copy_text(vs.session.slot_name[0], "seq.yuv");
  use_info(kTwoRecords);
  for (const Case& c : cases) {
    vs.session.frame_no = c.n;
    info_seek_record(vs.session, c.n);
    EXPECT_EQ(vs.session.info_offset, c.offset) << c.n;
    EXPECT_EQ(ftello(vs.session.info_file), c.position) << c.n;
    EXPECT_EQ(header(), "frame " + std::to_string(c.n) + " seq.yuv zoom=2\n" + c.header) << c.n;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(paragraph(k), c.paragraphs[size_t(k)]) << c.n << " " << k;
    // Reading paragraphs and headers leaves the file where it stood.
    EXPECT_EQ(ftello(vs.session.info_file), c.position) << c.n;
  }
}

// The file was scanned from its start for every frame (50 ms a frame for 500 MB): its records
// are indexed once. The index follows the file: records appended while it is open are found, as
// by the scan, and a header that runs to the end keeps its offset.
TEST_F(InfoFiles, RecordsAppendedToTheOpenFileAreFound) {
  use_numbered_records(2);
  info_seek_record(vs.session, 3);
  EXPECT_EQ(current_record(), "");
  std::FILE* append = std::fopen(dir.file("info.txt").c_str(), "a");
  ASSERT_NE(append, nullptr);
  std::fputs("h3\n*3\n\n\fh4 without asterisk", append);
  std::fclose(append);
  info_seek_record(vs.session, 3);
  EXPECT_EQ(current_record(), "3");
  info_seek_record(vs.session, 4);
  EXPECT_EQ(header(), "frame 1 " + std::string(vs.session.slot_name[0]) +
                          " zoom=" + std::to_string(vs.view.zoom) + "\nh4 without asterisk");
  info_seek_record(vs.session, 1);
  EXPECT_EQ(current_record(), "1");
}

TEST_F(InfoFiles, ParagraphLines) {
  struct Case {
    const char* text;
    int k;
    const char* paragraph;
  };
  const Case cases[] = {
      {"*x\ny\n\nz\n", 0, "x\ny"},                  // text on the asterisk line starts paragraph 0
      {"*x\ny\n\nz\n", 1, "z"},                     // one-character lines are lines like any other
      {"*x\ny\n\nz\n", 2, ""},                      // beyond the last paragraph
      {"*\n\n\nq", 3, "q"},                         // empty paragraphs count
      {"h\r\n*\r\nA1\r\nA2\r\n\r\nB1\r\n", 0, ""},  // carriage returns belong to the line end
      {"h\r\n*\r\nA1\r\nA2\r\n\r\nB1\r\n", 1, "A1\nA2"},
      {"h\r\n*\r\nA1\r\nA2\r\n\r\nB1\r\n", 2, "B1"},
      {"*a\rb\n", 0, "a\rb"},  // other carriage returns are text
      {"*\nlast line without end", 1, "last line without end"},
      {"no asterisk at all\n\nx", 0, ""},  // record 1 does not exist
  };
  for (const Case& c : cases) {
    use_info(c.text);
    EXPECT_EQ(paragraph(c.k), c.paragraph) << c.text << " paragraph " << c.k;
  }
}

TEST_F(InfoFiles, ParagraphLongerThanTheCaptionIsCutToFit) {
  const std::string long_line(kCaptionSize + 5000, 'a');
  use_info("*" + long_line + "\nsecond\n\nnext\n");
  const off_t position = ftello(vs.session.info_file);
  const std::string cut = paragraph(0);
  EXPECT_EQ(cut.size(), size_t(kCaptionSize - 1));
  EXPECT_TRUE(cut == long_line.substr(0, cut.size()));
  EXPECT_EQ(ftello(vs.session.info_file), position);
  EXPECT_EQ(paragraph(1), "next");
  // Any room given is kept to, none at all included: nothing is written past it.
  for (size_t capacity : {size_t(0), size_t(1), size_t(4)}) {
    char text[8];
    std::memset(text, '#', sizeof text);
    read_info_paragraph(vs.session, 0, text, capacity);
    const std::string expected = capacity == 0 ? "########"
                                               : std::string(capacity - 1, 'a') + '\0' +
                                                     std::string(sizeof text - capacity, '#');
    EXPECT_EQ(std::string(text, sizeof text), expected) << "capacity " << capacity;
  }
}

TEST_F(InfoFiles, HeaderWithoutAFile) {
  vs.session.frame_no = 3;
  vs.view.zoom = 2;
  vs.view.shown_slot = 1;
  copy_text(vs.session.slot_name[1], "cmp.yuv");
  EXPECT_EQ(header(), "frame 3 cmp.yuv zoom=2 nothing info\n");
  read_info_paragraph(vs.session, 0, vs.view.caption_text, sizeof vs.view.caption_text);
  EXPECT_STREQ(vs.view.caption_text, "");
  info_seek_record(vs.session, 1);  // nothing to do, nothing to fail
  sync_info(vs.session, vs.view.shown_slot);
}

TEST_F(InfoFiles, SyncFollowsTheShownSlotsShiftTable) {
  struct Case {
    int shown_slot;
    int32_t shift_count;
    std::vector<int32_t> shifts;
    int32_t frame_no;
    const char* record;  // "" for none
  };
  const Case cases[] =
      {
          {0, 0, {}, 3, "3"},
          {0, 2, {0, 5}, 1, "1"},
          {0, 2, {0, 5}, 2, "7"},
          {0, 2, {0, 5}, 3, "3"},
          {0, 2, {0, 5}, 4, ""},  // record 9 does not exist
          {1, 1, {-2}, 4, "2"},
          {2, 1, {4}, 1, "5"},
          {3, 2, {0, 5}, 2, "2"},  // slots 3 to 9 have no shift table
          {9, 0, {}, 6, "6"},
          {2, -1, {4}, 3, "3"},   // relative mode on the difference picture: no shift
          {0, 2, {0, 5}, 0, ""},  // no picture read: no record
          {0, 0, {}, 0, ""},
      };
  use_numbered_records(8);
  for (const Case& c : cases) {
    vs.view.shown_slot = c.shown_slot;
    const int table = c.shown_slot < 3 ? c.shown_slot : 3;
    vs.session.shift_count[table] = c.shift_count;
    for (size_t i = 0; i < c.shifts.size(); ++i) vs.session.shift_table[table % 3][i] = c.shifts[i];
    vs.session.frame_no = c.frame_no;
    sync_info(vs.session, vs.view.shown_slot);
    EXPECT_EQ(current_record(), c.record) << "slot " << c.shown_slot << " frame " << c.frame_no;
    vs.session.shift_count[table] = 0;
  }
}

class InfoWithSequence : public InfoFiles {
 protected:
  // A 16x16 4:2:0 sequence of `pictures` pictures, opened at frame 1.
  void open_pictures(int pictures) {
    vs.session.plane_width[0] = vs.session.plane_height[0] = 16;
    vs.session.format_code = 420;
    derive_geometry(vs.session, vs.view);
    test::write_file(dir.file("seq.yuv"),
                     std::vector<uint8_t>(frame_bytes(vs.session) * size_t(pictures)));
    ASSERT_EQ(open(dir.file("seq.yuv"), 16, 16, 420), 0);
  }
};

TEST_F(InfoWithSequence, RelativeModeSyncsToThePictureTheFileSupplied) {
  open_pictures(6);
  use_numbered_records(8);
  ASSERT_EQ(current_record(), "1");
  // The Insert key's effect on a shown slot without a compare file: the slot reads on from its
  // file, one picture ahead of frame_no.
  vs.session.shift_count[0] = -1;
  vs.session.frame_no = 0;
  show_next_frame(vs);
  ASSERT_EQ(vs.session.frame_no, 1);
  EXPECT_EQ(current_record(), "2");
  step_forward(vs);
  EXPECT_EQ(current_record(), "3");
  // Field modes move the file their own way: there the frame number is taken.
  vs.session.interlace_mode = 1;
  sync_info(vs.session, vs.view.shown_slot);
  EXPECT_EQ(current_record(), "2");
}

TEST_F(InfoWithSequence, InfoCommandPositionsWithoutShiftAndReplacesTheFile) {
  open_pictures(6);
  vs.session.frame_no = 5;
  vs.session.shift_count[0] = 1;
  vs.session.shift_table[0][0] = 2;
  use_numbered_records(8);
  EXPECT_STREQ(vs.session.info_path, dir.file("info.txt").c_str());
  EXPECT_EQ(current_record(), "5");
  sync_info(vs.session, vs.view.shown_slot);
  EXPECT_EQ(current_record(), "7");

  auto open_descriptors = [] {
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    while (readdir(fds) != nullptr) ++count;
    closedir(fds);
    return count;
  };
  const int before = open_descriptors();
  open_info_file(vs.session, dir.file("info.txt").c_str());
  open_info_file(vs.session, dir.file("info.txt").c_str());
  EXPECT_EQ(open_descriptors(), before);  // the old file was closed each time

  {
    CapturedOutput captured;
    open_info_file(vs.session, dir.file("missing.txt").c_str());
    EXPECT_EQ(captured.out(), "");
    EXPECT_EQ(captured.err(), "");
  }
  EXPECT_EQ(vs.session.info_file, nullptr);
  EXPECT_EQ(open_descriptors(), before - 1);
  EXPECT_EQ(current_record(), "");

  // Without a name ("info" with no word), the name of the last info command is opened again.
  copy_text(vs.session.info_path, dir.file("info.txt").c_str());
  open_info_file(vs.session, nullptr);
  ASSERT_NE(vs.session.info_file, nullptr);
  EXPECT_STREQ(vs.session.info_path, dir.file("info.txt").c_str());
  EXPECT_EQ(current_record(), "5");
}

}  // namespace

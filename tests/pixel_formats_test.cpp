// Format arguments: today's numbers read as before, ffmpeg's pixel-format names, and the list
// of known names after a word that names none.
#include "model/pixel_formats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "control/playback.h"
#include "model/file_sources.h"
#include "model/formats.h"
#include "model/geometry.h"
#include "model/name_geometry.h"
#include "model/read_methods.h"
#include "model/slots.h"
#include "model/y4m.h"
#include "present/video.h"
#include "test_support.h"

namespace {

TEST(FormatArgument, NumbersReadAsScanfReadsThemAndResetTheLayout) {
  struct Case {
    const char* text;
    int32_t code;
  };
  for (const Case& c : {Case{"420", 420}, Case{"-411", -411}, Case{"422x", 422}, Case{"+444", 444},
                        Case{" 400", 400}, Case{"421", 421}, Case{"0x10", 0}, Case{"10bit", 10}}) {
    SCOPED_TRACE(c.text);
    int32_t code = 7, bits = 12;
    const PixelLayout* layout = find_pixel_format("nv12");
    ASSERT_TRUE(parse_format_argument(c.text, code, layout, bits));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(layout, nullptr);  // the code's own row
    EXPECT_EQ(bits, 8);
  }
}

TEST(FormatArgument, FfmpegNamesGiveTheirCodeLayoutAndDepth) {
  struct Case {
    const char* name;
    int32_t code;
    Packing packing;
    int32_t bits;
  };
  const Case cases[] = {
      {"yuv420p", 420, Packing::planar, 8},  {"yuv422p", 422, Packing::planar, 8},
      {"yuv444p", 444, Packing::planar, 8},  {"gray", 400, Packing::planar, 8},
      {"yuvj420p", 420, Packing::planar, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t code = 0, bits = 0;
    const PixelLayout* layout = nullptr;
    ASSERT_TRUE(parse_format_argument(c.name, code, layout, bits));
    EXPECT_EQ(code, c.code);
    ASSERT_NE(layout, nullptr);
    EXPECT_STREQ(layout->name, c.name);
    EXPECT_EQ(layout->packing, c.packing);
    EXPECT_EQ(bits, c.bits);
  }
}

TEST(FormatArgument, AWordThatNamesNoFormatChangesNothing) {
  for (const char* word : {"abc", "YUV420P", "yuv420", ""}) {
    int32_t code = 422, bits = 8;
    const PixelLayout* layout = nullptr;
    EXPECT_FALSE(parse_format_argument(word, code, layout, bits)) << word;
    EXPECT_EQ(code, 422);
  }
}

TEST(FormatArgument, TheCommandLineAndOpenTakeNames) {
  test::TempDir dir;
  test::write_file(dir.file("a.yuv"), std::vector<uint8_t>(64 * 32 * 2 * 3, 100));
  test::write_text(dir.file("kelo.cfg"),
                   "open a.yuv 64x32 gray ; reopen 64x32 422 ; cfg names.cfg ; reopen ; quit\n");
  test::write_text(dir.file("names.cfg"), "open a.yuv 64x32 nv13 ; open a.yuv 64x32 gray\n");
  const test::CommandResult result = test::run_kelo({"a.yuv", "64x32", "yuv444p"}, "", dir.path());
  // The unknown name keeps the format in force (422) and, as before, ends its script run.
  EXPECT_EQ(result.out,
            "Open a.yuv file as AYUV:444 64x32 frames 2\n"
            "Open a.yuv file as YUV12:400 64x32 frames 6\n"
            "Open a.yuv file as YUYV:422 64x32 frames 3\n"
            "Open a.yuv file as YUYV:422 64x32 frames 3\n"
            "Open a.yuv file as YUYV:422 64x32 frames 3\n");
  EXPECT_EQ(result.err.rfind("Known format names: yuv420p ", 0), 0u) << result.err;
}

// Every view made from the layout rows leads back to the row: its name as an argument and as a
// file-name word, its Y4M tags, its depth among the rows of its family; a named row shares its
// planes with the numbered row of its code, whose overlay it is shown through; and every layout
// holds exactly the samples of its planes for even sizes.
TEST(PixelLayouts, EveryViewOfARowLeadsBackToIt) {
  for (const PixelLayout& row : pixel_layouts()) {
    SCOPED_TRACE(row.name != nullptr ? row.name : std::to_string(row.code));
    const PixelLayout& numbered = numbered_layout(row.code);
    if (row.numbered) {
      EXPECT_EQ(&numbered, &row);
    }
    EXPECT_EQ(numbered.code, row.code);
    EXPECT_EQ(numbered.x_div, row.x_div);
    EXPECT_EQ(numbered.y_div, row.y_div);
    EXPECT_EQ(numbered.grey, row.grey);
    EXPECT_NE(overlay_layout(overlay_of_code(row.code)), nullptr);
    const PictureGeometry even{{64, 64 / uint32_t(row.x_div), 64 / uint32_t(row.x_div)},
                               {32, 32 / uint32_t(row.y_div), 32 / uint32_t(row.y_div)},
                               row.bits > 8 ? 2 : 1};
    const PictureGeometry planes =
        row.grey ? PictureGeometry{{64, 0, 0}, {32, 0, 0}, even.sample_bytes} : even;
    EXPECT_EQ(row.file_picture_bytes(planes), planar_file_bytes(planes));
    if (row.name == nullptr) continue;

    EXPECT_EQ(find_pixel_format(row.name), &row);
    int32_t code = 0, bits = 0;
    const PixelLayout* chosen = nullptr;
    ASSERT_TRUE(parse_format_argument(row.name, code, chosen, bits));
    EXPECT_EQ(chosen, &row);
    EXPECT_EQ(code, row.code);
    EXPECT_EQ(bits, row.bits);
    EXPECT_EQ(geometry_from_name((std::string("a_") + row.name + ".yuv").c_str()).format, &row);
    const PixelLayout* same = find_pixel_format(pixel_format_name(row.code, row, row.bits));
    ASSERT_NE(same, nullptr);  // yuvj420p's planes are named yuv420p
    EXPECT_EQ(same->packing, row.packing);
    EXPECT_STREQ(same->order, row.order);
    EXPECT_EQ(same->bits, row.bits);
    EXPECT_EQ(same->value_shift, row.value_shift);

    if (row.y4m_tags == nullptr) continue;
    std::string tags = row.y4m_tags;
    const std::string first = tags.substr(0, tags.find(' '));
    tags += std::string(" ") + first +
            (std::isdigit(static_cast<unsigned char>(first.back())) ? "p" : "") + "12";
    for (size_t at = 0; at < tags.size();) {
      const size_t end = std::min(tags.find(' ', at), tags.size());
      const std::string header = "YUV4MPEG2 W64 H32 C" + tags.substr(at, end - at) + "\n";
      SCOPED_TRACE(header);
      Y4mHeader parsed;
      ASSERT_EQ(
          parse_y4m_header(reinterpret_cast<const uint8_t*>(header.data()), header.size(), parsed),
          nullptr);
      EXPECT_EQ(parsed.format_code, row.code);
      EXPECT_EQ(parsed.sample_bits, end == tags.size() ? 12 : 8);
      at = end + 1;
    }
  }
}

// A layout whose file pictures hold more than their planes (padding after each picture, as v210
// pads its rows) needs nothing but its row: the picture count, the positions and the reads all
// take its own picture size.
ReadResult read_then_skip_padding(std::FILE* file, const PixelLayout& layout, int32_t mode,
                                  int64_t index, const Picture& picture) {
  const ReadResult result = read_planar(file, layout, mode, index, picture);
  if (result == ReadResult::whole) fseeko(file, 16, SEEK_CUR);
  return result;
}
uint64_t padded_bytes(const PictureGeometry& geometry) { return planar_file_bytes(geometry) + 16; }

class PaddedLayout : public test::ViewerFixture {};

TEST_F(PaddedLayout, IsCountedPositionedAndReadByItsOwnRow) {
  const PixelLayout padded{"padded420",
                           "",
                           "",
                           420,
                           false,
                           2,
                           2,
                           false,
                           8,
                           Packing::planar,
                           "",
                           0,
                           0,
                           nullptr,
                           padded_bytes,
                           read_then_skip_padding};
  const size_t picture = 16 * 8 * 3 / 2, stride = picture + 16;
  std::vector<uint8_t> bytes;
  for (int k = 0; k < 5; ++k) {
    bytes.insert(bytes.end(), picture, uint8_t(10 * (k + 1)));
    bytes.insert(bytes.end(), 16, 0xee);
  }
  test::write_file(dir.file("p.yuv"), bytes);
  vs.session.file_layout = &padded;
  test::CapturedOutput output;
  ASSERT_EQ(open(dir.file("p.yuv"), 16, 8, 420), 0);
  EXPECT_EQ(frame_bytes(vs.session), stride);
  EXPECT_EQ(vs.session.slot_source[kMainSlot]->picture_count(), 5);
  for (int frame : {4, 2, 5}) {
    go_to_frame(vs, frame);
    const Picture shown = slot_picture(vs.session, kMainSlot);
    EXPECT_EQ(shown.sample(0, 0, 0), 10u * uint32_t(frame)) << frame;
    EXPECT_EQ(shown.sample(2, 7, 3), 10u * uint32_t(frame)) << frame;
  }
  step_back(vs);
  EXPECT_EQ(slot_picture(vs.session, kMainSlot).sample(0, 0, 0), 40u);
}

}  // namespace

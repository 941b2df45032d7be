// The Y4M header and frame-line parser: geometry, depth and rate from real-world headers, and
// a clear reason for every damaged one.
#include "model/y4m.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A null result means the header was accepted; otherwise the result is the reason as readable
// text. The length goes along with the bytes, so a text without a line end is still a bounded
// input.
const char* parse(const std::string& text, Y4mHeader& header) {
  return parse_y4m_header(reinterpret_cast<const uint8_t*>(text.data()), text.size(), header);
}

// The result is the length of the frame line with its newline, which is also the offset of the
// picture bytes after it; 0 means there is no usable frame line.
size_t frame_line(const std::string& text) {
  return parse_y4m_frame_line(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(Y4mHeader, ReadsTheGeometryDepthAndRateOfTheHeadersEncodersWrite) {
  struct Case {
    const char* line;
    uint32_t width, height;
    int32_t format_code, sample_bits;
    uint32_t rate_num, rate_den;
    char interlace;
  };
  const Case cases[] = {
      {"YUV4MPEG2 W352 H288 F30000:1001 Ip A1:1 C420jpeg XYSCSS=420JPEG\n", 352, 288, 420, 8, 30000,
       1001, 'p'},
      {"YUV4MPEG2 W176 H144 F25:1\n", 176, 144, 420, 8, 25, 1, '?'},  // no C: 4:2:0 8-bit
      {"YUV4MPEG2 W64 H32 F50:1 It C420paldv\n", 64, 32, 420, 8, 50, 1, 't'},
      {"YUV4MPEG2 W64 H32 C420mpeg2 F0:0\n", 64, 32, 420, 8, 0, 0, '?'},
      {"YUV4MPEG2 W64 H32 C422\n", 64, 32, 422, 8, 0, 0, '?'},
      {"YUV4MPEG2 W64 H32 C444\n", 64, 32, 444, 8, 0, 0, '?'},
      {"YUV4MPEG2 W64 H32 Cmono\n", 64, 32, 400, 8, 0, 0, '?'},
      {"YUV4MPEG2 W1920 H1080 F24:1 Ip A0:0 C420p10 XYSCSS=420P10\n", 1920, 1080, 420, 10, 24, 1,
       'p'},
      {"YUV4MPEG2 W64 H32 C422p12\n", 64, 32, 422, 12, 0, 0, '?'},
      {"YUV4MPEG2 W64 H32 C444p16\n", 64, 32, 444, 16, 0, 0, '?'},
      {"YUV4MPEG2 W64 H32 Cmono16\n", 64, 32, 400, 16, 0, 0, '?'},
      {"YUV4MPEG2 W64 H32 C420p9 Ib\n", 64, 32, 420, 9, 0, 0, 'b'},
      {"YUV4MPEG2  W8  H2 \n", 8, 2, 420, 8, 0, 0, '?'},          // spaces doubled
      {"YUV4MPEG2 W8 H2 Vfuture Q7\n", 8, 2, 420, 8, 0, 0, '?'},  // tags of later versions
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A new header for each case, so that no field set by an earlier line can satisfy the checks
    // of this one.
    Y4mHeader header;
    // The frame line added here makes the input go on after the header, so that the parser has to
    // stop at the first newline.
    EXPECT_EQ(parse(std::string(c.line) + "FRAME\n", header), nullptr);
    EXPECT_EQ(header.width, c.width);
    EXPECT_EQ(header.height, c.height);
    EXPECT_EQ(header.format_code, c.format_code);
    EXPECT_EQ(header.sample_bits, c.sample_bits);
    EXPECT_EQ(header.rate_num, c.rate_num);
    EXPECT_EQ(header.rate_den, c.rate_den);
    EXPECT_EQ(header.interlace, c.interlace);
    // The count includes the newline: "YUV4MPEG2 W64 H32 C422\n" gives 23, the offset at which
    // "FRAME" starts.
    EXPECT_EQ(header.header_bytes, std::string(c.line).size());
  }
}

TEST(Y4mHeader, ADamagedHeaderGivesItsReason) {
  struct Case {
    std::string text;
    const char* reason;
  };
  // A missing parameter and a bad value have different reasons: no W at all against W0, W-8, W8x
  // or a number too large for 32 bits. A missing newline and one beyond the 4096-byte limit share
  // a reason. C422jpeg fails although C420jpeg is accepted.
  const Case cases[] = {
      {"YUV4MPEG W8 H2\n", "the file does not begin with \"YUV4MPEG2 \""},
      {"", "the file does not begin with \"YUV4MPEG2 \""},
      {"YUV4MPEG2 W8 H2", "the header line has no end within 4096 bytes"},
      {"YUV4MPEG2 W8 H2 X" + std::string(5000, 'a') + "\n",
       "the header line has no end within 4096 bytes"},
      {"YUV4MPEG2 H2\n", "the header gives no width (W parameter)"},
      {"YUV4MPEG2 W8\n", "the header gives no height (H parameter)"},
      {"YUV4MPEG2 W0 H2\n", "the width (W parameter) is not a number above 0"},
      {"YUV4MPEG2 W-8 H2\n", "the width (W parameter) is not a number above 0"},
      {"YUV4MPEG2 W8x H2\n", "the width (W parameter) is not a number above 0"},
      {"YUV4MPEG2 W99999999999 H2\n", "the width (W parameter) is not a number above 0"},
      {"YUV4MPEG2 W8 H\n", "the height (H parameter) is not a number above 0"},
      {"YUV4MPEG2 W8 H2 F25\n", "the frame rate (F parameter) is not <num>:<den>"},
      {"YUV4MPEG2 W8 H2 F25:1:1\n", "the frame rate (F parameter) is not <num>:<den>"},
      {"YUV4MPEG2 W8 H2 Ix\n", "the interlacing (I parameter) is not one of p, t, b, m, ?"},
      {"YUV4MPEG2 W8 H2 C411\n",
       "the colour space (C parameter) is not 420, 422, 444 or mono of 8 to 16 bits"},
      {"YUV4MPEG2 W8 H2 C444alpha\n",
       "the colour space (C parameter) is not 420, 422, 444 or mono of 8 to 16 bits"},
      {"YUV4MPEG2 W8 H2 C420p17\n",
       "the colour space (C parameter) is not 420, 422, 444 or mono of 8 to 16 bits"},
      {"YUV4MPEG2 W8 H2 C422jpeg\n",
       "the colour space (C parameter) is not 420, 422, 444 or mono of 8 to 16 bits"},
      {"YUV4MPEG2 W8 H2 Cmonop10\n",
       "the colour space (C parameter) is not 420, 422, 444 or mono of 8 to 16 bits"},
  };
  for (const Case& c : cases) {
    // Cut to 40 characters, so that the case with 5000 letters does not flood a failure message.
    SCOPED_TRACE(c.text.substr(0, 40));
    Y4mHeader header;
    const char* reason = parse(c.text, header);
    // A null here means a damaged header was accepted; ASSERT then leaves the whole test, and the
    // later cases do not run.
    ASSERT_NE(reason, nullptr);
    EXPECT_STREQ(reason, c.reason);
  }
}

TEST(Y4mHeader, TheSignatureAloneMarksAFileAsY4m) {
  // This has neither a height nor a line end, so it would fail as a header; the ten signature
  // bytes, space included, are enough here.
  const std::string y4m = "YUV4MPEG2 W8";
  EXPECT_TRUE(starts_as_y4m(reinterpret_cast<const uint8_t*>(y4m.data()), y4m.size()));
  const std::string raw = "YUV4MPEG2";  // no space: too short to tell
  EXPECT_FALSE(starts_as_y4m(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
}

TEST(Y4mFrameLine, PlainAndParametrisedLinesGiveTheirLengthAndDamagedOnesNone) {
  // Five letters and the newline make 6; the "abc" after them is not counted.
  EXPECT_EQ(frame_line("FRAME\nabc"), 6u);
  EXPECT_EQ(frame_line("FRAME Ixyz XFOO=1\n"), 18u);
  EXPECT_EQ(frame_line("FRAME \n"), 7u);
  // After "FRAME" only a space or the newline may follow.
  EXPECT_EQ(frame_line("FRAMEX\n"), 0u);        // not a frame line
  EXPECT_EQ(frame_line("FRAME"), 0u);           // no line end
  EXPECT_EQ(frame_line("FRAM\n"), 0u);          // cut
  EXPECT_EQ(frame_line("\x01\x02\x03\n"), 0u);  // picture bytes where the line should be
  // The newline is there, but only after 5007 bytes: an overlong line counts as none.
  EXPECT_EQ(frame_line("FRAME X" + std::string(5000, 'a') + "\n"), 0u);
}

}  // namespace

/*
 * Checks how a picture's plane sizes, overlay and byte counts follow from its luma size and format
 * code, and how slot buffers are made from them. Every test calls derive_geometry on a fresh
 * ViewerState first, because the size, offset and slot functions work from what it leaves in the
 * session. Tests that set no size or format rely on the default of 176x144 with chroma halved both
 * ways, 38016 bytes a picture. The last test lowers the address space limit of the whole process
 * and has to put it back.
 */
#include "model/geometry.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "model/formats.h"
#include "model/slots.h"

namespace {

// The lowest byte is the first character: 0x32315659 gives "YV12".
std::string fourcc_text(uint32_t code) {
  return std::string{char(code & 0xff), char(code >> 8 & 0xff), char(code >> 16 & 0xff),
                     char(code >> 24 & 0xff)};
}

// Input code and expected results of one row. The grey codes expect chroma planes of size 0 yet
// divisors of 2, and the overlay's code can differ from the name displayed for it (YUY2 is shown
// as YUYV).
struct FormatCase {
  int code;
  uint32_t chroma_w, chroma_h;
  int x_div, y_div, grid_step, bitc;
  const char* overlay;
  const char* opening_name;
};

// 352x288 luma for every code of the format table and one the table does not list.
const FormatCase kFormatCases[] = {
    {400, 0, 0, 2, 2, 1, 1, "YV12", "YUV12"},      {-400, 0, 0, 2, 2, 1, 1, "YV12", "YUV12"},
    {411, 176, 288, 2, 1, 2, 7, "UYVY", "UYVY"},   {-411, 176, 288, 2, 1, 2, 7, "UYVY", "UYVY"},
    {422, 176, 288, 2, 1, 2, 7, "YUY2", "YUYV"},   {-422, 176, 288, 2, 1, 2, 7, "YVYU", "YVYU"},
    {444, 352, 288, 1, 1, 4, 7, "AYUV", "AYUV"},   {-444, 352, 288, 1, 1, 4, 7, "AYUV", "AYUV"},
    {-420, 176, 144, 2, 2, 1, 7, "YV12", "YUV12"}, {420, 176, 144, 2, 2, 1, 7, "IYUV", "YUV"},
    {421, 176, 144, 2, 2, 1, 7, "IYUV", "YUV"},
};

// GoogleTest finds this by argument lookup and uses it in failure messages in place of a dump of
// the struct's bytes.
void PrintTo(const FormatCase& c, std::ostream* out) { *out << "format " << c.code; }

class FormatTable : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTable, DerivesPlaneSizesDivisorsAndOverlay) {
  const FormatCase& c = GetParam();
  auto vs = std::make_unique<ViewerState>();
  vs->session.plane_width[0] = 352;
  vs->session.plane_height[0] = 288;
  vs->session.format_code = c.code;
  // 3 is neither of the expected masks, 1 and 7, so a mask left untouched fails every row.
  vs->view.bitc = 3;  // a mask the user set before the opening does not survive it
  derive_geometry(vs->session, vs->view);
  // The inputs must come through unchanged, the sign of the code included, since -420 and 420
  // select different overlays.
  EXPECT_EQ(vs->session.format_code, c.code);
  EXPECT_EQ(vs->session.plane_width[0], 352u);
  EXPECT_EQ(vs->session.plane_height[0], 288u);
  for (int p = 1; p < 3; ++p) {
    EXPECT_EQ(vs->session.plane_width[p], c.chroma_w);
    EXPECT_EQ(vs->session.plane_height[p], c.chroma_h);
  }
  EXPECT_EQ(vs->session.chroma_x_div, c.x_div);
  EXPECT_EQ(vs->session.chroma_y_div, c.y_div);
  // The grid marks step over the overlay's luma pixels.
  ASSERT_NE(overlay_layout(vs->session.overlay_fourcc), nullptr);
  EXPECT_EQ(overlay_layout(vs->session.overlay_fourcc)->grid_step, c.grid_step);
  EXPECT_EQ(vs->view.bitc, c.bitc);
  EXPECT_EQ(fourcc_text(vs->session.overlay_fourcc), c.overlay);
  EXPECT_STREQ(overlay_display_name(vs->session.overlay_fourcc), c.opening_name);
  // For 420 this is 101376 + 2 * 25344 = 152064 bytes; for 400 only the 101376 of luma remain.
  EXPECT_EQ(frame_bytes(vs->session), 352u * 288u + 2u * c.chroma_w * c.chroma_h);
}

// Test names carry the code, so that each row keeps its name from build to build.
INSTANTIATE_TEST_SUITE_P(AllCodes, FormatTable, ::testing::ValuesIn(kFormatCases),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                           // Test names may not contain a minus sign, so -420 becomes "minus420"
                           // and 420 "code420", which also keeps the two apart.
                           const int code = info.param.code;
                           return (code < 0 ? "minus" : "code") +
                                  std::to_string(code < 0 ? -code : code);
                         });

// 175 / 2 gives 87 and 145 / 2 gives 72, so a picture takes 25375 + 2 * 6264 = 37903 bytes.
TEST(Geometry, OddSizesDropTheRemainderOfTheHalving) {
  auto vs = std::make_unique<ViewerState>();
  vs->session.plane_width[0] = 175;
  vs->session.plane_height[0] = 145;
  derive_geometry(vs->session, vs->view);
  EXPECT_EQ(vs->session.plane_width[1], 87u);
  EXPECT_EQ(vs->session.plane_height[1], 72u);
  EXPECT_EQ(frame_bytes(vs->session), 175u * 145u + 2u * 87u * 72u);
}

// Frame numbers count from 1, so picture n begins after n - 1 whole pictures: frame 3 at byte
// 76032.
TEST(Geometry, FrameOffsetIsThatOfThePictureOnScreen) {
  auto vs = std::make_unique<ViewerState>();
  derive_geometry(vs->session, vs->view);
  vs->session.frame_no = 1;
  EXPECT_EQ(frame_offset(vs->session), 0);
  vs->session.frame_no = 3;
  EXPECT_EQ(frame_offset(vs->session), 2 * 38016);
}

TEST(Geometry, LargePicturesDoNotWrapThePictureSize) {
  auto vs = std::make_unique<ViewerState>();
  vs->session.plane_width[0] = 16384;
  vs->session.plane_height[0] = 16384;
  vs->session.format_code = 444;
  derive_geometry(vs->session, vs->view);
  EXPECT_EQ(frame_bytes(vs->session), 3ull * 16384 * 16384);
  // One picture, 805306368 bytes, still fits in 32 bits; 99 of them, 79725330432 bytes, do not, so
  // the offset needs 64-bit arithmetic throughout.
  vs->session.frame_no = 100;
  EXPECT_EQ(frame_offset(vs->session), 99ll * 3 * 16384 * 16384);
}

TEST(Slots, BuffersHoldTheSpareRowsStartZeroAndKeepTheirGeometry) {
  auto vs = std::make_unique<ViewerState>();
  derive_geometry(vs->session, vs->view);
  ASSERT_EQ(alloc_slot(vs->session, 5), 0);
  ASSERT_TRUE(slot_has_planes(vs->session, 5));
  // The buffer has 16 rows more than the 144 of the picture.
  EXPECT_EQ(plane_buffer_bytes(176, 144), 176u * 160u);
  for (size_t i = 0; i < plane_buffer_bytes(88, 72); ++i)
    ASSERT_EQ(vs->session.slot_plane[5][2].data[i], 0);
  const Picture picture = slot_picture(vs->session, 5);
  ASSERT_FALSE(picture.empty());
  // The picture is a view of the slot's own buffer, not a copy, so it must not be used after
  // release_slot.
  EXPECT_EQ(picture[2].data, vs->session.slot_plane[5][2].data);
  EXPECT_EQ(picture[2].width, 88u);
  EXPECT_EQ(picture[2].height, 72u);
  EXPECT_EQ(picture[2].stride, 88u);
  EXPECT_EQ(picture.bit_depth, 8);
  // The first two lie just outside the index range; slot 6 has had no buffers allocated.
  for (int outside : {-1, kSlotCount, 6}) EXPECT_TRUE(slot_picture(vs->session, outside).empty());
  for (const PlaneView& plane : vs->session.slot_plane[5].plane)  // page-aligned, for fast reads
    EXPECT_EQ(reinterpret_cast<uintptr_t>(plane.data) % 4096, 0u);
  // New geometry does not resize a filled slot. Its luma buffer holds 28160 bytes where 352x288
  // needs 101376, so slot_picture must give an empty picture to keep readers inside the buffer.
  vs->session.plane_width[0] = 352;
  vs->session.plane_height[0] = 288;
  derive_geometry(vs->session, vs->view);
  EXPECT_TRUE(slot_kept_from_other_geometry(vs->session, 5));
  EXPECT_TRUE(slot_picture(vs->session, 5).empty());
  EXPECT_EQ(vs->session.slot_plane[5][0].width, 176u);
  release_slot(vs->session, 5);
  EXPECT_FALSE(slot_has_planes(vs->session, 5));
  release_slot(vs->session, 5);  // harmless on an empty slot
}

TEST(Slots, GreyFormatsHaveChromaBuffersOfNoSamples) {
  auto vs = std::make_unique<ViewerState>();
  vs->session.format_code = 400;
  derive_geometry(vs->session, vs->view);
  ASSERT_EQ(alloc_slot(vs->session, 0), 0);
  // A grey slot is recognised by its chroma width of 0, not by a null pointer.
  EXPECT_NE(vs->session.slot_plane[0][1].data, nullptr);
  EXPECT_EQ(vs->session.slot_plane[0][1].width, 0u);
  EXPECT_EQ(frame_bytes(vs->session), 176u * 144u);
  release_slot(vs->session, 0);
}

}  // namespace

// Address and thread sanitizers reserve far more address space than the limit below allows.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace {

// A buffer that cannot be had leaves the slot without buffers and says so, instead of crashing.
TEST(Slots, AnAllocationFailureIsReportedAndLeavesTheSlotEmpty) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  // Room for 256 MB more than the process has now: far below the 800 MB of one 16384x16384
  // 4:4:4 slot.
  unsigned long pages = 0;
  // The first number in statm is the process's total address space in pages, the same quantity
  // that RLIMIT_AS limits in bytes.
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  ASSERT_NE(statm, nullptr);
  ASSERT_EQ(std::fscanf(statm, "%lu", &pages), 1);
  std::fclose(statm);
  rlimit tight = saved;
  // Only the soft limit is lowered; with the hard limit kept, the process may raise it again
  // without privileges.
  tight.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  auto vs = std::make_unique<ViewerState>();
  // A single plane is 268435456 bytes, the whole margin before any spare rows.
  vs->session.plane_width[0] = vs->session.plane_height[0] = 16384;
  vs->session.format_code = 444;
  derive_geometry(vs->session, vs->view);
  testing::internal::CaptureStderr();
  const int status = alloc_slot(vs->session, 3);
  const std::string message = testing::internal::GetCapturedStderr();
  // Restored before the checks, whose failure messages need memory themselves; no ASSERT may come
  // between the two setrlimit calls, as it would return with the limit still tight.
  setrlimit(RLIMIT_AS, &saved);
  EXPECT_EQ(status, -1);
  EXPECT_FALSE(slot_has_planes(vs->session, 3));
  EXPECT_EQ(vs->session.slot_plane[3][1].data, nullptr);
  EXPECT_NE(message.find("Cannot allocate"), std::string::npos) << message;
  // Messages count slots from 1, so index 3 is reported as slot 4.
  EXPECT_NE(message.find("for slot 4"), std::string::npos) << message;
}

}  // namespace
#endif

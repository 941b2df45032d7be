// The 8-bit layouts that ffmpeg names (nv12, nv21, yuyv422, uyvy422, yvyu422): each read into the
// planar slots and saved planar, byte for byte, from pictures the test packs itself; the sizes
// they refuse; and the same files made by ffmpeg where it is installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "control/interpreter.h"
#include "model/pixel_formats.h"
#include "present/video.h"
#include "test_support.h"

namespace {

constexpr int kWidth = 8, kHeight = 4;

// A planar picture whose every sample differs: plane p, sample i holds 60 * p + i + 1 + 3 * k.
struct Planar {
  std::vector<uint8_t> y, u, v;
  int chroma_w, chroma_h;
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> all = y;
    all.insert(all.end(), u.begin(), u.end());
    all.insert(all.end(), v.begin(), v.end());
    return all;
  }
};

Planar planar_picture(int chroma_w, int chroma_h, int k) {
  Planar picture{{}, {}, {}, chroma_w, chroma_h};
  for (int i = 0; i < kWidth * kHeight; ++i) picture.y.push_back(uint8_t(i + 1 + 3 * k));
  for (int i = 0; i < chroma_w * chroma_h; ++i) {
    picture.u.push_back(uint8_t(60 * 1 + i + 1 + 3 * k));
    picture.v.push_back(uint8_t(60 * 2 + i + 1 + 3 * k));
  }
  return picture;
}

// The picture in the file layout of a pixel-format name, packed here independently of the
// reader: semi-planar pairs, or the four bytes of each pixel pair in the name's order.
std::vector<uint8_t> in_layout(const Planar& picture, const std::string& name) {
  std::vector<uint8_t> bytes;
  if (name == "nv12" || name == "nv21") {
    bytes = picture.y;
    for (size_t i = 0; i < picture.u.size(); ++i) {
      bytes.push_back(name == "nv12" ? picture.u[i] : picture.v[i]);
      bytes.push_back(name == "nv12" ? picture.v[i] : picture.u[i]);
    }
    return bytes;
  }
  for (size_t pair = 0; pair < picture.u.size(); ++pair) {
    const uint8_t y0 = picture.y[2 * pair], y1 = picture.y[2 * pair + 1];
    const uint8_t u = picture.u[pair], v = picture.v[pair];
    if (name == "yuyv422") bytes.insert(bytes.end(), {y0, u, y1, v});
    if (name == "uyvy422") bytes.insert(bytes.end(), {u, y0, v, y1});
    if (name == "yvyu422") bytes.insert(bytes.end(), {y0, v, y1, u});
  }
  return bytes;
}

class Layouts : public test::ViewerFixture {
 protected:
  std::string run(const std::string& text) {
    const test::ScriptOutput output = test::run_script_text(vs, text);
    return output.out + output.err;
  }
};

TEST_F(Layouts, EachLayoutIsReadIntoThePlanarSlotsAndSavedPlanarByteForByte) {
  struct Case {
    const char* name;
    int32_t code;
    int chroma_w, chroma_h;
    const char* overlay;
  };
  const Case cases[] = {
      {"nv12", 420, kWidth / 2, kHeight / 2, "YUV:420"},
      {"nv21", 420, kWidth / 2, kHeight / 2, "YUV:420"},
      {"yuyv422", 422, kWidth / 2, kHeight, "YUYV:422"},
      {"uyvy422", 422, kWidth / 2, kHeight, "YUYV:422"},
      {"yvyu422", 422, kWidth / 2, kHeight, "YUYV:422"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file, expected;
    for (int k = 0; k < 3; ++k) {
      const Planar picture = planar_picture(c.chroma_w, c.chroma_h, k);
      const std::vector<uint8_t> packed = in_layout(picture, c.name);
      file.insert(file.end(), packed.begin(), packed.end());
      const std::vector<uint8_t> planar = picture.bytes();
      expected.insert(expected.end(), planar.begin(), planar.end());
    }
    const std::string path = dir.file(std::string("a.") + c.name);
    test::write_file(path, file);
    const std::string saved = dir.file(std::string("saved.") + c.name);
    const std::string out = run("open " + path + " 8x4 " + c.name + " ; save 1 " + saved +
                                " ; go 1 ; go 2 ; go 3 ; go 2 ; save 1 " + dir.file("x") + "\n");
    EXPECT_EQ(out, "Open " + path + " file as " + c.overlay + " 8x4 frames 3\n");
    EXPECT_EQ(vs.session.format_code, c.code);
    const std::vector<uint8_t> second(expected.begin() + expected.size() / 3,
                                      expected.begin() + 2 * expected.size() / 3);
    expected.insert(expected.end(), second.begin(), second.end());  // go 2 again
    EXPECT_EQ(test::read_file(saved), expected);
  }
}

TEST_F(Layouts, SizesTheLayoutCannotHoldAreRefused) {
  test::write_file(dir.file("a.yuv"), std::vector<uint8_t>(1000, 1));
  EXPECT_EQ(run("open " + dir.file("a.yuv") + " 7x4 yuyv422\n"),
            "Format yuyv422 needs an even width: 7 cannot be opened\n");
  EXPECT_EQ(run("open " + dir.file("a.yuv") + " 8x3 nv12\n"),
            "Format nv12 needs an even width and height: 8x3 cannot be opened\n");
  EXPECT_EQ(run("open " + dir.file("a.yuv") + " 7x4 -411\n"),
            "Format -411 needs an even width: 7 cannot be opened\n");
  EXPECT_FALSE(sequence_is_open(vs.session));
}

// ffmpeg's own conversions of one planar picture, read back by kelo and saved planar: equal to
// the planar picture. Skipped where ffmpeg is not installed.
TEST(LayoutsByFfmpeg, EveryLayoutFfmpegWritesReadsBackAsThePlanarPicture) {
  if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  struct Case {
    const char* name;
    const char* planar;
  };
  for (const Case& c :
       {Case{"nv12", "yuv420p"}, Case{"nv21", "yuv420p"}, Case{"yuyv422", "yuv422p"},
        Case{"uyvy422", "yuv422p"}, Case{"yvyu422", "yuv422p"}}) {
    SCOPED_TRACE(c.name);
    const std::string source = dir.file(std::string("src_") + c.planar + ".yuv");
    const std::string packed = dir.file(std::string("p_") + c.name + ".yuv");
    const std::string make =
        std::string(
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=64x32:rate=25 -frames:v 2 "
            "-pix_fmt ") +
        c.planar + " -f rawvideo " + test::shell_quote(source) +
        " && ffmpeg -v error -y -f rawvideo " + "-pix_fmt " + c.planar + " -s 64x32 -i " +
        test::shell_quote(source) + " -pix_fmt " + c.name + " -f rawvideo " +
        test::shell_quote(packed);
    ASSERT_EQ(std::system(make.c_str()), 0);
    test::write_text(dir.file("kelo.cfg"), "save 1 saved.yuv ; go 1 ; go 2 ; quit\n");
    const test::CommandResult result = test::run_kelo({packed, "64x32", c.name}, "", dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    // The opening's own read of picture 1 comes before the save output opens.
    EXPECT_EQ(test::read_file(dir.file("saved.yuv")), test::read_file(source));
  }
}

}  // namespace

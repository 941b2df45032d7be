// Writes a sample pair for trying kelo without any download: a moving, textured, coloured
// 352x288 4:2:0 main sequence, a compare sequence that differs from it slightly in some frames
// and planes, and a start-up script that opens the comparison.
//
//   make_sample DIR   ->  DIR/main.yuv, DIR/compare.yuv, DIR/main.yuv.cfg
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 352, kHeight = 288, kFrames = 100;

struct Picture {
  std::vector<uint8_t> y, u, v;
  Picture() : y(kWidth * kHeight), u(kWidth * kHeight / 4), v(kWidth * kHeight / 4) {}
};

uint8_t clamp_sample(double value) {
  return uint8_t(value < 0 ? 0 : value > 255 ? 255 : std::lround(value));
}

Picture main_picture(int frame) {
  Picture pic;
  const double t = frame / 25.0;
  const double ball_x = kWidth / 2 + 110 * std::cos(t * 1.7),
               ball_y = kHeight / 2 + 80 * std::sin(t * 2.3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // A drifting diagonal gradient with a fine checker texture and a bright moving disc.
      double value = 60 + 0.25 * ((x + 3 * frame) % kWidth) + 0.15 * y;
      value += ((x / 4 + y / 4 + frame / 5) % 2) ? 12 : -12;
      const double dx = x - ball_x, dy = y - ball_y;
      if (dx * dx + dy * dy < 40 * 40) value = 200 + 30 * std::sin((dx + dy) / 6.0);
      pic.y[y * kWidth + x] = clamp_sample(value);
    }
  for (int y = 0; y < kHeight / 2; ++y)
    for (int x = 0; x < kWidth / 2; ++x) {
      const double dx = 2 * x - ball_x, dy = 2 * y - ball_y;
      const bool in_ball = dx * dx + dy * dy < 40 * 40;
      pic.u[y * kWidth / 2 + x] = clamp_sample(in_ball ? 60 : 128 + 50 * std::sin(x / 20.0 + t));
      pic.v[y * kWidth / 2 + x] = clamp_sample(in_ball ? 200 : 128 + 50 * std::cos(y / 15.0 - t));
    }
  return pic;
}

// The compare sequence: a small coding error in Y for frames 20 to 29 (1-based 21 to 30), a
// chroma shift in U for frames 40 to 44, one changed V sample in frame 60; equal elsewhere.
void distort(Picture& pic, int frame) {
  if (frame >= 20 && frame < 30)
    for (int y = 64; y < 128; ++y)
      for (int x = 96; x < 192; ++x) {
        uint8_t& s = pic.y[y * kWidth + x];
        s = clamp_sample(s + ((x * 7 + y * 13 + frame) % 5) - 2);
      }
  if (frame >= 40 && frame < 45)
    for (int y = 0; y < kHeight / 4; ++y)
      for (int x = 0; x < kWidth / 4; ++x)
        pic.u[y * kWidth / 2 + x] = clamp_sample(pic.u[y * kWidth / 2 + x] + 3);
  if (frame == 60) pic.v[1000] ^= 1;
}

bool write_picture(std::FILE* out, const Picture& pic) {
  return std::fwrite(pic.y.data(), 1, pic.y.size(), out) == pic.y.size() &&
         std::fwrite(pic.u.data(), 1, pic.u.size(), out) == pic.u.size() &&
         std::fwrite(pic.v.data(), 1, pic.v.size(), out) == pic.v.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string main_path = dir + "/main.yuv", compare_path = dir + "/compare.yuv";
  std::FILE* main_file = std::fopen(main_path.c_str(), "wb");
  std::FILE* compare_file = std::fopen(compare_path.c_str(), "wb");
  if (main_file == nullptr || compare_file == nullptr) {
    std::fprintf(stderr, "make_sample: cannot write into %s\n", dir.c_str());
    return 1;
  }
  bool ok = true;
  for (int frame = 0; frame < kFrames && ok; ++frame) {
    Picture pic = main_picture(frame);
    ok = write_picture(main_file, pic);
    distort(pic, frame);
    ok = ok && write_picture(compare_file, pic);
  }
  ok = (std::fclose(main_file) == 0) && ok;
  ok = (std::fclose(compare_file) == 0) && ok;

  // The start-up script kelo runs for DIR/main.yuv: compare with the second sequence, print
  // PSNR with running averages, and read the first frame again so that it is compared too.
  // kelo opens the compare file by the name as written, from its working folder: the script
  // names it by its absolute path, so that the sample works from any folder.
  const std::string cfg_path = main_path + ".cfg";
  char* absolute = realpath(compare_path.c_str(), nullptr);
  const std::string compare_name = absolute != nullptr ? absolute : compare_path;
  std::free(absolute);
  if (compare_name.find_first_of(" \t\n") != std::string::npos)
    std::fprintf(stderr,
                 "make_sample: the path %s holds a blank, which no script word can: kelo "
                 "will not find the compare file\n",
                 compare_name.c_str());
  std::FILE* cfg = std::fopen(cfg_path.c_str(), "w");
  ok = ok && cfg != nullptr;
  if (cfg != nullptr) {
    std::fprintf(cfg, "' kelo start-up script for the sample pair\n");
    std::fprintf(cfg, "cmp %s ;\nmetric 1 2 ;\ncaption 4 ;\nreload\n", compare_name.c_str());
    ok = (std::fclose(cfg) == 0) && ok;
  }
  if (!ok) {
    std::fprintf(stderr, "make_sample: writing the sample failed\n");
    return 1;
  }
  std::printf("Wrote %s, %s (%d frames of %dx%d 4:2:0) and %s\n", main_path.c_str(),
              compare_path.c_str(), kFrames, kWidth, kHeight, cfg_path.c_str());
  return 0;
}

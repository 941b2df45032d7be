// Compressed files through the real binary, on streams the ffmpeg tool makes in the test: the
// pictures against ffmpeg's own decode, PSNR against ffmpeg's psnr filter, frame-exact "go" and
// shifts, the rule that keeps raw files raw, compare files of another geometry, and damage.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "model/probe_helper.h"
#include "test_support.h"

extern "C" {
#include <libavutil/version.h>
}

namespace {

using test::CommandResult;

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// ffmpeg's moving test pattern as a raw file; at 5 pictures a second each picture differs.
void make_source(const std::string& path, const std::string& size, int frames,
                 const std::string& pixel_format) {
  run("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=5 -frames:v " +
      std::to_string(frames) + " -pix_fmt " + pixel_format + " -f rawvideo " +
      test::shell_quote(path));
}

void encode(const std::string& source, const std::string& size, const std::string& pixel_format,
            const std::string& options, const std::string& path) {
  run("ffmpeg -v error -y -f rawvideo -pix_fmt " + pixel_format + " -s " + size + " -r 5 -i " +
      test::shell_quote(source) + " " + options + " " + test::shell_quote(path));
}

void decode(const std::string& path, const std::string& pixel_format, const std::string& out) {
  run("ffmpeg -v error -y -i " + test::shell_quote(path) + " -f rawvideo -pix_fmt " + pixel_format +
      " " + test::shell_quote(out));
}

CommandResult kelo(const test::TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--no-script"};
  all.insert(all.end(), args.begin(), args.end());
  return test::run_kelo(all, "", dir.path());
}

// The pooled PSNR of a plane in kelo's summary ("PSNR Y: ... pooled 40.0180").
double kelo_pooled(const std::string& out, char plane) {
  std::smatch match;
  const std::regex line(std::string("PSNR ") + plane + ":.* pooled ([0-9.]+)");
  if (!std::regex_search(out, match, line)) return -1;
  return std::stod(match[1]);
}

// What ffmpeg's psnr filter gives a plane over the pair ("PSNR y:40.018031 u:...").
double ffmpeg_psnr(const test::TempDir& dir, const std::string& encoded, const std::string& raw,
                   const std::string& size, const std::string& pixel_format, char plane) {
  const std::string log = dir.file("psnr.txt");
  run("ffmpeg -hide_banner -i " + test::shell_quote(encoded) + " -f rawvideo -pix_fmt " +
      pixel_format + " -s " + size + " -r 5 -i " + test::shell_quote(raw) +
      " -lavfi psnr -f null - 2> " + test::shell_quote(log));
  std::smatch match;
  const std::string text = test::read_text(log);
  const std::regex line(std::string("PSNR .*") + plane + ":([0-9.]+)");
  if (!std::regex_search(text, match, line)) return -2;
  return std::stod(match[1]);
}

struct Encoding {
  const char* encoder;
  const char* file;          // the compressed file's name
  const char* pixel_format;  // the raw source's and decode's
  const char* options;
  const char* opening;  // kelo's opening line
  const char* found;    // the start of the decoder's line on standard error
};

const Encoding kEncodings[] = {
    {"libx264", "enc.mp4", "yuv420p", "-c:v libx264 -g 6 -bf 2",
     "Open enc.mp4 file as YUV:420 64x48 frames 12\n",
     "enc.mp4: h264 (decoder h264) in mov,mp4,m4a,3gp,3g2,mj2, 64x48 yuv420p, 12 pictures"},
    {"libvpx-vp9", "enc.webm", "yuv420p10le", "-c:v libvpx-vp9 -deadline realtime -g 6 -b:v 100k",
     "Open enc.webm file as YUV:420 10-bit 64x48 "
     "frames 12\n",
     "enc.webm: vp9 (decoder"},
    {"ffv1", "enc.mkv", "yuv420p10le", "-c:v ffv1",
     "Open enc.mkv file as YUV:420 10-bit 64x48 frames 12\n",
     "enc.mkv: ffv1 (decoder ffv1) in matroska,webm, 64x48 yuv420p10le, 12 pictures"},
};

// A compressed file against its own raw decode is exact; against the raw source it was made
// from, kelo's pooled PSNR is that of ffmpeg's psnr filter on the same pair, at 8 and 10 bits.
TEST(CompressedFiles, DecodeAgainstRawGivesFfmpegsNumbers) {
  for (const Encoding& c : kEncodings) {
    SCOPED_TRACE(c.file);
    if (!test::ffmpeg_has_encoder(c.encoder)) continue;
    test::TempDir dir;
    make_source(dir.file("src.yuv"), "64x48", 12, c.pixel_format);
    encode(dir.file("src.yuv"), "64x48", c.pixel_format, c.options, dir.file(c.file));
    decode(dir.file(c.file), c.pixel_format, dir.file("dec.yuv"));

    CommandResult own = kelo(dir, {"--batch", "--compare", "dec.yuv", "--metrics", "psnr", c.file});
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(own.out.rfind(c.opening, 0), 0u) << own.out;
    EXPECT_NE(own.err.find(c.found), std::string::npos) << own.err;
    EXPECT_NE(own.out.find("Summary of 12 frames"), std::string::npos) << own.out;
    for (char plane : {'Y', 'U', 'V'}) EXPECT_EQ(kelo_pooled(own.out, plane), 100.0) << plane;

    CommandResult against = kelo(dir, {"--batch", "--compare", c.file, "--metrics", "psnr",
                                       "src.yuv", "64x48", c.pixel_format});
    EXPECT_EQ(against.status, 0) << against.err;
    for (char plane : {'Y', 'U', 'V'}) {
      if (std::string(c.encoder) == "ffv1") {
        EXPECT_EQ(kelo_pooled(against.out, plane), 100.0) << plane;  // lossless: ffmpeg says inf
        continue;
      }
      const double expected = ffmpeg_psnr(dir, dir.file(c.file), dir.file("src.yuv"), "64x48",
                                          c.pixel_format, char(std::tolower(plane)));
      EXPECT_NEAR(kelo_pooled(against.out, plane), expected, 6e-5) << plane << against.out;
    }
  }
}

// Two compressed files, one the other's stream in another container, are one sequence.
TEST(CompressedFiles, TwoCompressedFilesCompare) {
  if (!test::ffmpeg_has_encoder("libvpx-vp9")) GTEST_SKIP() << "ffmpeg has no libvpx-vp9";
  test::TempDir dir;
  make_source(dir.file("src.yuv"), "64x48", 10, "yuv420p");
  encode(dir.file("src.yuv"), "64x48", "yuv420p", "-c:v libvpx-vp9 -deadline realtime",
         dir.file("a.webm"));
  run("ffmpeg -v error -y -i " + dir.file("a.webm") + " -c copy " + dir.file("b.ivf"));
  CommandResult result =
      kelo(dir, {"--batch", "--compare", "b.ivf", "--metrics", "psnr", "a.webm"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.rfind("Open a.webm file as YUV:420 64x48 frames 10\n", 0), 0u);
  EXPECT_EQ(kelo_pooled(result.out, 'Y'), 100.0) << result.out;
}

// "go" forward and back and a shift in the window land on the picture ffmpeg's decode has at
// that index: the saved pictures are ffmpeg's, in the order asked.
TEST(CompressedFiles, GoAndShiftsLandOnThePictureOfThatIndex) {
  if (!test::ffmpeg_has_encoder("libx264")) GTEST_SKIP() << "ffmpeg has no libx264";
  test::TempDir dir;
  make_source(dir.file("src.yuv"), "64x48", 12, "yuv420p");
  encode(dir.file("src.yuv"), "64x48", "yuv420p", "-c:v libx264 -g 4 -bf 2", dir.file("enc.mp4"));
  decode(dir.file("enc.mp4"), "yuv420p", dir.file("dec.yuv"));
  const std::vector<uint8_t> pictures = test::read_file(dir.file("dec.yuv"));
  const size_t bytes = 64 * 48 * 3 / 2;
  ASSERT_EQ(pictures.size(), 12 * bytes);
  auto picture = [&](size_t index) {
    return std::vector<uint8_t>(pictures.begin() + ptrdiff_t(index * bytes),
                                pictures.begin() + ptrdiff_t((index + 1) * bytes));
  };
  for (size_t n = 1; n < 12; ++n) ASSERT_NE(picture(n), picture(n - 1)) << "pictures alike";

  CommandResult result = kelo(dir, {"-e",
                                    "save 1 out.yuv ; go 9 ; go 2 ; go 12 ; go 4 ; go 3 ; "
                                    "shifts 1 -2 ; go 11 ; shifts 1 3 ; go 1 ; quit",
                                    "enc.mp4"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<uint8_t> saved = test::read_file(dir.file("out.yuv"));
  const size_t expected[] = {8, 1, 11, 3, 2, 8, 3};
  ASSERT_EQ(saved.size(), std::size(expected) * bytes);
  for (size_t i = 0; i < std::size(expected); ++i)
    EXPECT_TRUE(std::equal(saved.begin() + ptrdiff_t(i * bytes),
                           saved.begin() + ptrdiff_t((i + 1) * bytes),
                           picture(expected[i]).begin()))
        << "saved picture " << i << " is not picture " << expected[i];
}

// The detection rule: a size given, or a size in the name, keeps any file raw, even a real
// MP4; its pictures are then counted by bytes.
TEST(CompressedFiles, ASizeGivenOrNamedKeepsTheFileRaw) {
  if (!test::ffmpeg_has_encoder("libx264")) GTEST_SKIP() << "ffmpeg has no libx264";
  test::TempDir dir;
  make_source(dir.file("src.yuv"), "64x48", 10, "yuv420p");
  encode(dir.file("src.yuv"), "64x48", "yuv420p", "-c:v libx264", dir.file("enc.mp4"));
  run("cp " + dir.file("enc.mp4") + " " + dir.file("enc_16x16.mp4"));
  const int64_t raw_pictures = int64_t(test::read_file(dir.file("enc.mp4")).size()) / 384;

  CommandResult sized = kelo(dir, {"--batch", "--metrics", "psnr", "enc.mp4", "16x16"});
  EXPECT_EQ(
      sized.out.rfind(
          "Open enc.mp4 file as YUV:420 16x16 frames " + std::to_string(raw_pictures) + "\n", 0),
      0u)
      << sized.out;
  EXPECT_EQ(sized.err.find("h264"), std::string::npos) << sized.err;

  // The compare file's name gives a size: it is read raw at the main sequence's geometry.
  CommandResult named =
      kelo(dir, {"--batch", "--compare", "enc_16x16.mp4", "--metrics", "psnr", "enc.mp4", "16x16"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(kelo_pooled(named.out, 'Y'), 100.0) << named.out;
}

// The decoder libraries load only for a file that may be compressed: a raw file with its size
// runs without them (the dynamic loader, asked to, names every library it loads), and a file
// probed as compressed loads them and decodes.
TEST(CompressedFiles, TheDecoderLibrariesLoadOnlyForAFileThatMayBeCompressed) {
  if (!test::ffmpeg_has_encoder("libx264")) GTEST_SKIP() << "ffmpeg has no libx264";
  test::TempDir dir;
  make_source(dir.file("src.yuv"), "64x48", 10, "yuv420p");
  encode(dir.file("src.yuv"), "64x48", "yuv420p", "-c:v libx264", dir.file("enc.mp4"));
  ASSERT_EQ(setenv("LD_DEBUG", "files", 1), 0);
  const CommandResult raw = kelo(dir, {"--batch", "--metrics", "psnr", "src.yuv", "64x48"});
  const CommandResult compressed = kelo(dir, {"--batch", "--metrics", "psnr", "enc.mp4"});
  unsetenv("LD_DEBUG");
  EXPECT_EQ(raw.status, 0) << raw.err;
  EXPECT_NE(raw.err.find("libSDL"), std::string::npos) << "the loader named no library";
  for (const char* library : {"libavutil", "libavcodec", "libavformat", "libswscale"})
    EXPECT_EQ(raw.err.find(library), std::string::npos) << library;
  EXPECT_EQ(compressed.status, 0) << compressed.err;
  EXPECT_NE(compressed.err.find("libavformat.so"), std::string::npos);
  EXPECT_EQ(compressed.out.rfind("Open enc.mp4 file as YUV:420 64x48 frames 10\n", 0), 0u)
      << compressed.out;
}

// Where the decoder libraries cannot be loaded (a broken libavutil first on the library path
// here), a file that may be compressed opens as raw samples and standard error says why.
TEST(CompressedFiles, WithoutTheDecoderLibrariesAFileOpensRawAndSaysWhy) {
  test::TempDir dir;
  const std::string library = "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR);
  test::write_text(dir.file(library), "not a library");
  test::write_file(dir.file("plain.yuv"), std::vector<uint8_t>(176 * 144 * 3 / 2 * 2, 7));
  ASSERT_EQ(setenv("LD_LIBRARY_PATH", dir.path().c_str(), 1), 0);
  const CommandResult r = kelo(dir, {"--batch", "--metrics", "psnr", "plain.yuv"});
  unsetenv("LD_LIBRARY_PATH");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Open plain.yuv file as YUV:420 176x144 frames 2\n", 0), 0u) << r.out;
  EXPECT_NE(r.err.find("plain.yuv: not tried as compressed video: the decoder library " + library +
                       " did not load: "),
            std::string::npos)
      << r.err;
}

// A compare file by a plain name is asked of a helper process while kelo has not loaded the
// decoder libraries: the session maps them (its /proc/PID/maps, read by a "?" line of its own)
// only when the file is compressed. A main file by a plain name is probed by kelo itself.
TEST(CompressedFiles, ARawFileByAPlainNameLeavesTheDecoderLibrariesUnmapped) {
  if (!test::ffmpeg_has_encoder("libx264")) GTEST_SKIP() << "ffmpeg has no libx264";
  test::TempDir dir;
  make_source(dir.file("a.yuv"), "64x48", 4, "yuv420p");
  test::write_file(dir.file("b.yuv"), std::vector<uint8_t>(64 * 48 * 3 / 2 * 4, 7));
  make_source(dir.file("plain.yuv"), "176x144", 2, "yuv420p");
  encode(dir.file("a.yuv"), "64x48", "yuv420p", "-c:v libx264", dir.file("enc.mp4"));
  const std::string maps = "? cat /proc/$PPID/maps > maps.txt";
  const std::string quit = "quit";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool mapped;
    const char* out;
  } cases[] = {
      {"a raw compare file",
       {"-e", "cmp b.yuv", "-e", "metric 0 1", "-e", "steps 1", "-e", maps, "-e", quit, "a.yuv",
        "64x48"},
       false,
       "Open a.yuv file as YUV:420 64x48 frames 4\nY diff in 2 frame\n"},
      {"a raw main file, probed by kelo",
       {"-e", maps, "-e", quit, "plain.yuv"},
       true,
       "Open plain.yuv file as YUV:420 176x144 frames 2\n"},
      {"a compressed compare file",
       {"-e", "cmp enc.mp4", "-e", "metric 0 1", "-e", "steps 1", "-e", maps, "-e", quit, "a.yuv",
        "64x48"},
       true,
       "Open a.yuv file as YUV:420 64x48 frames 4\nY diff in 2 frame\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(dir.file("maps.txt").c_str());
    const CommandResult r = kelo(dir, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    const std::string mapped = test::read_text(dir.file("maps.txt"));
    EXPECT_NE(mapped.find("libSDL"), std::string::npos) << "not kelo's maps: " << mapped;
    for (const char* library : {"libavformat", "libavcodec", "libavutil", "libswscale"})
      EXPECT_EQ(mapped.find(library) != std::string::npos, c.mapped) << library;
  }
}

// The helper kelo asks is kelo-probe beside its binary, which maps none of kelo's other
// libraries; a kelo without it asks its own binary. Either answers alike: a compressed compare
// file by a plain name is measured, a raw one read raw.
TEST(CompressedFiles, TheHelperBesideKeloOrKeloItselfAnswersAlike) {
  if (!test::ffmpeg_has_encoder("libx264")) GTEST_SKIP() << "ffmpeg has no libx264";
  test::TempDir dir;
  make_source(dir.file("a.yuv"), "64x48", 4, "yuv420p");
  encode(dir.file("a.yuv"), "64x48", "yuv420p", "-c:v libx264", dir.file("enc.mp4"));
  test::write_file(dir.file("b.yuv"), std::vector<uint8_t>(64 * 48 * 3 / 2 * 4, 7));
  const std::string build = std::string(KELO_BINARY).substr(0, std::string(KELO_BINARY).rfind('/'));
  ASSERT_EQ(access((build + "/kelo-probe").c_str(), X_OK), 0) << "no kelo-probe beside kelo";
  const std::string alone = dir.file("alone"), paired = dir.file("paired");
  run("mkdir " + test::shell_quote(alone) + " " + test::shell_quote(paired) + " && cp " +
      test::shell_quote(KELO_BINARY) + " " + test::shell_quote(alone) + " && cp " +
      test::shell_quote(KELO_BINARY) + " " + test::shell_quote(paired));
  // Beside the second, kelo-probe is a script that notes each question and hands it on.
  test::write_text(paired + "/kelo-probe",
                   "#!/bin/bash\necho \"$1\" >>" + test::shell_quote(dir.file("asked.txt")) +
                       "\nexec -a " + kHelperName + " " + test::shell_quote(build + "/kelo-probe") +
                       " \"$@\"\n");
  ASSERT_EQ(chmod((paired + "/kelo-probe").c_str(), 0755), 0);
  for (const char* compare : {"enc.mp4", "b.yuv"}) {
    SCOPED_TRACE(compare);
    std::string outputs[2];
    for (int k = 0; k < 2; ++k) {
      const std::string binary = (k == 0 ? alone : paired) + "/kelo";
      const std::string command = "cd " + test::shell_quote(dir.path()) +
                                  " && SDL_VIDEODRIVER=dummy " + test::shell_quote(binary) +
                                  " --no-script --batch --metrics psnr --compare " + compare +
                                  " a.yuv 64x48 >out.txt 2>&1";
      ASSERT_EQ(std::system(command.c_str()), 0) << test::read_text(dir.file("out.txt"));
      outputs[k] = test::read_text(dir.file("out.txt"));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(test::read_text(dir.file("asked.txt")), std::string(compare) + "\n");
    std::remove(dir.file("asked.txt").c_str());
    // The encode measures about 43 dB against its source; the flat raw file about 10.
    std::smatch mean;
    ASSERT_TRUE(std::regex_search(outputs[0], mean, std::regex("PSNR Y: mean ([0-9.]+)")))
        << outputs[0];
    EXPECT_EQ(std::stod(mean[1]) > 30, std::string(compare) == "enc.mp4") << outputs[0];
  }
}

// A compressed file reached through one of kelo's descriptors (the standard input redirected
// from the file, as "-" or /dev/stdin) is probed by kelo itself: a helper holds none of them.
TEST(CompressedFiles, AFileThroughKelosOwnDescriptorIsStillDecoded) {
  if (!test::ffmpeg_has_encoder("ffv1")) GTEST_SKIP() << "ffmpeg has no ffv1";
  test::TempDir dir;
  make_source(dir.file("a.yuv"), "64x48", 3, "yuv420p");
  encode(dir.file("a.yuv"), "64x48", "yuv420p", "-c:v ffv1", dir.file("enc.mkv"));
  const std::string stream = test::read_text(dir.file("enc.mkv"));
  const CommandResult main =
      test::run_kelo({"--batch", "--no-script", "--compare", "a.yuv", "--metrics", "psnr", "-"},
                     stream, dir.path());
  const CommandResult compare = test::run_kelo(
      {"--batch", "--no-script", "--compare", "/dev/stdin", "--metrics", "psnr", "a.yuv", "64x48"},
      stream, dir.path());
  EXPECT_NE(main.err.find("-: ffv1 (decoder ffv1) in matroska,webm, 64x48 yuv420p, 3 pictures"),
            std::string::npos)
      << main.err;
  for (const CommandResult* r : {&main, &compare}) {
    EXPECT_EQ(r->status, 0) << r->err;
    EXPECT_EQ(kelo_pooled(r->out, 'Y'), 100.0) << r->out;  // its raw bytes would not be
  }
}

namespace {

// The first word of a process's argument vector and its parent's id ("" and 0 once it is gone).
std::pair<std::string, pid_t> process_name_and_parent(const std::string& pid) {
  std::ifstream cmdline("/proc/" + pid + "/cmdline");
  std::string name;
  std::getline(cmdline, name, '\0');
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t command_end = line.rfind(')');
  if (command_end == std::string::npos || command_end + 4 >= line.size()) return {"", 0};
  return {name, pid_t(std::atol(line.c_str() + command_end + 4))};  // ") S PPID"
}

// The process id of a helper `parent` runs, or 0.
pid_t helper_of(pid_t parent) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return 0;
  pid_t found = 0;
  while (dirent* entry = readdir(processes)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const auto [name, its_parent] = process_name_and_parent(entry->d_name);
    if (name == "kelo-probe-helper" && its_parent == parent)
      found = pid_t(std::atol(entry->d_name));
    if (found != 0) break;
  }
  closedir(processes);
  return found;
}

}  // namespace

// The helper that probes a file dies as a crash of libavformat would end it (it is killed here
// with SIGSEGV while it works): kelo goes on, refuses the file with a message that names it and
// the way to read it raw, and a batch run ends with status 2. The helper lives a few tens of
// milliseconds: the kill is tried again until it comes while the helper runs.
TEST(CompressedFiles, AProbeHelperThatCrashesRefusesTheFileByName) {
  if (!test::ffmpeg_has_encoder("ffv1")) GTEST_SKIP() << "ffmpeg has no ffv1";
  test::TempDir dir;
  make_source(dir.file("a.yuv"), "64x48", 2, "yuv420p");
  encode(dir.file("a.yuv"), "64x48", "yuv420p", "-c:v ffv1", dir.file("enc.mkv"));
  // Built with AddressSanitizer, the helper takes the signal itself, reports it and exits with
  // status 1: no answer either.
  const std::regex refusal(
      "Error opening enc.mkv\nenc.mkv: its probe as compressed video (ended by SIGSEGV|ended "
      "with status 1 and no answer): not read \\(a size or format given for it reads it as raw "
      "samples\\)\n");
  std::string err;
  int status = -1;
  for (int attempt = 0; attempt < 20 && !std::regex_search(err, refusal); ++attempt) {
    const pid_t kelo = fork();
    if (kelo == 0) {
      dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
      dup2(open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
      dup2(open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
      test::exec_kelo_in(dir.path(), {"--batch", "--no-script", "--metrics", "psnr", "--compare",
                                      "enc.mkv", "a.yuv", "64x48"});
    }
    ASSERT_GT(kelo, 0);
    int wait_status = 0;
    bool killed = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(kelo, &wait_status, WNOHANG) == 0 && std::chrono::steady_clock::now() < until)
      if (const pid_t helper = killed ? 0 : helper_of(kelo)) killed = kill(helper, SIGSEGV) == 0;
    if (waitpid(kelo, &wait_status, WNOHANG) == 0) {
      kill(kelo, SIGKILL);
      waitpid(kelo, &wait_status, 0);
    }
    status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    err = test::read_text(dir.file("err"));
  }
  EXPECT_TRUE(std::regex_search(err, refusal)) << "no helper was caught running: " << err;
  EXPECT_EQ(status, 2) << err;
}

// A compressed compare file of another geometry than the main sequence's is refused with both
// geometries named, and a batch run ends with status 2.
TEST(CompressedFiles, ACompareFileOfAnotherGeometryIsRefused) {
  if (!test::ffmpeg_has_encoder("ffv1")) GTEST_SKIP() << "ffmpeg has no ffv1";
  test::TempDir dir;
  struct Case {
    const char* size;
    const char* pixel_format;
    const char* theirs;
  } cases[] = {{"176x144", "yuv420p", "176x144 yuv420p"},
               {"64x48", "yuv420p10le", "64x48 yuv420p10le"}};
  make_source(dir.file("a.yuv"), "64x48", 3, "yuv420p");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theirs);
    make_source(dir.file("b.yuv"), c.size, 3, c.pixel_format);
    encode(dir.file("b.yuv"), c.size, c.pixel_format, "-c:v ffv1", dir.file("b.mkv"));
    CommandResult result = kelo(dir, {"--batch", "--compare", "b.mkv", "a.yuv", "64x48"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(std::string("Error opening b.mkv\nits decoded pictures are ") +
                              c.theirs + ", the main sequence's 64x48 yuv420p\n"),
              std::string::npos)
        << result.err;
  }
}

// A compressed file rewritten while open is indexed again: the pass measures its new pictures
// and says that it changed; new pictures of another geometry leave nothing to read, and say so.
TEST(CompressedFiles, AFileRewrittenWhileOpenIsIndexedAgain) {
  if (!test::ffmpeg_has_encoder("ffv1")) GTEST_SKIP() << "ffmpeg has no ffv1";
  test::TempDir dir;
  make_source(dir.file("src.yuv"), "64x48", 6, "yuv420p");
  make_source(dir.file("wide.yuv"), "96x48", 3, "yuv420p");
  encode(dir.file("wide.yuv"), "96x48", "yuv420p", "-c:v ffv1", dir.file("wide.mkv"));
  encode(dir.file("src.yuv"), "64x48", "yuv420p", "-c:v ffv1 -frames:v 3", dir.file("short.mkv"));
  struct Case {
    const char* replacement;
    const char* warning;
    const char* told;  // on standard error as well
  } cases[] = {
      {"short.mkv", "enc.mkv changed while open: 6 pictures at opening, 3 now", "Summary of 3"},
      {"wide.mkv", "enc.mkv changed while open: 6 pictures at opening, 0 now",
       "96x48 yuv420p, 3 pictures, 5/1 per second: not the geometry it opened with, no picture "
       "is read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replacement);
    encode(dir.file("src.yuv"), "64x48", "yuv420p", "-c:v ffv1", dir.file("enc.mkv"));
    const CommandResult result =
        kelo(dir, {"--batch", "--strict", "--compare", "src.yuv", "-e",
                   std::string("? cp ") + c.replacement + " enc.mkv", "enc.mkv"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(std::string("Warning: ") + c.warning + "\n"), std::string::npos)
        << result.err;
    EXPECT_NE((result.err + result.out).find(c.told), std::string::npos) << result.err;
    if (std::string(c.replacement) == "short.mkv") {
      EXPECT_NE(result.out.find("PSNR Y: mean 100.0000 min 100.0000"), std::string::npos)
          << result.out;
    }
  }
}

// Subsampled chroma of an odd size would not fit kelo's planes: such a file is refused.
// A field is every other row of a decoded picture, as of a raw one: each field mode saves the
// bytes it saves from the raw source of a lossless encode. The modes that take two pictures
// from one block read nothing, as in a Y4M file: the picture stays.
TEST(CompressedFiles, FieldModesAndOddSizes) {
  if (!test::ffmpeg_has_encoder("ffv1")) GTEST_SKIP() << "ffmpeg has no ffv1";
  test::TempDir dir;
  make_source(dir.file("src.yuv"), "64x48", 6, "yuv420p");
  encode(dir.file("src.yuv"), "64x48", "yuv420p", "-c:v ffv1", dir.file("enc.mkv"));
  const size_t bytes = 64 * 48 * 3 / 2;
  auto saved_in_mode = [&](const std::string& mode, const std::vector<std::string>& sequence) {
    std::remove(dir.file("out.yuv").c_str());
    std::vector<std::string> args = {
        "-e", "interlace " + mode + " ; save 1 out.yuv ; go 3 ; go 5 ; steps 1 ; quit"};
    args.insert(args.end(), sequence.begin(), sequence.end());
    const CommandResult result = kelo(dir, args);
    EXPECT_EQ(result.status, 0) << result.err;
    return test::read_file(dir.file("out.yuv"));
  };
  const std::vector<uint8_t> frames = saved_in_mode("0 0", {"src.yuv", "64x48"});
  ASSERT_EQ(frames.size(), 3 * bytes);
  for (const char* mode : {"0 0", "0 1", "0 2", "1 0", "2 0", "2 1"}) {
    SCOPED_TRACE(std::string("interlace ") + mode);
    const std::vector<uint8_t> raw = saved_in_mode(mode, {"src.yuv", "64x48"});
    ASSERT_EQ(raw.size(), 3 * bytes);
    EXPECT_TRUE(saved_in_mode(mode, {"enc.mkv"}) == raw);
    EXPECT_EQ(raw == frames, std::string(mode) == "0 0");
  }
  // Pairs read nothing: frame 1, shown at the opening, is saved at each of the three reads.
  const std::vector<uint8_t> source = test::read_file(dir.file("src.yuv"));
  const std::vector<uint8_t> paired = saved_in_mode("1 2", {"enc.mkv"});
  ASSERT_EQ(paired.size(), 3 * bytes);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_TRUE(std::equal(paired.begin() + ptrdiff_t(k * bytes),
                           paired.begin() + ptrdiff_t((k + 1) * bytes), source.begin()))
        << "picture " << k;
  }

  // 63x47 4:2:0 as decoders have it: 32x24 chroma.
  std::vector<uint8_t> odd_pictures(3 * (63 * 47 + 2 * 32 * 24));
  for (size_t i = 0; i < odd_pictures.size(); ++i) odd_pictures[i] = uint8_t(i * 7);
  test::write_file(dir.file("odd.yuv"), odd_pictures);
  encode(dir.file("odd.yuv"), "63x47", "yuv420p", "-c:v ffv1", dir.file("odd.mkv"));
  CommandResult odd = kelo(dir, {"--batch", "odd.mkv"});
  EXPECT_EQ(odd.status, 2);
  EXPECT_NE(odd.err.find("Error opening odd.mkv\nodd.mkv: compressed pictures of an odd size have "
                         "chroma planes rounded up: not read\n"),
            std::string::npos)
      << odd.err;
}

// A picture that cannot be decoded ends the sequence there, with a message naming the file and
// the frame; it is a warning the numbers may not be what they seem, so --strict fails.
TEST(CompressedFiles, AnUndecodablePictureEndsTheSequenceThere) {
  if (!test::ffmpeg_has_encoder("libvpx-vp9")) GTEST_SKIP() << "ffmpeg has no libvpx-vp9";
  test::TempDir dir;
  make_source(dir.file("src.yuv"), "64x48", 12, "yuv420p");
  encode(dir.file("src.yuv"), "64x48", "yuv420p",
         "-c:v libvpx-vp9 -deadline realtime -g 8 -auto-alt-ref 0", dir.file("bad.ivf"));
  std::vector<uint8_t> bytes = test::read_file(dir.file("bad.ivf"));
  const auto frames = test::ivf_frames(bytes);
  ASSERT_EQ(frames.size(), 12u);
  std::fill_n(bytes.begin() + ptrdiff_t(frames[5].first), frames[5].second, 0xFF);
  test::write_file(dir.file("bad.ivf"), bytes);

  for (bool strict : {false, true}) {
    std::vector<std::string> args = {"--batch",   "--compare", "src.yuv",
                                     "--metrics", "psnr",      "bad.ivf"};
    if (strict) args.insert(args.begin(), "--strict");
    CommandResult result = kelo(dir, args);
    EXPECT_EQ(result.status, strict ? 2 : 0) << result.err;
    EXPECT_NE(result.err.find("bad.ivf, frame 6: not decoded"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("Summary of 5 frames, 1 to 5"), std::string::npos) << result.out;
  }
}

}  // namespace

// Sequences read through named pipes and the standard input by the real binary: raw, Y4M and
// compressed streams the ffmpeg tool makes, as the main or the compare sequence or both, each
// measured as the regular file of the same bytes is (no byte taken to tell the kind is lost,
// and the batch pass and the frame read again after attaching start at the picture the opening
// read); going back on a pipe is refused with the reason, and an mp4 that needs seeking to open
// is refused with a message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using test::CommandResult;

constexpr int kWidth = 64, kHeight = 32, kPictures = 5;
constexpr size_t kPictureBytes = size_t(kWidth) * kHeight * 3 / 2;
constexpr int kSeconds = 30;

uint8_t main_sample(int plane, int x, int y, int picture) {
  return uint8_t(plane * 40 + picture * 30 + x * 3 + (y * y) % 17);
}
uint8_t compare_sample(int plane, int x, int y, int picture) {
  return uint8_t(main_sample(plane, x, y, picture) + (x + y + picture) % 5);
}

class Pipes : public ::testing::Test {
 protected:
  Pipes() {
    write_sequence("a.yuv", main_sample);
    write_sequence("b.yuv", compare_sample);
    write_y4m("a.y4m", "a.yuv");
    write_y4m("b.y4m", "b.yuv");
  }
  void write_sequence(const std::string& name, uint8_t (*sample)(int, int, int, int)) {
    test::write_file(dir.file(name), test::planar_sequence(kWidth, kHeight, kWidth / 2, kHeight / 2,
                                                           sample, kPictures));
  }
  void write_y4m(const std::string& name, const std::string& raw_name) {
    test::write_file(dir.file(name),
                     test::y4m_of("YUV4MPEG2 W64 H32 F25:1 C420jpeg\n",
                                  test::read_file(dir.file(raw_name)), kPictureBytes));
  }
  // A named pipe that a writer in the background fills with the file once kelo opens it.
  // The pipe's name ends in `suffix` (a raw H.264 stream is known by its extension).
  std::string pipe_of(const std::string& name, const std::string& suffix = "") {
    const std::string pipe = dir.file(name + ".pipe." + std::to_string(pipes++) + suffix);
    EXPECT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string writer = "timeout " + std::to_string(kSeconds) + " sh -c 'cat " +
                               test::shell_quote(dir.file(name)) + " > " + test::shell_quote(pipe) +
                               "' 2>/dev/null &";
    EXPECT_EQ(std::system(writer.c_str()), 0);
    return pipe;
  }
  CommandResult run(std::vector<std::string> args) {
    args.insert(args.begin(), "--no-script");
    return test::run_kelo(args, "", dir.path(), kSeconds);
  }
  // kelo with the file given as its standard input, through a pipe.
  CommandResult run_on_standard_input(const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), "--no-script");
    return test::run_kelo_after_pipe("cat " + test::shell_quote(dir.file(name)), args, dir.path(),
                                     kSeconds);
  }
  void encode(const std::string& raw, const std::string& options, const std::string& name) {
    const std::string command =
        "ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 64x32 -r 5 -i " +
        test::shell_quote(dir.file(raw)) + " " + options + " " + test::shell_quote(dir.file(name));
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  // The summary lines of a batch run: everything from "Summary" on.
  static std::string summary(const CommandResult& result) {
    const size_t at = result.out.find("Summary");
    return at == std::string::npos ? "" : result.out.substr(at);
  }
  test::TempDir dir;
  int pipes = 0;
};

TEST_F(Pipes, ASequenceThroughAPipeIsMeasuredAsItsFileIs) {
  for (const char* kind : {"yuv", "y4m"}) {
    const std::string a = std::string("a.") + kind, b = std::string("b.") + kind;
    std::vector<std::string> geometry;
    if (std::string(kind) == "yuv") geometry = {"64x32"};
    auto batch = [&](const std::string& compare, const std::string& main) {
      std::vector<std::string> args = {"--batch",   "--compare", compare,
                                       "--metrics", "psnr,ssim", main};
      args.insert(args.end(), geometry.begin(), geometry.end());
      return run(args);
    };
    const CommandResult files = batch(dir.file(b), dir.file(a));
    ASSERT_EQ(files.status, 0) << files.err;
    ASSERT_NE(summary(files).find("Summary of 5 frames"), std::string::npos) << files.out;
    struct Case {
      const char* name;
      bool compare_piped, main_piped;
    } cases[] = {
        {"compare piped", true, false}, {"main piped", false, true}, {"both piped", true, true}};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind) + ", " + c.name);
      const CommandResult piped = batch(c.compare_piped ? pipe_of(b) : dir.file(b),
                                        c.main_piped ? pipe_of(a) : dir.file(a));
      EXPECT_EQ(piped.status, 0) << piped.err;
      EXPECT_EQ(summary(piped), summary(files));
      // A file through a pipe against itself: every picture in step.
      const CommandResult itself = batch(pipe_of(a), c.main_piped ? pipe_of(a) : dir.file(a));
      EXPECT_EQ(itself.status, 0) << itself.err;
      EXPECT_NE(itself.out.find("Summary of 5 frames"), std::string::npos) << itself.out;
      EXPECT_NE(itself.out.find("PSNR Y: mean 100.0000 min 100.0000"), std::string::npos)
          << itself.out;
    }
  }
}

TEST_F(Pipes, TheFrameReadAgainAfterAttachingIsThePipesFirstPicture) {
  // The interactive start-up reads frame 1 again once the compare file is attached: from the
  // picture the pipe keeps, so frame 1 of a file against itself shows no difference.
  const CommandResult result = run({"--compare", pipe_of("a.yuv"), "-e",
                                    "metric 1 1 ; steps 2 ; quit", dir.file("a.yuv"), "64x32"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.find("diff in"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("PSNR 3 Y:100.0000 U:100.0000 V:100.0000"), std::string::npos)
      << result.err;
}

TEST_F(Pipes, GoingBackOnAPipeIsRefusedWithTheReasonAndTheFrameOnScreenKept) {
  // steps 3 leaves frame 3 on screen: reload reads it again from the kept copy, go 1 cannot.
  const std::string pipe = pipe_of("a.yuv");
  const CommandResult result =
      run({"--batch", "-e", "metric 1 1 ; steps 2 ; reload ; go 1", "--compare", dir.file("a.yuv"),
           "--metrics", "psnr", pipe, "64x32"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("PSNR 3 Y:100.0000"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(pipe + " is a pipe: pictures before 3 cannot be read again\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("PSNR 1 Y"), std::string::npos) << result.err;

  // A pass that starts after the pipe was read on cannot measure from frame 1: it says so.
  EXPECT_NE(result.err.find("the pass cannot start at frame 1"), std::string::npos) << result.err;
}

// kelo in the background, standard output and error into out and err in the folder.
pid_t start_kelo(const std::string& folder, const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(open((folder + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    dup2(open((folder + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
    test::exec_kelo_in(folder, args);
  }
  return pid;
}

int exit_status(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A FIFO that no program has opened for writing holds the opening: after a second kelo says what
// it waits for (it waited without a word), then reads the pipe once a writer comes. The writer
// here comes only once the line is there; a FIFO that has its writer at once gets no such line.
TEST_F(Pipes, AnOpeningThatWaitsForAWriterSaysSo) {
  const std::vector<std::string> args = {"--batch", "--no-script", "--compare",
                                         "b.yuv",   "late.pipe",   "64x32"};
  const std::string summary_of_file =
      summary(run({"--batch", "--compare", "b.yuv", "a.yuv", "64x32"}));
  ASSERT_EQ(mkfifo(dir.file("late.pipe").c_str(), 0600), 0);
  const std::string writer = "cd " + test::shell_quote(dir.path()) + " && timeout " +
                             std::to_string(kSeconds) +
                             " sh -c 'until grep -q \"Waiting for a writer\" err; do sleep 0.05; "
                             "done; cat a.yuv > late.pipe' 2>/dev/null &";
  ASSERT_EQ(std::system(writer.c_str()), 0);
  EXPECT_EQ(exit_status(start_kelo(dir.path(), args)), 0);
  std::string err = test::read_text(dir.file("err"));
  std::string out = test::read_text(dir.file("out"));
  EXPECT_EQ(err.rfind("Waiting for a writer on late.pipe: a FIFO opens once a program opens it "
                      "for writing\n",
                      0),
            0u)
      << err;
  EXPECT_EQ(out.substr(std::min(out.find("Summary"), out.size())), summary_of_file) << out;

  // This test holds the FIFO open for writing before kelo opens it, its pictures written.
  const int held = open(dir.file("late.pipe").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const std::vector<uint8_t> pictures = test::read_file(dir.file("a.yuv"));
  ASSERT_EQ(write(held, pictures.data(), pictures.size()), ssize_t(pictures.size()));
  std::remove(dir.file("out").c_str());  // the opening line looked for is this run's
  const pid_t pid = start_kelo(dir.path(), args);
  for (int tries = 0;
       tries < 3000 && test::read_text(dir.file("out")).find("Open") == std::string::npos; ++tries)
    usleep(10000);
  close(held);  // the end of the pipe, once kelo has it open
  EXPECT_EQ(exit_status(pid), 0);
  err = test::read_text(dir.file("err"));
  out = test::read_text(dir.file("out"));
  EXPECT_EQ(err.find("Waiting for a writer"), std::string::npos) << err;
  EXPECT_EQ(out.substr(std::min(out.find("Summary"), out.size())), summary_of_file) << out;
}

// A compressed stream through a pipe is recognised from the bytes it starts with, decoded
// forward and measured as its file is, from a FIFO, "-" and /dev/stdin, as the compare or the
// main sequence; against itself it is equal.
TEST_F(Pipes, ACompressedStreamThroughAPipeIsMeasuredAsItsFileIs) {
  if (!test::ffmpeg_has_encoder("libx264")) GTEST_SKIP() << "ffmpeg has no libx264";
  struct Container {
    const char* file;
    const char* options;
  } containers[] = {{"a.ts", "-c:v libx264 -g 3 -bf 2 -f mpegts"},
                    {"a.mkv", "-c:v libx264 -g 3"},
                    {"a.nut", "-c:v ffv1 -f nut"},
                    {"a.264", "-c:v libx264 -g 3 -f h264"},
                    {"a.ivf", "-c:v libvpx-vp9 -deadline realtime -g 3"}};
  for (const Container& c : containers) {
    SCOPED_TRACE(c.file);
    if (std::string(c.file) == "a.ivf" && !test::ffmpeg_has_encoder("libvpx-vp9")) continue;
    encode("a.yuv", c.options, c.file);
    const std::string suffix = std::string(c.file).substr(1);  // ".ts"
    const std::vector<std::string> measure = {"--batch", "--metrics", "psnr,ssim"};
    auto with = [&](std::vector<std::string> args) {
      args.insert(args.begin(), measure.begin(), measure.end());
      return args;
    };
    const CommandResult file = run(with({"--compare", c.file, "a.yuv", "64x32"}));
    ASSERT_EQ(file.status, 0) << file.err;
    ASSERT_NE(summary(file).find("Summary of 5 frames"), std::string::npos) << file.out;
    const CommandResult through_fifo =
        run(with({"--compare", pipe_of(c.file, suffix), "a.yuv", "64x32"}));
    EXPECT_EQ(through_fifo.status, 0) << through_fifo.err;
    EXPECT_EQ(summary(through_fifo), summary(file));
    for (const char* standard_input : {"-", "/dev/stdin"}) {
      SCOPED_TRACE(standard_input);
      const CommandResult compare =
          run_on_standard_input(c.file, with({"--compare", standard_input, "a.yuv", "64x32"}));
      EXPECT_EQ(compare.status, 0) << compare.err;
      EXPECT_EQ(summary(compare), summary(file));
      const CommandResult main =
          run_on_standard_input(c.file, with({"--compare", "b.yuv", standard_input}));
      EXPECT_EQ(main.status, 0) << main.err;
      EXPECT_NE(main.out.find("Open " + std::string(standard_input) +
                              " file as YUV:420 64x32 frames 0\n"),
                std::string::npos)
          << main.out;
      EXPECT_NE(main.err.find(std::string(standard_input) + ": "), std::string::npos) << main.err;
      EXPECT_NE(main.err.find(" through a pipe, 64x32 yuv420p, pictures not counted, "),
                std::string::npos)
          << main.err;
    }
    // Both through pipes, the same stream: equal.
    const CommandResult itself =
        run(with({"--compare", pipe_of(c.file, suffix), pipe_of(c.file, suffix)}));
    EXPECT_EQ(itself.status, 0) << itself.err;
    EXPECT_NE(itself.out.find("Summary of 5 frames"), std::string::npos) << itself.out;
    EXPECT_NE(itself.out.find("PSNR Y: mean 100.0000 min 100.0000"), std::string::npos)
        << itself.out;
  }
}

// A stream the decoder gives in a format kelo has no planar row for (ffv1 of RGB gives bgr0) is
// converted to planar 4:4:4, from its file and through a pipe alike, to the very samples the
// ffmpeg tool's own decoding to yuv444p gives.
TEST_F(Pipes, ACompressedStreamInAConvertedFormatGivesFfmpegsSamples) {
  encode("a.yuv", "-c:v ffv1 -pix_fmt gbrp -f nut", "rgb.nut");
  const std::string decode = "ffmpeg -v error -y -i " + test::shell_quote(dir.file("rgb.nut")) +
                             " -f rawvideo -pix_fmt yuv444p " +
                             test::shell_quote(dir.file("rgb.yuv"));
  ASSERT_EQ(std::system(decode.c_str()), 0) << decode;
  for (const std::string& main : {std::string("rgb.nut"), pipe_of("rgb.nut", ".nut")}) {
    SCOPED_TRACE(main);
    const CommandResult result =
        run({"--batch", "--metrics", "psnr", "--compare", "rgb.yuv", "--compare-size", "64x32",
             "--compare-format", "yuv444p", main});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find(" 64x32 yuv444p converted from bgr0, "), std::string::npos)
        << result.err;
    EXPECT_NE(summary(result).find("Summary of 5 frames"), std::string::npos) << result.out;
    for (const char* plane : {"Y", "U", "V"})
      EXPECT_NE(summary(result).find(std::string("PSNR ") + plane + ": mean 100.0000 min 100.0000"),
                std::string::npos)
          << result.out;
  }
}

// In the window too, in a field mode: the frame read again after attaching and every step are
// the file's; going back is refused as for a raw pipe.
TEST_F(Pipes, ACompressedPipeInTheWindowGoesForwardOnly) {
  if (!test::ffmpeg_has_encoder("libx264")) GTEST_SKIP() << "ffmpeg has no libx264";
  encode("b.yuv", "-c:v libx264 -g 3 -bf 2 -f mpegts", "b.ts");
  const std::vector<std::string> commands = {"-e", "metric 1 1 ; interlace 0 1 ; steps 3 ; go 2",
                                             "-e", "quit"};
  auto window = [&](const std::string& compare) {
    std::vector<std::string> args = {"--compare", compare};
    args.insert(args.end(), commands.begin(), commands.end());
    args.insert(args.end(), {"a.yuv", "64x32"});
    return args;
  };
  const CommandResult file = run(window("b.ts"));
  ASSERT_EQ(file.status, 0) << file.err;
  const CommandResult piped = run_on_standard_input("b.ts", window("-"));
  EXPECT_EQ(piped.status, 0) << piped.err;
  const size_t last = file.err.find("PSNR 4 Y:");
  ASSERT_NE(last, std::string::npos) << file.err;
  const std::string line = file.err.substr(last, file.err.find('\n', last) - last + 1);
  EXPECT_NE(piped.err.find(line), std::string::npos) << piped.err;
  EXPECT_NE(piped.err.find("- is a pipe: pictures before 4 cannot be read again\n"),
            std::string::npos)
      << piped.err;
}

// An mp4 whose moov box follows its samples cannot be opened without going back: refused with
// the containers that stream, never read as raw pictures or waited on; with the box at its
// start (faststart) it is read.
TEST_F(Pipes, AnMp4ThatNeedsSeekingIsRefusedAndAFaststartOneIsRead) {
  if (!test::ffmpeg_has_encoder("libx264")) GTEST_SKIP() << "ffmpeg has no libx264";
  // Larger than the reads libavformat may go back within.
  std::vector<uint8_t> noise(kPictureBytes * 40);
  uint32_t state = 1;
  for (uint8_t& sample : noise) sample = uint8_t((state = state * 1103515245u + 12345u) >> 24);
  test::write_file(dir.file("noise.yuv"), noise);
  encode("noise.yuv", "-c:v libx264 -qp 0", "late.mp4");
  encode("noise.yuv", "-c:v libx264 -qp 0 -movflags +faststart", "early.mp4");
  const CommandResult late =
      run_on_standard_input("late.mp4", {"--batch", "--compare", "-", "noise.yuv", "64x32"});
  EXPECT_EQ(late.status, 2);
  EXPECT_NE(late.err.find("Error opening -\n-: an mp4 or mov stream through a pipe whose index "
                          "(moov) is not at its start cannot be read without seeking; send a "
                          "streamable container (mpegts, mkv, ivf, Annex-B, nut) or an mp4 "
                          "written with -movflags +faststart\n"),
            std::string::npos)
      << late.err;
  EXPECT_EQ(late.out.find("Summary"), std::string::npos) << late.out;
  const CommandResult early = run_on_standard_input(
      "early.mp4", {"--batch", "--metrics", "psnr", "--compare", "-", "noise.yuv", "64x32"});
  EXPECT_EQ(early.status, 0) << early.err;
  EXPECT_NE(early.out.find("Summary of 40 frames"), std::string::npos) << early.out;
  EXPECT_NE(early.out.find("PSNR Y: mean 100.0000 min 100.0000"), std::string::npos) << early.out;
}

// A sequence on standard input leaves nothing of it to the console: when the commands leave no
// sequence open, the prompt meets the end of input, and the rest of the stream is never run as
// commands.
TEST_F(Pipes, TheConsoleNeverReadsASequenceOnStandardInput) {
  std::string stream(kPictureBytes, '\0');
  for (int line = 0; line < 20000; ++line) stream += "? touch ran.txt\n";
  test::write_text(dir.file("stream.bin"), stream);
  const CommandResult result =
      run_on_standard_input("stream.bin", {"-e", "open nope.yuv 64x32", "-", "64x32"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.out.find("Open - file as YUV:420 64x32 frames 0\n"), std::string::npos)
      << result.out;
  struct stat info {};
  EXPECT_NE(stat(dir.file("ran.txt").c_str(), &info), 0) << "a line of the stream was run";
}

}  // namespace

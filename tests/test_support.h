// Shared helpers for the tests: scratch folders, files, captured console output, the real
// binary, and a viewer state with SDL's dummy video driver.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/viewer_state.h"

namespace test {

// A fresh folder under the system's temp folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// Opens a sequence file into slot 0 or 1 as a frame source of the present geometry (a Y4M file
// by its header), as the opening and cmp do; false when it cannot be opened.
bool open_source(ViewerState& vs, int slot, const std::string& path);
// The stream of a slot's raw file source, where the read methods stand (nullptr for none).
std::FILE* raw_stream(const ViewerState& vs, int slot);
void write_text(const std::string& path, const std::string& text);
std::vector<uint8_t> read_file(const std::string& path);
std::string read_text(const std::string& path);

// A picture of w x h luma samples in a planar file: sample value = f(plane, x, y).
std::vector<uint8_t> planar_picture(int w, int h, int chroma_w, int chroma_h,
                                    uint8_t (*sample)(int plane, int x, int y, int picture),
                                    int picture);

// `count` such pictures back to back, picture k made with sample(..., k).
std::vector<uint8_t> planar_sequence(int w, int h, int chroma_w, int chroma_h,
                                     uint8_t (*sample)(int plane, int x, int y, int picture),
                                     int count);

// The whole pictures of `picture_bytes` each in a raw file's bytes as a Y4M file: the header line
// given, then each picture after the frame line.
std::vector<uint8_t> y4m_of(const std::string& header, const std::vector<uint8_t>& raw,
                            size_t picture_bytes, const std::string& frame_line = "FRAME\n");

// A PNG file read back through libpng as 8-bit RGB (empty, 0x0, when it does not read).
struct Png {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};
Png read_png(const std::string& path);

// True when the ffmpeg tool is there and has the encoder (`ffmpeg -encoders`).
bool ffmpeg_has_encoder(const std::string& encoder);

// The frames of an IVF file: where each frame's data lies (after its 12-byte frame header) and
// its size.
std::vector<std::pair<size_t, size_t>> ivf_frames(const std::vector<uint8_t>& bytes);

// The names in a folder that begin with a dot (not "." and ".."): temporary files left over.
std::vector<std::string> hidden_names(const std::string& folder);

// In a child process: kelo in `folder` with the arguments, the dummy video driver, the end
// signals and SIGPIPE at their defaults and none held, as a shell would start it.
[[noreturn]] void exec_kelo_in(const std::string& folder, const std::vector<std::string>& args);

// Captures what this process writes on standard output and standard error (the file
// descriptors themselves, so printf and fprintf and child processes are all caught).
class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();
  // Stops capturing (once) and returns what was written.
  const std::string& out();
  const std::string& err();

 private:
  void finish();
  TempDir dir_;
  int saved_out_ = -1, saved_err_ = -1;
  bool finished_ = false;
  std::string out_, err_;
};

// What a run of command text (through the interpreter, as a script) printed.
struct ScriptOutput {
  std::string out, err;
};
ScriptOutput run_script_text(ViewerState& vs, const std::string& text);

struct CommandResult {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out, err;
};

// Runs the real kelo binary with the arguments (each quoted for the shell), in the folder
// given, with standard input from the text given, SDL's dummy driver, and a time limit.
CommandResult run_kelo(const std::vector<std::string>& args, const std::string& input = "",
                       const std::string& working_dir = ".", int timeout_seconds = 60);

// Quotes text for a POSIX shell.
std::string shell_quote(const std::string& text);

// A viewer state on the heap (it is large), with SDL's dummy video driver selected; its
// sequence is closed at the end.
class ViewerFixture : public ::testing::Test {
 protected:
  ViewerFixture();
  ~ViewerFixture() override;
  // Sets the sequence and geometry and opens it; returns open_sequence's result. The opening
  // line goes to the captured output given, or is dropped.
  int open(const std::string& path, int width, int height, int format_code);

  std::unique_ptr<ViewerState> state;
  ViewerState& vs;
  TempDir dir;
};

}  // namespace test

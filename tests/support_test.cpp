// The shared test helpers' implementation (compiled into the test binary like every test).
#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "control/frame_steps.h"
#include "control/interpreter.h"
#include "control/metric_logging.h"
#include "model/file_sources.h"
#include "model/geometry.h"
#include "present/video.h"
#include "test_support.h"

namespace test {

// mkdtemp fills in the six X's in place, so the pattern is copied to a writable buffer that ends
// in a zero byte; path_ then takes the finished name. On failure the constructor throws, so the
// destructor does not run and nothing is removed.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/kelo-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

// A failed removal is only reported, since an exception must not leave a destructor.
TempDir::~TempDir() {
  const std::string command = "rm -rf " + shell_quote(path_);
  if (std::system(command.c_str()) != 0)
    std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // One check covers both steps: an open that failed leaves the stream in a failed state, which
  // the write keeps.
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool open_source(ViewerState& vs, int slot, const std::string& path) {
  SourceOpening opening = open_frame_source(path.c_str(), source_format_of(vs.session));
  // The slot takes the result either way, so after a failed opening it does not go on holding its
  // earlier source.
  vs.session.slot_source[slot] = std::move(opening.source);
  return vs.session.slot_source[slot] != nullptr;
}

// An empty slot and a source that is not a raw file both give nullptr.
std::FILE* raw_stream(const ViewerState& vs, int slot) {
  FrameSource* source = slot_source(vs.session, slot);
  RawFileSource* raw = source != nullptr ? source->raw_file() : nullptr;
  return raw != nullptr ? raw->file() : nullptr;
}

void write_text(const std::string& path, const std::string& text) {
  write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A file that cannot be opened reads as empty, without an error, so a test that needs the file
// must check the size or the content.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& path) {
  const std::vector<uint8_t> bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> planar_picture(int w, int h, int chroma_w, int chroma_h,
                                    uint8_t (*sample)(int plane, int x, int y, int picture),
                                    int picture) {
  std::vector<uint8_t> bytes;
  const int widths[3] = {w, chroma_w, chroma_w}, heights[3] = {h, chroma_h, chroma_h};
  // Planes follow one another, each row by row without padding: 16x16 with 8x8 chroma gives 256 +
  // 64 + 64 = 384 bytes.
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < heights[p]; ++y)
      for (int x = 0; x < widths[p]; ++x) bytes.push_back(sample(p, x, y, picture));
  return bytes;
}

std::vector<uint8_t> planar_sequence(int w, int h, int chroma_w, int chroma_h,
                                     uint8_t (*sample)(int plane, int x, int y, int picture),
                                     int count) {
  std::vector<uint8_t> bytes;
  for (int k = 0; k < count; ++k) {
    const std::vector<uint8_t> picture = planar_picture(w, h, chroma_w, chroma_h, sample, k);
    bytes.insert(bytes.end(), picture.begin(), picture.end());
  }
  return bytes;
}

std::vector<uint8_t> y4m_of(const std::string& header, const std::vector<uint8_t>& raw,
                            size_t picture_bytes, const std::string& frame_line) {
  std::vector<uint8_t> bytes(header.begin(), header.end());
  // A rest shorter than a picture is dropped: 2020 bytes at 384 each give five pictures, and the
  // last 100 bytes are left out. picture_bytes is the loop's step, so it must be above zero.
  for (size_t at = 0; at + picture_bytes <= raw.size(); at += picture_bytes) {
    bytes.insert(bytes.end(), frame_line.begin(), frame_line.end());
    bytes.insert(bytes.end(), raw.begin() + long(at), raw.begin() + long(at + picture_bytes));
  }
  return bytes;
}

bool ffmpeg_has_encoder(const std::string& encoder) {
  // The spaces around the name keep it from matching inside a longer one. The pipeline's status is
  // grep's, so a missing ffmpeg also gives false.
  const std::string command =
      "ffmpeg -hide_banner -encoders 2>/dev/null | grep -q ' " + encoder + " '";
  return std::system(command.c_str()) == 0;
}

std::vector<std::pair<size_t, size_t>> ivf_frames(const std::vector<uint8_t>& bytes) {
  std::vector<std::pair<size_t, size_t>> frames;
  // Frames start after the 32-byte file header. Each frame header begins with the data size in
  // four bytes, lowest first: 10 01 00 00 (hex) is 272, so a first frame has its data at 44 and
  // the next header is at 44 + 272 = 316.
  for (size_t at = 32; at + 12 <= bytes.size();) {
    const size_t size = size_t(bytes[at]) | size_t(bytes[at + 1]) << 8 |
                        size_t(bytes[at + 2]) << 16 | size_t(bytes[at + 3]) << 24;
    frames.push_back({at + 12, size});
    at += 12 + size;
  }
  return frames;
}

std::vector<std::string> hidden_names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name[0] == '.' && name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

void exec_kelo_in(const std::string& folder, const std::vector<std::string>& args) {
  // Ignored signals and the signal mask survive execv, so what the test process set would
  // otherwise carry over into kelo.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // _exit skips the exit handlers and stdio buffers copied from the parent, which must not run or
  // be written twice. As in a shell, 126 and 127 tell a failed start from kelo's own statuses.
  if (chdir(folder.c_str()) != 0) _exit(126);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  std::vector<char*> argv{const_cast<char*>(KELO_BINARY)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(KELO_BINARY, argv.data());
  _exit(127);
}

CapturedOutput::CapturedOutput() {
  // Text still buffered from before the capture must go to the real output, not into the files.
  std::fflush(stdout);
  std::fflush(stderr);
  saved_out_ = dup(1);
  saved_err_ = dup(2);
  const int out = open(dir_.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = open(dir_.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(out, 1);
  dup2(err, 2);
  close(out);
  close(err);
}

CapturedOutput::~CapturedOutput() { finish(); }

// Runs from out(), err() and the destructor, whichever comes first; the flag keeps the saved
// descriptors from being restored and closed twice. Both streams end together, so asking for one
// also stops capturing the other.
void CapturedOutput::finish() {
  if (finished_) return;
  finished_ = true;
  // Flushed while descriptors 1 and 2 still lead to the files; after the dup2 calls the buffered
  // rest would land on the real output.
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_out_, 1);
  dup2(saved_err_, 2);
  close(saved_out_);
  close(saved_err_);
  out_ = read_text(dir_.file("out"));
  err_ = read_text(dir_.file("err"));
}

const std::string& CapturedOutput::out() {
  finish();
  return out_;
}

const std::string& CapturedOutput::err() {
  finish();
  return err_;
}

// Within single quotes only the quote itself is special: it closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'. Empty text becomes '', which still counts
// as an argument.
std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

CommandResult run_kelo(const std::vector<std::string>& args, const std::string& input,
                       const std::string& working_dir, int timeout_seconds) {
  TempDir io;
  write_text(io.file("in"), input);
  // The driver setting holds for this command alone, not for the test process. When the time runs
  // out, timeout itself exits with 124, so a hang shows as that status rather than -1.
  std::string command = "cd " + shell_quote(working_dir) + " && SDL_VIDEODRIVER=dummy timeout " +
                        std::to_string(timeout_seconds) + " " + shell_quote(KELO_BINARY);
  for (const std::string& arg : args) command += " " + shell_quote(arg);
  command += " <" + shell_quote(io.file("in")) + " >" + shell_quote(io.file("out")) + " 2>" +
             shell_quote(io.file("err"));
  const int raw = std::system(command.c_str());
  CommandResult result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = read_text(io.file("out"));
  result.err = read_text(io.file("err"));
  return result;
}

ScriptOutput run_script_text(ViewerState& vs, const std::string& text) {
  CapturedOutput captured;
  // The stream is opened for reading only, so the text is not written to despite the cast.
  std::FILE* stream = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  run_script(vs, stream);
  std::fclose(stream);
  return {captured.out(), captured.err()};
}

Png read_png(const std::string& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  Png png;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return png;
  // Set between the two libpng calls: the first fills in the file's own format, and this choice
  // decides both the buffer size and the conversion done by the second. A row stride of 0 means
  // rows without padding, as Png::at expects.
  image.format = PNG_FORMAT_RGB;
  png.rgb.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, png.rgb.data(), 0, nullptr) == 0) {
    png.rgb.clear();
    return png;
  }
  // The size is filled in last, so a read that fails at either step returns 0x0.
  png.width = int(image.width);
  png.height = int(image.height);
  return png;
}

// vs refers to the object that state owns, so state must stay declared before it.
ViewerFixture::ViewerFixture() : state(std::make_unique<ViewerState>()), vs(*state) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
}

ViewerFixture::~ViewerFixture() {
  end_metric_log(vs);
  close_sequence(vs);
  if (vs.session.info_file != nullptr) std::fclose(vs.session.info_file);
}

int ViewerFixture::open(const std::string& path, int width, int height, int format_code) {
  copy_text(vs.session.slot_name[kMainSlot], path.c_str());
  vs.session.plane_width[0] = uint32_t(width);
  vs.session.plane_height[0] = uint32_t(height);
  vs.session.format_code = format_code;
  // Lives until the result has been computed, then gives the test its normal output back.
  CapturedOutput quiet;
  return open_sequence_shown(vs);
}

}  // namespace test

// The command language on arbitrary script text, against a small open sequence pair, as the
// console feeds it (one run after another until the text ends). Up to two more texts become
// script files that cfg, extern and the menu can name. Everything runs in a scratch folder that
// is laid anew for every input; no shell line is run and quit does not end the process.
//
// Input: SCRIPT [\0 FILE_S1 [\0 FILE_S2]]   (files "s1" and "s2" in the scratch folder)
#include <SDL.h>
#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "control/interpreter.h"
#include "fuzz_support.h"
#include "model/viewer_state.h"
#include "present/video.h"

namespace {

// The sequences: 32x24 4:2:0 main and compare of four pictures, differing from the third on.
constexpr int kWidth = 32, kHeight = 24, kPictures = 4;
constexpr int kPictureBytes = kWidth * kHeight * 3 / 2;
// Picture sides above this are skipped: the fuzzer would spend its time filling windows and
// overlays of hundreds of megabytes, which test nothing the small sizes do not.
constexpr long kLargestSide = 256;
constexpr int kMaxRuns = 64;

std::string scratch_folder;
const std::set<std::string> kFixtureFiles = {"a.yuv", "b.yuv", "info.txt", "s1", "s2"};
bool quit_asked = false;

int no_shell(const char*) { return 0; }
void no_quit(int) { quit_asked = true; }

void write_file(const std::string& name, const void* data, size_t size) {
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

void lay_fixtures(const std::string& s1, const std::string& s2) {
  std::vector<uint8_t> main(kPictureBytes * kPictures), compare(main.size());
  for (size_t i = 0; i < main.size(); ++i) {
    main[i] = uint8_t(i * 7 + i / kPictureBytes * 40);
    compare[i] = uint8_t(main[i] + (i >= 2 * kPictureBytes ? i % 5 : 0));
  }
  write_file("a.yuv", main.data(), main.size());
  write_file("b.yuv", compare.data(), compare.size());
  const char info[] = "head one\n*\nA1\nA2\n\nB1\n\f\nhead two\n*X1\n\nY1\n\f";
  write_file("info.txt", info, sizeof info - 1);
  write_file("s1", s1.data(), s1.size());
  write_file("s2", s2.data(), s2.size());
}

// Files made by save, cfg retries and the like go; the fixtures are laid again next time.
void clear_scratch_folder() {
  DIR* dir = opendir(".");
  if (dir == nullptr) return;
  std::vector<std::string> made;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.' || std::strlen(entry->d_name) > 2)
      if (std::strcmp(entry->d_name, "..") != 0 && !kFixtureFiles.count(entry->d_name))
        made.push_back(entry->d_name);
  closedir(dir);
  for (const std::string& name : made) unlink(name.c_str());
}

// True when some "<w>x<h>" in the text names a side above kLargestSide (as "%dx%d" reads it:
// digits, x, then blanks, a sign and digits).
bool names_a_large_picture(const std::string& text) {
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] != 'x' || !std::isdigit(uint8_t(text[i - 1]))) continue;
    size_t start = i;
    while (start > 0 && std::isdigit(uint8_t(text[start - 1]))) --start;
    const std::string width = text.substr(start, i - start);
    const char* after = text.c_str() + i + 1;
    const long height = std::strtol(after, nullptr, 10);
    if (width.size() > 9 || std::strtol(width.c_str(), nullptr, 10) > kLargestSide ||
        height > kLargestSide || height < -kLargestSide)
      return true;
  }
  return false;
}

void remove_scratch_folder() {
  clear_scratch_folder();
  for (const std::string& name : kFixtureFiles) unlink(name.c_str());
  if (chdir("/") == 0) rmdir(scratch_folder.c_str());
}

}  // namespace

// The clock of playback: the pacing waits would only slow the fuzzer down.
extern "C" void SDL_Delay(Uint32) {}

// The user at the window. Playback and steps of a sequence that never ends (a field mode
// without a read method reads nothing and never runs out) go on until a key press; this user
// presses s after a while, which stops both.
namespace {
constexpr int kPollsBeforeAKey = 200;
int polls_this_input = 0;
}  // namespace

extern "C" int SDL_PollEvent(SDL_Event* event) {
  if (++polls_this_input < kPollsBeforeAKey) return 0;
  if (event != nullptr) {
    *event = SDL_Event{};
    event->type = SDL_KEYDOWN;
    event->key.state = SDL_PRESSED;
    event->key.keysym.sym = SDLK_s;
  }
  return 1;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quiet_standard_output();
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  char pattern[] = "/tmp/kelo-fuzz-interpreter-XXXXXX";
  if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) std::abort();
  scratch_folder = pattern;
  std::atexit(remove_scratch_folder);
  shell_runner = no_shell;
  quit_handler = no_quit;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // Every path stays inside the scratch folder: no slash reaches a file name.
  for (char& c : text)
    if (c == '/') c = '_';
  if (names_a_large_picture(text)) return 0;
  std::string parts[3];
  for (int part = 0, i = 0; i < int(text.size()); ++i) {
    if (text[i] == '\0' && part < 2)
      ++part;
    else
      parts[part] += text[i];
  }
  clear_scratch_folder();
  lay_fixtures(parts[1], parts[2]);

  auto state = std::make_unique<ViewerState>();
  ViewerState& vs = *state;
  copy_text(vs.slot_name[kMainSlot], "a.yuv");
  vs.plane_width[0] = kWidth;
  vs.plane_height[0] = kHeight;
  copy_text(vs.cfg_path, "s1");
  open_sequence(vs);

  quit_asked = false;
  polls_this_input = 0;
  std::FILE* script = memory_file(reinterpret_cast<const uint8_t*>(parts[0].data()),
                                  parts[0].size(), "r");
  for (int run = 0; run < kMaxRuns && !quit_asked; ++run)
    if (run_script(vs, script) == RunEnd::end_of_input) break;
  std::fclose(script);

  close_sequence(vs);
  if (vs.info_file != nullptr) std::fclose(vs.info_file);
  return 0;
}

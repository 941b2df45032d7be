// The command language on arbitrary script text, against a small open sequence pair, as the
// console feeds it (one run after another until the text ends); then keys, mouse buttons and
// expose events through the event loop, with a menu file for the unbound keys. Two more texts
// become script files that cfg, extern and the keys can name. Everything runs in a scratch
// folder laid anew for every input; no shell line is run, quit does not end the process, and the
// console reads an empty standard input.
//
// The same script then runs once more as a batch run's --exec commands (start-up script s1,
// compare file, every metric, a log and a plot), which must never wait for events or read the
// console, and must end with status 2 and a message whenever a command failed.
//
// Input: SCRIPT [\0 FILE_S1 [\0 FILE_S2 [\0 MENU_FILE [\0 EVENTS]]]]
// (files "s1", "s2" and "kelo/kelo.mnu" in the scratch folder; EVENTS two bytes per event)
#include <SDL.h>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "analysis/metric_log.h"
#include "control/batch.h"
#include "control/event_loop.h"
#include "control/frame_steps.h"
#include "control/interpreter.h"
#include "control/metric_logging.h"
#include "fuzz_support.h"
#include "model/viewer_state.h"
#include "present/video.h"

namespace {

// The sequences: 32x24 4:2:0 main and compare of four pictures, differing from the third on.
constexpr int kWidth = 32, kHeight = 24, kPictures = 4;
constexpr int kPictureBytes = kWidth * kHeight * 3 / 2;
// Pictures that would open with more samples than this are skipped: the fuzzer would spend its
// time filling buffers of hundreds of megabytes, which test nothing the small sizes do not.
// Every other number is taken, the extreme ones too (sizes that are refused, grid cells and
// zooms up to the largest int: the display is clipped to the window, so zooms cost nothing).
constexpr int64_t kLargestArea = 256 * 256;
constexpr int64_t kLargestOpenedSide = 16383;
constexpr int kMaxRuns = 64;
constexpr size_t kMaxEvents = 32;  // SDL 1.2's queue holds 128

// Every key of the key map, some unbound ones (menu entries), and modifier keys alone.
constexpr SDLKey kKeys[] = {
    SDLK_BACKSPACE, SDLK_LEFT, SDLK_TAB,    SDLK_ESCAPE, SDLK_c,      SDLK_SPACE,  SDLK_1,
    SDLK_2,         SDLK_3,    SDLK_4,      SDLK_5,      SDLK_0,      SDLK_EQUALS, SDLK_a,
    SDLK_y,         SDLK_u,    SDLK_v,      SDLK_e,      SDLK_f,      SDLK_g,      SDLK_q,
    SDLK_r,         SDLK_s,    SDLK_x,      SDLK_z,      SDLK_INSERT, SDLK_DELETE, SDLK_KP_MINUS,
    SDLK_KP_PLUS,   SDLK_UP,   SDLK_DOWN,   SDLK_RIGHT,  SDLK_HOME,   SDLK_F10,    SDLK_h,
    SDLK_b,         SDLK_F1,   SDLK_LSHIFT, SDLK_LCTRL,  SDLK_RETURN};

std::string scratch_folder;
const std::set<std::string> kFixtureFiles = {"a.yuv", "b.yuv", "info.txt", "s1", "s2", "kelo"};
bool quit_asked = false;

int no_shell(const char*) { return 0; }
void no_quit(int) { quit_asked = true; }

void write_file(const std::string& name, const void* data, size_t size) {
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

void lay_fixtures(const std::string& s1, const std::string& s2, const std::string& menu) {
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
  mkdir("kelo", 0700);
  write_file("kelo/kelo.mnu", menu.data(), menu.size());
}

// Two bytes per event: the kind and key, then the modifiers (bit 0 shift, bit 1 ctrl) or the
// mouse button.
SDL_Event event_of(uint8_t kind, uint8_t detail) {
  SDL_Event event{};
  const size_t keys = sizeof kKeys / sizeof kKeys[0];
  if (kind < 3 * keys) {  // keys are the most frequent events
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = kKeys[kind % keys];
    event.key.keysym.mod =
        SDLMod(((detail & 1) ? KMOD_LSHIFT : 0) | ((detail & 2) ? KMOD_LCTRL : 0));
  } else if (kind % 4 == 0) {
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.state = SDL_PRESSED;
    event.button.button = Uint8(1 + detail % 4);
  } else if (kind % 4 == 1) {
    event.type = SDL_VIDEOEXPOSE;
  } else {
    event.type = SDL_MOUSEMOTION;
  }
  return event;
}

// The events through the event loop as start-up runs it; a window close follows them (see
// SDL_WaitEvent below).
void run_event_loop(ViewerState& vs, const std::string& events) {
  size_t pushed = 0;
  for (size_t i = 0; i + 1 < events.size() && pushed < kMaxEvents; i += 2, ++pushed) {
    SDL_Event event = event_of(uint8_t(events[i]), uint8_t(events[i + 1]));
    SDL_PushEvent(&event);
  }
  event_loop(vs);
  SDL_Event left;  // what the loop did not take (after q)
  while (SDL_PeepEvents(&left, 1, SDL_GETEVENT, SDL_ALLEVENTS) > 0) {
  }
}

// Files made by save, cfg retries and the like go; the fixtures are laid again next time.
void clear_scratch_folder() {
  DIR* dir = opendir(".");
  if (dir == nullptr) return;
  std::vector<std::string> made;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && !kFixtureFiles.count(name)) made.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : made) unlink(name.c_str());
}

// The int that "%d" stores for the digits at text (glibc: strtol, held to the range of long,
// then cut to int).
int32_t scanned_int(const char* text) { return int32_t(std::strtol(text, nullptr, 10)); }

// True when some "<w>x<h>" in the text names a picture that would open with more than
// kLargestArea samples (as "%dx%d" reads it: digits, x, then blanks, a sign and digits).
bool names_a_large_picture(const std::string& text) {
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] != 'x' || !std::isdigit(uint8_t(text[i - 1]))) continue;
    size_t start = i;
    while (start > 0 && std::isdigit(uint8_t(text[start - 1]))) --start;
    const int64_t width = scanned_int(text.substr(start, i - start).c_str());
    const int64_t height = scanned_int(text.c_str() + i + 1);
    const bool opens =
        width >= 1 && height >= 1 && width <= kLargestOpenedSide && height <= kLargestOpenedSide;
    if (opens && width * height > kLargestArea) return true;
  }
  return false;
}

void remove_scratch_folder() {
  clear_scratch_folder();
  for (const std::string& name : kFixtureFiles) unlink(name.c_str());
  unlink("kelo/kelo.mnu");
  rmdir("kelo");
  if (chdir("/") == 0) rmdir(scratch_folder.c_str());
}

}  // namespace

// The clock of playback: the pacing waits would only slow the fuzzer down. They pass in no
// time: a wait moves the clock on by a million times its length instead, so that even the
// longest frame period ("rate 1e-30": 24 days) is over after a few hundred of playback's short
// waits.
namespace {
Uint32 waited_ms = 0;
}  // namespace
extern "C" void SDL_Delay(Uint32 ms) { waited_ms += ms * 1000000u; }
extern "C" Uint32 SDL_GetTicks() {
  using Ticks = Uint32 (*)();
  static const Ticks ticks = reinterpret_cast<Ticks>(dlsym(RTLD_NEXT, "SDL_GetTicks"));
  return (ticks != nullptr ? ticks() : 0) + waited_ms;
}

// The user at the window. Playback and steps of a sequence that never ends (a field mode
// without a read method reads nothing and never runs out) go on until a key press; this user
// presses s after a while, which stops both. Events in SDL's queue come first (sdl12-compat
// waits for events by polling).
namespace {
constexpr int kPollsBeforeAKey = 200;
int polls_this_input = 0;
}  // namespace

namespace {
int sdl_poll(SDL_Event* event) {
  using Poll = int (*)(SDL_Event*);
  static const Poll poll = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "SDL_PollEvent"));
  return poll != nullptr ? poll(event) : 0;
}
}  // namespace

namespace {
bool in_batch_run = false;
}  // namespace

// When the event loop has taken every queued event, the user closes the window (playback may
// have taken a close from the queue and dropped it, as it drops every event it does not use).
extern "C" int SDL_WaitEvent(SDL_Event* event) {
  if (in_batch_run) {
    std::fprintf(stderr, "A batch run waited for an event\n");
    std::abort();
  }
  if (sdl_poll(event) == 1) return 1;
  *event = SDL_Event{};
  event->type = SDL_QUIT;
  return 1;
}

extern "C" int SDL_PollEvent(SDL_Event* event) {
  if (sdl_poll(event) == 1) return 1;
  if (++polls_this_input < kPollsBeforeAKey) return 0;
  if (event != nullptr) {
    *event = SDL_Event{};
    event->type = SDL_KEYDOWN;
    event->key.state = SDL_PRESSED;
    event->key.keysym.sym = SDLK_s;
  }
  return 1;
}

namespace {

// The script as the --exec commands of a batch run against the fixtures. Its messages are
// caught in a file: a failed command must have told the user why.
void run_as_batch(const std::string& script, bool json_log) {
  StartOptions options;
  options.batch = true;
  options.exec = {script};
  options.compare = "b.yuv";
  for (const MetricExtractor* metric : metric_registry()) options.metrics.push_back(metric);
  options.log = json_log ? "out.json" : "out.csv";
  options.plot = "out.svg";
  std::string main_name = "a.yuv", size = "32x24";
  char* args[] = {main_name.data(), size.data()};
  auto state = std::make_unique<ViewerState>();
  copy_text(state->run.cfg_path, "s1");

  std::FILE* messages = std::tmpfile();
  const int standard_error = dup(2);
  if (messages == nullptr || standard_error < 0) std::abort();
  dup2(fileno(messages), 2);
  std::clearerr(stdin);
  in_batch_run = true;
  const int status = run_batch(*state, options, 2, args);
  in_batch_run = false;
  std::fflush(stderr);
  const bool told = lseek(fileno(messages), 0, SEEK_END) > 0;
  dup2(standard_error, 2);
  close(standard_error);
  std::fclose(messages);
  quit_handler = no_quit;  // the batch run set its own
  if (state->session.info_file != nullptr) std::fclose(state->session.info_file);

  const char* fault = nullptr;
  if (std::feof(stdin) || std::ferror(stdin)) fault = "A batch run read the console";
  if (status != 0 && status != 2) fault = "A batch run ended with a status other than 0 and 2";
  if (state->run.command_failures > 0 && status != 2)
    fault = "A failed command ended with status 0";
  if (status == 2 && !told) fault = "A batch run failed without a message";
  if (fault != nullptr) {
    std::fprintf(stderr, "%s (status %d, %d failed commands)\n", fault, status,
                 state->run.command_failures);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quiet_standard_output();
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  char pattern[] = "/tmp/kelo-fuzz-interpreter-XXXXXX";
  if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) std::abort();
  scratch_folder = pattern;
  setenv("XDG_CONFIG_HOME", pattern, 1);  // the menu file is kelo/kelo.mnu in the scratch folder
  if (std::freopen("/dev/null", "r", stdin) == nullptr) std::abort();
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
  std::string parts[5];
  for (int part = 0, i = 0; i < int(text.size()); ++i) {
    if (text[i] == '\0' && part < 4)
      ++part;
    else
      parts[part] += text[i];
  }
  clear_scratch_folder();
  lay_fixtures(parts[1], parts[2], parts[3]);

  auto state = std::make_unique<ViewerState>();
  ViewerState& vs = *state;
  copy_text(vs.session.slot_name[kMainSlot], "a.yuv");
  vs.session.plane_width[0] = kWidth;
  vs.session.plane_height[0] = kHeight;
  copy_text(vs.run.cfg_path, "s1");
  open_sequence_shown(vs);

  quit_asked = false;
  polls_this_input = 0;
  std::FILE* script =
      memory_file(reinterpret_cast<const uint8_t*>(parts[0].data()), parts[0].size(), "r");
  for (int run = 0; run < kMaxRuns && !quit_asked; ++run)
    if (run_script(vs, script) == RunEnd::end_of_input) break;
  std::fclose(script);
  if (!quit_asked && sequence_is_open(vs.session) && !parts[4].empty())
    run_event_loop(vs, parts[4]);

  end_metric_log(vs);  // as the program's end does: a log still open is written and freed
  close_sequence(vs);
  if (vs.session.info_file != nullptr) std::fclose(vs.session.info_file);

  clear_scratch_folder();
  lay_fixtures(parts[1], parts[2], parts[3]);
  polls_this_input = 0;
  run_as_batch(parts[0], size % 2 == 1);
  return 0;
}

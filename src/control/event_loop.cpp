#include "control/event_loop.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "control/end_signals.h"
#include "control/interpreter.h"
#include "control/playback.h"
#include "control/session.h"
#include "model/frame_reader.h"
#include "model/info_files.h"
#include "model/save_output.h"
#include "model/slots.h"
#include "model/text_input.h"
#include "present/caption.h"
#include "present/compose.h"
#include "present/readout.h"
#include "present/two_slot_layout.h"
#include "present/video.h"
#include "present/view_modes.h"
#include "present/zoom.h"

namespace {

// Only Tab, Space and e look at modifiers, and only at these two groups.
constexpr unsigned kShiftMask = 0x0003;
constexpr unsigned kCtrlMask = 0x00C0;
constexpr int kLastCaptionType = 6;
// A menu word longer than this is passed over whole: it cannot be "key".
constexpr int kMenuWordSize = 80;

bool shift_held(const SDL_keysym& key) { return (unsigned(key.mod) & kShiftMask) != 0; }
bool shift_held_now() { return (unsigned(SDL_GetModState()) & kShiftMask) != 0; }
bool ctrl_held(const SDL_keysym& key) { return (unsigned(key.mod) & kCtrlMask) != 0; }

int32_t saturating_add(int32_t value, int32_t delta) {
  const int64_t sum = int64_t(value) + delta;
  return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : int32_t(sum);
}

std::string quote_for_shell(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string home_folder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// The editor may be given a file in a folder that does not exist yet: make the folder, so that
// the first F10 can create the menu file.
void make_parent_folders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0777);
}

// When the sequence was closed by a console line or script, nothing may be shown or read until
// another is open: prompt as start-up does, and end the loop if input ends first.
void ensure_sequence_open(ViewerState& vs) {
  if (vs.run.quit_flag || sequence_is_open(vs.session)) return;
  if (!prompt_until_sequence_open(vs)) vs.run.quit_flag = 1;
}

// Key actions.

void redraw(ViewerState& vs) { show_frame(vs); }

void key_step_back(ViewerState& vs, const SDL_keysym&) { step_back(vs); }
void key_step_forward(ViewerState& vs, const SDL_keysym&) { step_forward(vs); }
void key_go_to_start(ViewerState& vs, const SDL_keysym&) { go_to_start(vs); }
void key_reload(ViewerState& vs, const SDL_keysym&) { reload_frame(vs); }
void key_shift_ahead(ViewerState& vs, const SDL_keysym&) { shift_shown_slot(vs, true); }
void key_shift_back(ViewerState& vs, const SDL_keysym&) { shift_shown_slot(vs, false); }
void key_console(ViewerState& vs, const SDL_keysym&) { console_run(vs); }
void key_quit(ViewerState& vs, const SDL_keysym&) { vs.run.quit_flag = 1; }
void key_zero(ViewerState& vs, const SDL_keysym&) { zero_statistics(vs); }
void key_run_cfg(ViewerState& vs, const SDL_keysym&) { run_script_file(vs, vs.run.cfg_path); }

void key_caption_type(ViewerState& vs, const SDL_keysym& key) {
  const int64_t type = int64_t(vs.view.caption_type) + (ctrl_held(key) ? -1 : 1);
  vs.view.caption_type = type > kLastCaptionType ? 0 : type < 0 ? kLastCaptionType : int32_t(type);
}

void key_play(ViewerState& vs, const SDL_keysym& key) {
  if (!ctrl_held(key)) {
    play(vs, 0, 0);
    return;
  }
  for (int32_t& frame : vs.comparison.first_diff_frame) frame = 0;
  play(vs, -1, 0);
}

// 1 to 9 name slots 0 to 8, 0 names slot 9. Slot 0 always has planes while a sequence is open.
void key_show_slot(ViewerState& vs, const SDL_keysym& key) {
  const int slot = key.sym == SDLK_0 ? 9 : int(key.sym) - int(SDLK_1);
  if (slot_has_planes(vs.session, slot)) vs.view.shown_slot = slot;
  redraw(vs);
}

void key_compare_mode(ViewerState& vs, const SDL_keysym&) {
  if (slot_source(vs.session, kCompareSlot) == nullptr) return;
  const int64_t mode = int64_t(vs.comparison.cmp_mode) + 1;
  vs.comparison.cmp_mode = mode > 1 ? 0 : int32_t(mode);
  redraw(vs);
}

void key_planes(ViewerState& vs, const SDL_keysym& key) {
  vs.view.bitc = key.sym == SDLK_y ? 1 : key.sym == SDLK_u ? 2 : key.sym == SDLK_v ? 4 : 7;
  redraw(vs);
}

void key_extern(ViewerState& vs, const SDL_keysym& key) {
  const int slot = (ctrl_held(key) ? 1 : 0) + (shift_held(key) ? 2 : 0);
  if (vs.run.extern_cmd[slot][0] == '\0') return;
  run_shell_line(vs.run.extern_cmd[slot]);  // the program's result is not looked at
  run_script_file(vs, vs.run.extern_cfg[slot]);
}

void key_full_screen(ViewerState& vs, const SDL_keysym&) {
  if (vs.window.screen != nullptr) SDL_WM_ToggleFullScreen(vs.window.screen);
}

void key_grid(ViewerState& vs, const SDL_keysym&) {
  vs.view.grid_on = vs.view.grid_on == 0 ? 1 : 0;
  redraw(vs);
}

void key_save_shown_slot(ViewerState& vs, const SDL_keysym&) {
  // Nothing without a save output or for a slot without planes; a saved frame is complete in
  // the file for whoever looks at it now.
  append_to_save_output(vs.session, vs.view.shown_slot);
}

void key_param_down(ViewerState& vs, const SDL_keysym&) {
  vs.filters.params[0] = saturating_add(vs.filters.params[0], -1);
}
void key_param_up(ViewerState& vs, const SDL_keysym&) {
  vs.filters.params[0] = saturating_add(vs.filters.params[0], 1);
}

void key_zoom_in(ViewerState& vs, const SDL_keysym&) {
  if (vs.view.zoom_out > 1) {  // a reduction (fit, shrink, the wheel) comes back one step at a time
    shrink_picture(vs, vs.view.zoom_out - 1);
    return;
  }
  vs.view.zoom = saturating_add(vs.view.zoom, 1);
  apply_zoom(vs);  // keeps the previous zoom and window when the larger one cannot be had
}

void key_zoom_out(ViewerState& vs, const SDL_keysym&) {
  if (vs.view.zoom <= vs.view.min_zoom) return;
  --vs.view.zoom;
  apply_zoom(vs);
}

void key_edit_menu(ViewerState& vs, const SDL_keysym&) {
  const std::string path = menu_file_path();
  if (path.empty()) return;
  make_parent_folders(path);
  run_shell_line(menu_editor_command(path).c_str());
  run_script_file(vs, path.c_str());
}

using KeyAction = void (*)(ViewerState&, const SDL_keysym&);

struct KeyBinding {
  SDLKey key;
  KeyAction action;
};

// Keys not listed here are looked up in the menu file.
constexpr KeyBinding kKeyMap[] = {
    {SDLK_BACKSPACE, key_step_back},
    {SDLK_LEFT, key_step_back},
    {SDLK_TAB, key_caption_type},
    {SDLK_ESCAPE, key_console},
    {SDLK_c, key_console},
    {SDLK_SPACE, key_play},
    {SDLK_1, key_show_slot},
    {SDLK_2, key_show_slot},
    {SDLK_3, key_show_slot},
    {SDLK_4, key_show_slot},
    {SDLK_5, key_show_slot},
    {SDLK_6, key_show_slot},
    {SDLK_7, key_show_slot},
    {SDLK_8, key_show_slot},
    {SDLK_9, key_show_slot},
    {SDLK_0, key_show_slot},
    {SDLK_EQUALS, key_compare_mode},
    {SDLK_a, key_planes},
    {SDLK_y, key_planes},
    {SDLK_u, key_planes},
    {SDLK_v, key_planes},
    {SDLK_e, key_extern},
    {SDLK_f, key_full_screen},
    {SDLK_g, key_grid},
    {SDLK_q, key_quit},
    {SDLK_r, key_reload},
    {SDLK_s, key_save_shown_slot},
    {SDLK_x, key_run_cfg},
    {SDLK_z, key_zero},
    {SDLK_INSERT, key_shift_ahead},
    {SDLK_DELETE, key_shift_back},
    {SDLK_KP_MINUS, key_param_down},
    {SDLK_KP_PLUS, key_param_up},
    {SDLK_UP, key_zoom_in},
    {SDLK_DOWN, key_zoom_out},
    {SDLK_RIGHT, key_step_forward},
    {SDLK_HOME, key_go_to_start},
    {SDLK_F10, key_edit_menu},
};

// Keys that do something of their own only when the menu file has no entry for them: a menu
// entry written for one of them before it had a default keeps its meaning.
void key_snapshot(ViewerState& vs, const SDL_keysym&) { run_command_text(vs, "snapshot"); }

// The views of two slots: w the split view, b side by side (each on and off), [ and ] move the
// divider, \\ turns it across; h, while held, shows the pair's other slot.
// As the slot keys, the view keys do nothing while a slot of the pair has no picture.
void key_two_slot_view(ViewerState& vs, int32_t view) {
  const int32_t wanted = vs.view.two_slot_view == view ? kOneSlotView : view;
  if (wanted != kOneSlotView && pair_slot_without_picture(vs) >= 0) return;
  set_two_slot_view(vs, wanted);
}
void key_split(ViewerState& vs, const SDL_keysym&) { key_two_slot_view(vs, kSplitView); }
void key_beside(ViewerState& vs, const SDL_keysym&) { key_two_slot_view(vs, kSideBySideView); }
void key_divider_back(ViewerState& vs, const SDL_keysym&) {
  if (split_view(vs.view)) move_divider(vs, -kDividerStep);
}
void key_divider_on(ViewerState& vs, const SDL_keysym&) {
  if (split_view(vs.view)) move_divider(vs, kDividerStep);
}
void key_turn_divider(ViewerState& vs, const SDL_keysym&) {
  if (split_view(vs.view)) turn_divider(vs);
}
void key_hold(ViewerState& vs, const SDL_keysym&) { hold_other_slot(vs, true); }

constexpr KeyBinding kMenuDefaults[] = {
    {SDLK_p, key_snapshot},
    {SDLK_w, key_split},
    {SDLK_b, key_beside},
    {SDLK_LEFTBRACKET, key_divider_back},
    {SDLK_RIGHTBRACKET, key_divider_on},
    {SDLK_BACKSLASH, key_turn_divider},
    {SDLK_h, key_hold},
};

// The hold key's release brings back the slot shown before; a press that ran a menu entry held
// nothing.
void act_on_key_up(ViewerState& vs, const SDL_keysym& key) {
  if (key.sym == SDLK_h) hold_other_slot(vs, false);
}

void act_on_key(ViewerState& vs, const SDL_keysym& key) {
  for (const KeyBinding& binding : kKeyMap)
    if (binding.key == key.sym) {
      binding.action(vs, key);
      return;
    }
  if (run_menu_entry(vs, int(key.sym))) return;
  for (const KeyBinding& binding : kMenuDefaults)
    if (binding.key == key.sym) binding.action(vs, key);
}

void act_on_button(ViewerState& vs, const SDL_MouseButtonEvent& event) {
  const int button = event.button;
  if (button == SDL_BUTTON_WHEELUP || button == SDL_BUTTON_WHEELDOWN) {
    zoom_at_pointer(vs, event.x, event.y, button == SDL_BUTTON_WHEELUP);
  } else if (button == SDL_BUTTON_LEFT) {
    std::printf("%s\n", vs.view.caption_text);
    std::fflush(stdout);
    if (split_view(vs.view) && shift_held_now()) place_divider(vs, event.x, event.y);
  } else if (button == SDL_BUTTON_MIDDLE || button == SDL_BUTTON_RIGHT) {
    print_info_header(vs.session, vs.view);
    std::fflush(stdout);
  }
}

}  // namespace

std::string menu_file_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string folder;
  if (config != nullptr && config[0] == '/') {
    folder = config;
  } else {
    const std::string home = home_folder();
    if (home.empty()) return "";
    folder = home + "/.config";
  }
  return folder + "/kelo/kelo.mnu";
}

std::string menu_editor_command(const std::string& path) {
  const char* editor = std::getenv("VISUAL");
  if (editor == nullptr || editor[0] == '\0') editor = std::getenv("EDITOR");
  if (editor == nullptr || editor[0] == '\0') editor = "vi";
  // The editor variable is a shell line of its own ("code --wait"); only the path is quoted.
  return std::string(editor) + " " + quote_for_shell(path);
}

bool run_menu_entry(ViewerState& vs, int key_code) {
  const std::string path = menu_file_path();
  if (path.empty()) return false;
  std::string refusal;
  std::FILE* menu = open_text_input(path.c_str(), kScriptMaxBytes, kScriptMaxBytes, refusal);
  if (!refusal.empty())
    std::fprintf(stderr, "Menu file %s not read: %s\n", path.c_str(), refusal.c_str());
  if (menu == nullptr) return false;
  char word[kMenuWordSize];
  bool found = false;
  for (Text text; !found && (text = read_word(menu, word, sizeof word)) != Text::none;) {
    if (text == Text::too_long || std::strcmp(word, "key") != 0) continue;
    int code = 0;
    found = std::fscanf(menu, "%d", &code) == 1 && code == key_code;
    if (found)
      run_script(vs, menu);  // a running script: no output of the entry writes onto it
    else
      skip_line(menu);
  }
  std::fclose(menu);
  return found;
}

void act_on_event(ViewerState& vs) {
  switch (vs.run.event.type) {
    case SDL_KEYDOWN:
      // A key whose action cannot have its memory ends with a message; the viewer goes on.
      try {
        act_on_key(vs, vs.run.event.key.keysym);
      } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Key %d stopped: out of memory\n", int(vs.run.event.key.keysym.sym));
      }
      break;
    case SDL_MOUSEBUTTONDOWN:
      act_on_button(vs, vs.run.event.button);
      break;
    case SDL_KEYUP:
      act_on_key_up(vs, vs.run.event.key.keysym);
      break;
    case SDL_MOUSEMOTION:  // a drag with the left button moves a picture larger than the window
      if ((vs.run.event.motion.state & SDL_BUTTON(SDL_BUTTON_LEFT)) == 0) break;
      // With Shift, in the split view, it moves the divider instead.
      if (split_view(vs.view) && shift_held_now())
        place_divider(vs, vs.run.event.motion.x, vs.run.event.motion.y);
      else
        pan_picture(vs, vs.run.event.motion.xrel, vs.run.event.motion.yrel);
      break;
    case SDL_QUIT:
      vs.run.quit_flag = 1;
      break;
    case SDL_VIDEOEXPOSE:
      display_overlay(vs);
      break;
    default:
      break;
  }
  ensure_sequence_open(vs);
}

namespace {

void show_caption(ViewerState& vs) {
  build_caption(vs);
  SDL_WM_SetCaption(vs.view.caption_text, nullptr);
  refresh_readout(vs);
}

// The wait for the next event. While the flicker runs the shown slot changes every period
// meanwhile, and the caption with it; events are looked for every few milliseconds.
int wait_for_event(ViewerState& vs) {
  constexpr Uint32 kLookEvery = 5;
  static Uint32 last_change = 0;
  while (vs.view.flicker_ms > 0 && vs.view.two_slot_view == kOneSlotView &&
         sequence_is_open(vs.session)) {
    if (SDL_PollEvent(&vs.run.event) != 0) return 1;
    const Uint32 now = SDL_GetTicks(), period = Uint32(vs.view.flicker_ms);
    if (now - last_change >= period) {
      last_change = now;
      flicker_step(vs);
      show_caption(vs);
      continue;
    }
    const Uint32 left = period - (now - last_change);
    SDL_Delay(left < kLookEvery ? left : kLookEvery);
  }
  return SDL_WaitEvent(&vs.run.event);
}

}  // namespace

void event_loop(ViewerState& vs) {
  while (!vs.run.quit_flag) {
    show_caption(vs);
    // An end signal also puts an event in the queue, which ends the wait (end_signals.h).
    end_if_signalled(vs);
    if (wait_for_event(vs) == 0) {
      std::fprintf(stderr, "Waiting for an event failed: %s\n", SDL_GetError());
      break;
    }
    end_if_signalled(vs);
    act_on_event(vs);
  }
}

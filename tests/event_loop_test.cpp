// The event loop driven through SDL's real event queue (dummy video driver): the key map with
// its modifier rules, the mouse buttons, window close and expose, the scripts and programs that
// keys start, and the menu file.
#include "control/event_loop.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "model/info_files.h"
#include "present/caption.h"
#include "present/compose.h"
#include "present/snapshot.h"
#include "test_support.h"
#include "viewer_events.h"

namespace {

using test::CapturedOutput;
using test::key_event;
using test::typed_event;

// Each test here opens a five-frame sequence, queues SDL events, lets event_loop() consume them,
// then compares the viewer state, the overlay, the saved bytes or the captured output. Two tricks
// recur. A mark written straight into slot 0 tells a redraw from no redraw and from a fresh read
// of the picture. Scripts and menu entries name commands that do not exist, so the "is not
// existing" message shows that they ran, and in which order.
class EventLoop : public test::SequenceFixture {
 protected:
  // The configuration folder is pointed into the temporary directory but not created, so the tests
  // start without a menu file and the one of the user who runs them cannot change what unbound
  // keys do.
  void SetUp() override {
    SequenceFixture::SetUp();
    config_home = dir.file("config");
    setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
    open_main(5);
  }
  // Pushes the events and a final q, and runs the loop until it ends.
  void run_loop(std::vector<SDL_Event> events) {
    // The closing q ends a loop that would otherwise wait for more input once the queue is empty.
    events.push_back(key_event(SDLK_q));
    test::push_events(events);
    // An earlier run in the same test leaves the flag at 1, and several tests call this more than
    // once.
    vs.run.quit_flag = 0;
    event_loop(vs);
  }
  void write_menu(const std::string& text) {
    // The results of mkdir are ignored on purpose: a test that rewrites its menu finds both
    // folders already there.
    mkdir(config_home.c_str(), 0700);
    mkdir((config_home + "/kelo").c_str(), 0700);
    test::write_text(config_home + "/kelo/kelo.mnu", text);
  }
  // Returns the full path, since the viewer does not run inside the temporary directory.
  std::string script(const std::string& name, const std::string& text) {
    test::write_text(dir.file(name), text);
    return dir.file(name);
  }
  // Marks slot 0's first sample: the overlay shows the mark only after a redraw.
  void mark_slot0() { vs.session.slot_plane[kMainSlot][0].data[0] = kMark; }

  // The mark has to differ from the luma of frame 1, or the checks of overlay_y() could not tell a
  // redrawn slot from the old overlay.
  static constexpr uint8_t kMark = 77;
  static constexpr uint8_t kFrame1 = test::kMainBase;
  std::string config_home;
};

// One table covers the keys whose effect is a field, a redraw or a step. For each row the state is
// built anew, setup prepares it, the keys run through the loop and check looks at the result.
// Where slot 0 is marked, an overlay of kMark means "drawn again from memory", and kFrame1 means
// "not drawn" or "read from the file again".
TEST_F(EventLoop, KeysSetTheirFieldsAndRedrawWhereTheyShould) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::vector<SDL_Event> keys;
    std::function<void()> check;
  };
  auto none = [] {};
  const Case cases[] = {
      {"Tab from 6 wraps to 0",
       [this] { vs.view.caption_type = 6; },
       {key_event(SDLK_TAB)},
       [this] { EXPECT_EQ(vs.view.caption_type, 0); }},
      {"Ctrl-Tab from 0 wraps to 6",
       none,
       {key_event(SDLK_TAB, KMOD_LCTRL)},
       [this] { EXPECT_EQ(vs.view.caption_type, 6); }},
      {"Tab from a type above 6",
       [this] { vs.view.caption_type = 9; },
       {key_event(SDLK_TAB)},
       [this] { EXPECT_EQ(vs.view.caption_type, 0); }},
      {"Ctrl-Tab from a type above 6",
       [this] { vs.view.caption_type = 100; },
       {key_event(SDLK_TAB, KMOD_RCTRL)},
       [this] { EXPECT_EQ(vs.view.caption_type, 0); }},
      {"Tab from a type below 0",
       [this] { vs.view.caption_type = -3; },
       {key_event(SDLK_TAB)},
       [this] { EXPECT_EQ(vs.view.caption_type, 6); }},
      {"Shift-Tab and Alt-Tab step up",
       [this] { vs.view.caption_type = 2; },
       {key_event(SDLK_TAB, KMOD_LSHIFT), key_event(SDLK_TAB, KMOD_LALT | KMOD_NUM)},
       [this] { EXPECT_EQ(vs.view.caption_type, 4); }},
      {"a digit shows its slot",
       [this] { alloc_slot(vs.session, 4), alloc_slot(vs.session, 9); },
       {key_event(SDLK_5)},
       [this] { EXPECT_EQ(vs.view.shown_slot, 4); }},
      {"0 shows slot 10",
       [this] { alloc_slot(vs.session, 9); },
       {key_event(SDLK_0)},
       [this] { EXPECT_EQ(vs.view.shown_slot, 9); }},
      {"1 shows slot 1",
       [this] { alloc_slot(vs.session, 9), vs.view.shown_slot = 9; },
       {key_event(SDLK_1)},
       [this] { EXPECT_EQ(vs.view.shown_slot, 0); }},
      {"a digit naming a slot without planes only redraws",
       [this] { mark_slot0(); },
       {key_event(SDLK_3), key_event(SDLK_0)},
       [this] {
         // Neither slot 3 nor slot 10 has planes, so slot 1 (index 0) stays the shown one, yet the
         // mark reaches the overlay.
         EXPECT_EQ(vs.view.shown_slot, 0);
         EXPECT_EQ(overlay_y(), kMark);
       }},
      {"= without a compare file does nothing",
       [this] { mark_slot0(); },
       {key_event(SDLK_EQUALS)},
       [this] {
         EXPECT_EQ(vs.comparison.cmp_mode, 0);
         // The mark did not get to the overlay, so the key caused no redraw.
         EXPECT_EQ(overlay_y(), kFrame1);
       }},
      {"= with a compare file alternates 0 and 1",
       [this] {
         attach_compare(5);
         mark_slot0();
       },
       {key_event(SDLK_EQUALS)},
       [this] {
         EXPECT_EQ(vs.comparison.cmp_mode, 1);
         // The mark survives in slot 0 and is drawn: changing the mode composes the planes in
         // memory again and does not read the main picture anew.
         EXPECT_EQ(overlay_y(), kMark);
       }},
      {"= twice, and from a mode above 1",
       [this] {
         attach_compare(5);
         // From 5 the three presses give 0, 1, 0. Had the first one gone to 1, the last would end
         // at 1, so this tells a reset to 0 from a plain step into the pair.
         vs.comparison.cmp_mode = 5;
       },
       {key_event(SDLK_EQUALS), key_event(SDLK_EQUALS), key_event(SDLK_EQUALS)},
       [this] { EXPECT_EQ(vs.comparison.cmp_mode, 0); }},
      {"y shows Y only",
       none,
       {key_event(SDLK_u), key_event(SDLK_y)},
       [this] {
         // bitc is a bit set of the planes shown: 1 for Y, 2 for U, 4 for V, 7 for all. The u
         // before the y takes the luma out of the overlay, so its return proves that y draws
         // again.
         EXPECT_EQ(vs.view.bitc, 1);
         EXPECT_EQ(overlay_y(), kFrame1);
       }},
      {"u hides Y",
       none,
       {key_event(SDLK_u)},
       [this] {
         EXPECT_EQ(vs.view.bitc, 2);
         // A hidden luma plane is drawn as the middle value 128, not left as it was.
         EXPECT_EQ(overlay_y(), 128);
       }},
      {"Shift-v shows V only",
       none,
       {key_event(SDLK_v, KMOD_LSHIFT)},
       [this] { EXPECT_EQ(vs.view.bitc, 4); }},
      {"a shows every plane",
       [this] { vs.view.bitc = 1; },
       {key_event(SDLK_a)},
       [this] { EXPECT_EQ(vs.view.bitc, 7); }},
      {"g draws the grid",
       none,
       {key_event(SDLK_g)},
       [this] {
         EXPECT_EQ(vs.view.grid_on, 1);
         EXPECT_EQ(overlay_y(), 240);  // a grid dot at the picture's corner
       }},
      {"g turns any grid type off",
       [this] { vs.view.grid_on = 3; },
       {key_event(SDLK_g)},
       [this] {
         // A grid type of 3 goes to 0 in one press: the key switches between off and on and does
         // not step through the types.
         EXPECT_EQ(vs.view.grid_on, 0);
         EXPECT_EQ(overlay_y(), kFrame1);
       }},
      {"the keypad keys change params[0] and nothing else",
       [this] {
         vs.filters.params[0] = 5;
         mark_slot0();
       },
       {key_event(SDLK_KP_MINUS), key_event(SDLK_KP_MINUS), key_event(SDLK_KP_PLUS)},
       [this] {
         // 5 - 1 - 1 + 1 = 4. The marked slot stays out of the overlay, so the new parameter takes
         // effect at a later redraw and not at the key press.
         EXPECT_EQ(vs.filters.params[0], 4);
         EXPECT_EQ(vs.session.frame_no, 1);
         EXPECT_EQ(overlay_y(), kFrame1);
       }},
      {"Up zooms in",
       none,
       {key_event(SDLK_UP), key_event(SDLK_UP)},
       [this] {
         // The sequence opens at zoom 2, so two presses give 4, and the window surface has to
         // follow with 4 * kWidth.
         EXPECT_EQ(vs.view.zoom, 4);
         EXPECT_EQ(vs.window.screen->w, 4 * kWidth);
       }},
      {"Down at the smallest zoom does nothing",
       none,
       {key_event(SDLK_DOWN)},
       [this] {
         EXPECT_EQ(vs.view.zoom, 2);
         EXPECT_EQ(vs.window.screen->w, 2 * kWidth);
       }},
      {"Down above the smallest zoom",
       none,
       {key_event(SDLK_UP), key_event(SDLK_DOWN)},
       [this] {
         EXPECT_EQ(vs.view.zoom, 2);
         EXPECT_EQ(vs.window.screen->w, 2 * kWidth);
       }},
      {"z clears the statistics",
       [this] {
         vs.comparison.first_diff_frame[2] = 3;
         vs.comparison.metric_sum[0] = 1.5;
         vs.comparison.metric_count = 7;
       },
       {key_event(SDLK_z)},
       [this] {
         EXPECT_EQ(vs.comparison.first_diff_frame[2], 0);
         EXPECT_EQ(vs.comparison.metric_sum[0], 0.0);
         EXPECT_EQ(vs.comparison.metric_count, 0);
       }},
      {"Right, Right, Left and Backspace",
       none,
       {key_event(SDLK_RIGHT), key_event(SDLK_RIGHT), key_event(SDLK_RIGHT), key_event(SDLK_LEFT),
        key_event(SDLK_BACKSPACE)},
       [this] {
         // Frames count from 1: three times Right leads from 1 to 4, then Left and Backspace each
         // step back one, to 2. main_picture() counts from 0, so frame 2 is picture 1.
         EXPECT_EQ(vs.session.frame_no, 2);
         EXPECT_EQ(main_picture(), 1);
       }},
      {"Home",
       none,
       {key_event(SDLK_RIGHT), key_event(SDLK_HOME)},
       [this] { EXPECT_EQ(vs.session.frame_no, 1); }},
      {"r reads the frame again",
       [this] { mark_slot0(); },
       {key_event(SDLK_r)},
       [this] {
         EXPECT_EQ(vs.session.frame_no, 1);
         // The mark was in the slot before the key, so frame 1's own luma here means that the file
         // was read again over it.
         EXPECT_EQ(overlay_y(), kFrame1);
         EXPECT_EQ(main_picture(), 0);
       }},
      {"Insert",
       none,
       {key_event(SDLK_INSERT)},
       [this] {
         // Insert moves the main picture on by one, from 0 to 1, and records the shift in
         // shift_count.
         EXPECT_EQ(vs.session.shift_count[0], -1);
         EXPECT_EQ(main_picture(), 1);
       }},
      {"Delete",
       none,
       {key_event(SDLK_RIGHT), key_event(SDLK_DELETE)},
       [this] {
         EXPECT_EQ(vs.session.shift_count[0], -2);
         // The Right before Delete brings up picture 1, so that the move back to picture 0 can be
         // seen.
         EXPECT_EQ(main_picture(), 0);
       }},
      {"Space plays until a key",
       [this] { vs.comparison.first_diff_frame[0] = 4; },
       {key_event(SDLK_SPACE), key_event(SDLK_b)},
       [this] {
         // The b is already queued when playback starts, so playback gets one frame further, from
         // 1 to 2, and stops. Plain Space keeps the recorded first differences.
         EXPECT_EQ(vs.session.frame_no, 2);
         EXPECT_EQ(vs.comparison.first_diff_frame[0], 4);
       }},
      {"Ctrl-Space clears the first differences, then plays",
       [this] { vs.comparison.first_diff_frame[0] = 4; },
       {key_event(SDLK_SPACE, KMOD_RCTRL), key_event(SDLK_b)},
       [this] {
         EXPECT_EQ(vs.session.frame_no, 2);
         // Playback ends at the same frame as with plain Space; the cleared entry is the whole
         // difference that Ctrl makes.
         EXPECT_EQ(vs.comparison.first_diff_frame[0], 0);
       }},
      {"q with modifiers quits",
       none,
       {key_event(SDLK_q, KMOD_LCTRL | KMOD_LSHIFT), key_event(SDLK_RIGHT)},
       [this] { EXPECT_EQ(vs.session.frame_no, 1); }},
      {"closing the window quits",
       none,
       {typed_event(SDL_QUIT), key_event(SDLK_RIGHT)},
       [this] { EXPECT_EQ(vs.session.frame_no, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Closed while the state still describes the open sequence; the assignment that follows
    // replaces the state as a whole.
    close_sequence(vs);
    *state = ViewerState();
    setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
    open_main(5);
    c.setup();
    run_loop(c.keys);
    EXPECT_EQ(vs.run.quit_flag, 1);
    c.check();
    // Rows that quit early, by a q with modifiers or by closing the window, leave the Right and
    // the final q in the queue, where they would act on the next row.
    test::drain_events();
  }
}

TEST_F(EventLoop, TheCaptionIsSetBeforeEveryWait) {
  run_loop({key_event(SDLK_RIGHT), key_event(SDLK_RIGHT)});
  // Has to be read before build_caption(), which writes the caption text that the next check
  // compares with.
  const std::string shown = window_caption();
  build_caption(vs);
  EXPECT_EQ(shown, vs.view.caption_text);  // built after the last key, for frame 3
}

TEST_F(EventLoop, MouseButtonsPrintTheCaptionOrTheInfoHeader) {
  std::string info_header;
  {
    // The expected header is captured in a scope of its own, so that this capture has ended before
    // the one around the loop begins.
    CapturedOutput direct;
    print_info_header(vs.session, vs.view);
    info_header = direct.out();
  }
  CapturedOutput captured;
  // The wheel (buttons 4 and 5) zooms and prints nothing; other buttons do nothing at all.
  run_loop({test::button_event(SDL_BUTTON_LEFT), test::button_event(SDL_BUTTON_X1),
            test::button_event(SDL_BUTTON_MIDDLE), test::button_event(SDL_BUTTON_RIGHT)});
  // The left button gives the caption line, the middle and the right button one header each. The
  // button between left and middle leaves no trace.
  EXPECT_EQ(captured.out(), window_caption() + "\n" + info_header + info_header);
}

TEST_F(EventLoop, ExposeShowsTheOverlayAgainWithoutComposing) {
  mark_slot0();
  // Blackens the window surface, so that a pixel that is not black later must come from showing
  // the overlay again.
  SDL_FillRect(vs.window.screen, nullptr, 0);
  run_loop({typed_event(SDL_VIDEOEXPOSE)});
  // The marked slot did not reach the overlay: expose shows what was composed before and composes
  // nothing.
  EXPECT_EQ(overlay_y(), kFrame1);
  // SDL 1.2's own software overlays draw into the window surface; sdl12-compat draws elsewhere.
  if (SDL_Linked_Version()->patch < 50) {
    // SDL wants a surface locked while its pixels are read directly.
    SDL_LockSurface(vs.window.screen);
    const Uint32 first_pixel = *static_cast<Uint32*>(vs.window.screen->pixels);
    SDL_UnlockSurface(vs.window.screen);
    // The mask drops the top byte, which carries no colour, so the check is that red, green and
    // blue are not all zero.
    EXPECT_NE(first_pixel & 0xffffff, 0u);
  }
}

TEST_F(EventLoop, UpKeepsAUsableWindowWhenTheLargerOneCannotBeHad) {
  // SDL 1.2 holds a window row in at most 65535 bytes: at 4 bytes a pixel a 5000-wide picture
  // can be shown at zoom 3, not 4.
  constexpr int kWide = 5000;
  close_sequence(vs);
  vs.view.screen_limit_w = vs.view.screen_limit_h = -1;  // a video driver that tells no screen size
  open_main(1, kWide, 16);
  // The row limit is reckoned at 4 bytes a pixel: zoom 3 needs 60000 bytes, which fit, and zoom 4
  // needs 80000, which do not. Another depth would move the limit.
  ASSERT_EQ(vs.window.video_bpp, 32);
  // Six presses are more than the zoom can take, so some of them ask for a window that cannot be
  // had, and the loop has to survive each refusal.
  run_loop(std::vector<SDL_Event>(6, key_event(SDLK_UP)));
  EXPECT_EQ(vs.view.zoom, 3);
  ASSERT_NE(vs.window.screen, nullptr);
  EXPECT_EQ(vs.window.screen->w, 3 * kWide);
  EXPECT_EQ(vs.window.screen->pitch, 3 * kWide * 4);
  EXPECT_EQ(vs.view.display_rect.w, 3 * kWide);
  // Fields alone do not show a usable window, so a frame is drawn through the overlay that remains
  // after the refused steps.
  vs.session.slot_plane[kMainSlot][0].data[0] = kMark;
  show_frame(vs);
  EXPECT_EQ(overlay_y(), kMark);
}

TEST_F(EventLoop, SWritesTheShownSlotToTheSaveOutput) {
  struct Case {
    int format;
    size_t frame_size;
  };
  // A 4:2:0 frame is luma plus half as much chroma; a 4:0:0 frame is luma alone, so nothing may be
  // written for chroma planes that it does not have.
  for (const Case& c : {Case{420, kWidth * kHeight * 3 / 2}, Case{400, kWidth * kHeight}}) {
    SCOPED_TRACE(c.format);
    close_sequence(vs);
    open_main(2, kWidth, kHeight, c.format);
    attach_save_output(-1);  // the reader saves nothing itself
    run_loop({key_event(SDLK_s), key_event(SDLK_s)});
    const std::vector<uint8_t> saved = saved_bytes();
    // Two presses append two whole frames; the second does not overwrite the first.
    ASSERT_EQ(saved.size(), 2 * c.frame_size);
    EXPECT_EQ(saved[0], kFrame1);
    // The last luma sample shows that the rows are written down to the end of the plane.
    EXPECT_EQ(saved[kWidth * kHeight - 1], kFrame1);
    EXPECT_EQ(saved[c.frame_size], kFrame1);
  }
  // The shown slot is saved, whatever slot the reader saves.
  alloc_slot(vs.session, 5);
  vs.session.slot_plane[5][0].data[0] = 55;
  run_loop({key_event(SDLK_6), key_event(SDLK_s)});
  // The last round of the loop was 4:0:0, so the output already holds two frames of kWidth *
  // kHeight bytes and the third begins right after them. Key 6 shows the slot with index 5, whose
  // first sample is 55.
  EXPECT_EQ(saved_bytes().at(2 * kWidth * kHeight), 55);
}

TEST_F(EventLoop, SWithoutASaveOutputDoesNothing) {
  run_loop({key_event(SDLK_s)});
  // The key opens no output of its own, and the loop goes on to the final q.
  EXPECT_EQ(vs.session.slot_file[kDifferenceSlot], nullptr);
  EXPECT_EQ(vs.run.quit_flag, 1);
}

// Shift with Ctrl picks slot 3, and Alt counts as no modifier and picks slot 0. Shift alone and
// Ctrl alone share slots 1 and 2.
TEST_F(EventLoop, EKeysRunTheExternSlotOfTheirModifiers) {
  const std::string log = dir.file("log");
  for (int slot = 0; slot < 4; ++slot) {
    if (slot == 2) continue;  // slot 2 has a script but no command: nothing runs
    // Each command appends its digit without a line break, so the log reads as the order in which
    // the slots ran.
    const std::string command = "printf " + std::to_string(slot) + " >>" + test::shell_quote(log);
    copy_text(vs.run.extern_cmd[slot], command.c_str());
  }
  for (int slot = 0; slot < 4; ++slot) {
    const std::string name = "e" + std::to_string(slot) + ".cfg";
    // Slot 2 gets its script too, so the absence of probe_e2 from the output shows that a slot
    // without a command does not run its script either.
    copy_text(vs.run.extern_cfg[slot],
              script(name, "probe_e" + std::to_string(slot) + "\n").c_str());
  }
  CapturedOutput captured;
  run_loop({key_event(SDLK_e, KMOD_RSHIFT | KMOD_LCTRL), key_event(SDLK_e, KMOD_LALT),
            key_event(SDLK_e, KMOD_RCTRL), key_event(SDLK_e, KMOD_LSHIFT)});
  // Four keys but three digits: the one that picks slot 2 adds nothing.
  EXPECT_EQ(test::read_text(log), "301");
  EXPECT_EQ(captured.out(),
            "Command probe_e3 is not existing\nCommand probe_e0 is not existing\n"
            "Command probe_e1 is not existing\n");
}

TEST_F(EventLoop, XRunsTheStartUpScriptAgain) {
  copy_text(vs.run.cfg_path, script("start.cfg", "probe_x\n").c_str());
  CapturedOutput captured;
  // Two presses, so the script also has to be read from its beginning the second time.
  run_loop({key_event(SDLK_x), key_event(SDLK_x)});
  EXPECT_EQ(captured.out(), "Command probe_x is not existing\nCommand probe_x is not existing\n");
}

TEST_F(EventLoop, CAndEscapeRunOneConsoleLine) {
  test::write_text(dir.file("input"), "probe_c\nprobe_escape\n");
  // Standard input comes from a file, so the typed lines are not echoed and the output holds just
  // the prompts and the messages. Each of the two keys takes one line, and the second finds its
  // line still unread.
  test::StdinFrom input(dir.file("input"));
  CapturedOutput captured;
  run_loop({key_event(SDLK_c), key_event(SDLK_ESCAPE)});
  EXPECT_EQ(captured.out(),
            "kelo>Command probe_c is not existing\nkelo>Command probe_escape is not existing\n");
}

TEST_F(EventLoop, UnboundKeysRunTheirMenuEntry) {
  // The word is 82 characters long. Were it split after 79, its rest would read as "key 98", which
  // is an entry for b, and the b pressed below would print probe_long_word.
  const std::string long_word = std::string(79, 'x') + "key";
  // The numbers are SDL key codes: 104 is h, 105 is i, 304 and 306 are the left Shift and Ctrl
  // keys. The text tries a remark line, an entry that goes on in the next line, a second entry for
  // h, which loses to the first, and a "key" in the middle of a line, which starts no entry: left
  // Ctrl runs probe_ctrl from the line below.
  write_menu(
      "' keys of this bench\n"
      "key 105 probe_i\n"
      "key 104\n"
      "  probe_h\n"
      "key 104 probe_h_again\n"
      "key 304 probe_shift key 306 probe_ctrl_on_the_same_line\n"
      "key 306 probe_ctrl\n" +
      long_word + " 98 probe_long_word\n");
  CapturedOutput captured;
  // h is pressed with Ctrl and still finds its entry, so modifiers play no part in the lookup. b
  // and F1 have no entry and print nothing.
  run_loop({key_event(SDLK_h, KMOD_LCTRL), key_event(SDLK_b), key_event(SDLK_LSHIFT, KMOD_LSHIFT),
            key_event(SDLK_LCTRL, KMOD_LCTRL), key_event(SDLK_i), key_event(SDLK_F1)});
  EXPECT_EQ(captured.out(),
            "Command probe_h is not existing\nCommand probe_shift is not existing\n"
            "Command probe_ctrl is not existing\nCommand probe_i is not existing\n");
}

// The count includes the "." and ".." entries and the descriptor of the listing itself. That
// surplus is the same in each call, so only the difference between two counts means something.
int open_descriptors() {
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  while (readdir(fds) != nullptr) ++count;
  closedir(fds);
  return count;
}

TEST_F(EventLoop, TheMenuFileIsClosedAfterEveryLookup) {
  write_menu("key 104 probe_h\n");
  CapturedOutput captured;
  // Taken after the capture has begun, so that whatever the capture holds open is in both counts.
  const int before = open_descriptors();
  // h finds its entry, b and t do not: the file has to be closed on both ways out of the lookup.
  run_loop({key_event(SDLK_h), key_event(SDLK_b), key_event(SDLK_h), key_event(SDLK_t)});
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(captured.out(), "Command probe_h is not existing\nCommand probe_h is not existing\n");
}

// A menu file that is a device (here /dev/zero, which read one endless word) is not read: the
// key does nothing but say why, and the loop goes on. The alarm fails a test that would hang.
TEST_F(EventLoop, AMenuFileThatIsADeviceIsNotRead) {
  // Called for its folders; the empty file it writes is then replaced by the link.
  write_menu("");
  const std::string menu = config_home + "/kelo/kelo.mnu";
  ASSERT_EQ(std::remove(menu.c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", menu.c_str()), 0);
  CapturedOutput captured;
  alarm(20);
  run_loop({key_event(SDLK_h), key_event(SDLK_RIGHT)});
  // Cancels the alarm, which would otherwise end the test program during a later test.
  alarm(0);
  // Exactly one message, from h: Right has a meaning of its own and does not lead to the menu
  // file.
  EXPECT_EQ(captured.err(), "Menu file " + menu + " not read: it is not a regular file or pipe\n");
  EXPECT_EQ(vs.session.frame_no, 2);  // the key after it still steps
}

TEST_F(EventLoop, WithoutAMenuFileUnboundKeysDoNothing) {
  CapturedOutput captured;
  run_loop({key_event(SDLK_h), key_event(SDLK_RETURN), key_event(SDLK_KP5)});
  EXPECT_EQ(captured.out(), "");
  EXPECT_EQ(vs.session.frame_no, 1);
}

// p takes a snapshot under the default name, unless the menu file has an entry for it: a menu
// written before p had a meaning keeps it.
TEST_F(EventLoop, PWritesASnapshotUnlessTheMenuFileHasAnEntryForIt) {
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  // The default snapshot name is relative, so the test moves into its temporary directory to have
  // the picture written there.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // Taken before the loop steps on, as the name depends on the frame shown.
  const std::string shot = default_snapshot_name(vs);
  CapturedOutput captured;
  run_loop({key_event(SDLK_p)});
  write_menu("key 112 probe_p\n");
  // The Right moves to frame 2, so a second snapshot would get a new name and could not be
  // mistaken for the first.
  run_loop({key_event(SDLK_RIGHT), key_event(SDLK_p)});
  // Goes back before the ASSERT lines below, which could leave the test while the process still
  // stands in a directory about to be removed.
  EXPECT_EQ(chdir(here), 0);
  EXPECT_EQ(captured.out(), "Snapshot of frame 1 written to " + shot + " (" +
                                std::to_string(vs.session.plane_width[0]) + "x" +
                                std::to_string(vs.session.plane_height[0]) +
                                ", BT.601 limited range)\nCommand probe_p is not existing\n");
  const std::vector<uint8_t> png = test::read_file(dir.file(shot));
  ASSERT_GT(png.size(), 8u);
  // A PNG file starts with an eight-byte signature whose second to fourth bytes are the letters
  // PNG.
  EXPECT_EQ(png[1], 'P');
  EXPECT_FALSE(test::read_file(dir.file(default_snapshot_name(vs))).size() > 0)
      << "the menu entry ran instead of the snapshot";
}

TEST_F(EventLoop, F10EditsTheMenuFileThenRunsIt) {
  // A config folder whose name would run a command if the path went to the shell unquoted.
  const std::string awkward = dir.file("it's $(touch pwned) dir");
  // Only the outer folder is made here. The editor can write its file only if F10 has created the
  // kelo folder inside it.
  ASSERT_EQ(mkdir(awkward.c_str(), 0700), 0);
  setenv("XDG_CONFIG_HOME", awkward.c_str(), 1);
  // The editor records the file it was given and writes a menu into it.
  const std::string editor = script("editor.sh",
                                    "printf '%s' \"$1\" > \"$(dirname \"$0\")/edited\"\n"
                                    "printf 'probe_f10\\n' > \"$1\"\n");
  // VISUAL is a shell command line, not a bare file name: the script is run by sh, so it needs no
  // execute permission, and its own path is quoted.
  setenv("VISUAL", ("sh " + test::shell_quote(editor)).c_str(), 1);
  CapturedOutput captured;
  run_loop({key_event(SDLK_F10, KMOD_LCTRL)});
  // The editor's first argument is the whole path, with its quote, spaces and dollar sign
  // unchanged.
  EXPECT_EQ(test::read_text(dir.file("edited")), awkward + "/kelo/kelo.mnu");
  // The message can only come from the text that the editor wrote, so the menu is read after the
  // editor has ended.
  EXPECT_EQ(captured.out(), "Command probe_f10 is not existing\n");
  EXPECT_FALSE(std::ifstream(dir.file("pwned")).good());
  unsetenv("VISUAL");
}

// An XDG_CONFIG_HOME that is unset, empty or relative counts as not given, and the path then falls
// back to .config in the home folder.
TEST(MenuFile, PathFollowsTheConfigFolder) {
  struct Case {
    const char* config_home;  // nullptr: unset
    std::string path;
  };
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  // Built before the loop, because changing the environment may invalidate the pointer that getenv
  // returned.
  const std::string in_home = std::string(home) + "/.config/kelo/kelo.mnu";
  for (const Case& c : {Case{"/srv/conf", "/srv/conf/kelo/kelo.mnu"}, Case{nullptr, in_home},
                        Case{"", in_home}, Case{"relative/conf", in_home}}) {
    if (c.config_home != nullptr)
      setenv("XDG_CONFIG_HOME", c.config_home, 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(menu_file_path(), c.path);
  }
}

// An empty VISUAL counts as unset, so EDITOR is used. The editor's text goes in as it stands, so
// "nano -w" keeps its option, while the path is quoted as one word.
TEST(MenuFile, EditorIsVisualThenEditorThenVi) {
  struct Case {
    const char* visual;
    const char* editor;
    std::string command;
  };
  for (const Case& c :
       {Case{"nano -w", "ed", "nano -w '/a b/kelo.mnu'"}, Case{"", "ed", "ed '/a b/kelo.mnu'"},
        Case{nullptr, nullptr, "vi '/a b/kelo.mnu'"}}) {
    if (c.visual != nullptr)
      setenv("VISUAL", c.visual, 1);
    else
      unsetenv("VISUAL");
    if (c.editor != nullptr)
      setenv("EDITOR", c.editor, 1);
    else
      unsetenv("EDITOR");
    EXPECT_EQ(menu_editor_command("/a b/kelo.mnu"), c.command);
  }
}

// A real shell takes the command apart. printf repeats its format for each argument, so a path
// split at a space would come back as several bracketed pieces instead of one.
TEST(MenuFile, ThePathReachesTheEditorAsOneWordWhateverItHolds) {
  setenv("VISUAL", "printf '[%s]'", 1);
  const std::string path = "/it's a \"dir\" $(x) `y` \\/kelo.mnu";
  std::FILE* shell = popen(menu_editor_command(path).c_str(), "r");
  ASSERT_NE(shell, nullptr);
  char output[256] = {};
  // One byte less than the buffer is read; the length returned, not a terminating zero, marks the
  // end of the text.
  const size_t length = std::fread(output, 1, sizeof output - 1, shell);
  pclose(shell);
  EXPECT_EQ(std::string(output, length), "[" + path + "]");
  unsetenv("VISUAL");
}

}  // namespace

// The same fixture under a second suite name, for tests in which console lines and menu entries
// run real commands and change the state.
class EventLoopCommands : public EventLoop {};

TEST_F(EventLoopCommands, AConsoleLineThatClosesTheSequenceLeadsToThePrompt) {
  // The first open fails and leaves no sequence, so the loop must ask again by itself and take the
  // second line, which opens one.
  test::write_text(dir.file("input"),
                   "open " + dir.file("missing.yuv") + "\nopen " + main_path + " 64x32\n");
  test::StdinFrom input(dir.file("input"));
  CapturedOutput captured;
  run_loop({key_event(SDLK_c), key_event(SDLK_RIGHT)});
  EXPECT_EQ(captured.err(),
            "Error opening " + dir.file("missing.yuv") + "\nNo such file or directory\n");
  // Two prompts in a row with one c pressed: the second is the loop's own.
  EXPECT_EQ(captured.out(), "kelo>kelo>Open " + main_path + " file as YUV:420 64x32 frames 5\n");
  EXPECT_TRUE(sequence_is_open(vs.session));
  EXPECT_EQ(vs.session.frame_no, 2);  // the Right after the prompt acted on the new sequence
}

TEST_F(EventLoopCommands, EndOfInputAtThatPromptEndsTheLoop) {
  test::write_text(dir.file("input"), "open " + dir.file("missing.yuv") + "\n");
  test::StdinFrom input(dir.file("input"));
  CapturedOutput captured;
  // Pushed without the final q, so a quit flag of 1 can only come from the end of the input.
  test::push_events({key_event(SDLK_c), key_event(SDLK_RIGHT)});
  event_loop(vs);
  EXPECT_EQ(vs.run.quit_flag, 1);
  EXPECT_FALSE(sequence_is_open(vs.session));
  EXPECT_EQ(test::drain_events(), 1);  // the loop ended before Right
}

TEST_F(EventLoopCommands, AMenuEntryRunsUpToTheNextEntry) {
  write_menu(
      "grid 4x4 ;\n"
      "key 104 zero ; grid 8x8 ;\n"
      "key 105 grid 2x2\n");
  // The command true leaves the file as it is and ends at once, so F10 goes straight on to running
  // the menu.
  setenv("VISUAL", "true", 1);
  // A count other than zero, so that the "zero" command in h's entry leaves a visible effect.
  vs.comparison.metric_count = 5;
  run_loop({key_event(SDLK_F10)});
  EXPECT_EQ(vs.view.grid_w, 4);  // F10 runs what stands before the first entry
  run_loop({key_event(SDLK_h)});
  EXPECT_EQ(vs.comparison.metric_count, 0);
  // Had the entry run on into the one for 105, the grid would be 2 wide.
  EXPECT_EQ(vs.view.grid_w, 8);  // and the entry stops at the next "key"
  write_menu("key 104 grid 6x6\n");
  run_loop({key_event(SDLK_F10)});
  // The 8 is left from the run before; running the entry for h would have made it 6.
  EXPECT_EQ(vs.view.grid_w, 8);  // a file that begins with an entry runs nothing on F10
  unsetenv("VISUAL");
}

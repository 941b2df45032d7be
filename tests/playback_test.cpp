// Movement through the sequences, timed playback and stepping without display, on real files
// with SDL's dummy video driver.
#include "control/playback.h"

#include <gtest/gtest.h>

#include <functional>

#include "control/event_loop.h"
#include "test_support.h"
#include "viewer_events.h"

namespace {

using test::CapturedOutput;
using test::key_event;
using test::typed_event;

using Move = std::function<void(ViewerState&)>;
const Move kRight = step_forward;
const Move kLeft = step_back;
const Move kHome = go_to_start;
const Move kReload = reload_frame;
const Move kInsert = [](ViewerState& vs) { shift_shown_slot(vs, true); };
const Move kDelete = [](ViewerState& vs) { shift_shown_slot(vs, false); };
Move go(int n) {
  return [n](ViewerState& vs) { go_to_frame(vs, n); };
}

class Movement : public test::SequenceFixture {
 protected:
  // Opens five pictures (and a compare file of five), steps to start_frame, then counts the
  // frames read from there on through the save output.
  void prepare(bool compare, int start_frame, int shown_slot) {
    open_main(5);
    if (compare) {
      attach_compare(5);
      reload_frame(vs);
    }
    while (vs.session.frame_no < start_frame) step_forward(vs);
    attach_save_output(0);
    vs.view.shown_slot = shown_slot;
  }
};

TEST_F(Movement, EachMovementReadsThePictureItNames) {
  struct Case {
    const char* what;
    bool compare;
    int start_frame, shown_slot;
    std::vector<Move> moves;
    int frame_no, main_picture, compare_picture, reads;
    int shift_main, shift_compare;
  };
  const Case cases[] = {
      {"Right", false, 1, 0, {kRight}, 2, 1, -1, 1, 0, 0},
      {"Right at the last frame", false, 5, 0, {kRight}, 5, 4, -1, 0, 0, 0},
      {"Left", false, 3, 0, {kLeft}, 2, 1, -1, 1, 0, 0},
      {"Left at frame 1", false, 1, 0, {kLeft}, 1, 0, -1, 0, 0, 0},
      {"Left with a compare file", true, 4, 0, {kLeft, kLeft}, 2, 1, 1, 2, 0, 0},
      {"Home", true, 4, 0, {kHome}, 1, 0, 0, 1, 0, 0},
      {"Home at frame 1", false, 1, 0, {kHome}, 1, 0, -1, 0, 0, 0},
      {"go", true, 1, 0, {go(4)}, 4, 3, 3, 1, 0, 0},
      {"go past the end", false, 2, 0, {go(9)}, 8, 1, -1, 0, 0, 0},
      {"go 0", false, 3, 0, {go(0)}, 1, 0, -1, 1, 0, 0},
      {"go to a negative frame", false, 3, 0, {go(-7)}, 1, 0, -1, 1, 0, 0},
      {"reload", true, 3, 0, {kReload}, 3, 2, 2, 1, 0, 0},
      {"Delete at frame 1", false, 1, 0, {kDelete}, 1, 0, -1, 1, -2, 0},
      {"Insert without a compare file", false, 1, 0, {kInsert}, 1, 1, -1, 1, -1, 0},
      {"Insert, then Right", false, 1, 0, {kInsert, kRight}, 2, 2, -1, 2, -1, 0},
      {"Insert twice on the main sequence", true, 2, 0, {kInsert, kInsert}, 2, 3, 1, 2, -1, 0},
      {"Delete on the compare sequence", true, 3, 1, {kDelete}, 3, 2, 1, 1, 0, -2},
      {"a lag kept over Left", true, 3, 1, {kDelete, kLeft}, 2, 1, 0, 2, 0, -2},
      {"Home after Insert", true, 3, 0, {kInsert, kHome}, 1, 0, 0, 2, -1, 0},
      {"a shift with slot 3 shown", true, 2, 2, {kInsert, kDelete}, 2, 1, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prepare(c.compare, c.start_frame, c.shown_slot);
    for (const Move& move : c.moves) move(vs);
    EXPECT_EQ(vs.session.frame_no, c.frame_no);
    EXPECT_EQ(main_picture(), c.main_picture);
    EXPECT_EQ(compare_picture(), c.compare_picture);
    EXPECT_EQ(saved_frames(), c.reads);
    EXPECT_EQ(vs.session.shift_count[0], c.shift_main);
    EXPECT_EQ(vs.session.shift_count[1], c.shift_compare);
    close_sequence(vs);
    vs.session.shift_count[0] = vs.session.shift_count[1] = 0;
  }
}

TEST_F(Movement, TheShownPictureFollowsTheMove) {
  prepare(false, 3, 0);
  step_back(vs);
  EXPECT_EQ(overlay_y(), test::kMainBase + 1);
  go_to_start(vs);
  EXPECT_EQ(overlay_y(), test::kMainBase);
}

TEST_F(Movement, NothingMovesBeforeTheFirstPicture) {
  // An empty sequence leaves frame_no at 0: there is no picture on screen to go back from,
  // reload or shift against.
  open_main(0);
  ASSERT_EQ(vs.session.frame_no, 0);
  for (const Move& move : {kLeft, kHome, kReload, kInsert, kDelete, go(1)}) {
    move(vs);
    EXPECT_EQ(vs.session.frame_no, 0);
    EXPECT_EQ(main_position(), 0);
    EXPECT_EQ(vs.session.shift_count[0], 0);
  }
}

TEST_F(Movement, WithoutASequenceNothingReadsOrPlays) {
  // Commands can ask for these before any sequence is open; the reader has nothing to read
  // then and would never report an end.
  for (const Move& move : {kLeft, kHome, kReload, kInsert, go(3)}) move(vs);
  play(vs, 0, 0);
  EXPECT_TRUE(run_steps(vs, -1, nullptr));
  EXPECT_EQ(vs.session.frame_no, 0);
}

TEST(PlaybackStop, TestsTheRulesInOrder) {
  struct Case {
    int32_t stop_rule, last_frame, frame_no;
    int32_t first_diff[3];
    double metric_y;
    bool stops;
  };
  const Case cases[] = {
      {0, 0, 7, {3, 3, 3}, 99.0, false},  // rule 0: no metric test, no last frame
      {-1, 0, 7, {0, 0, 0}, 99.0, false},
      {-1, 0, 7, {0, 0, 5}, 0.0, true},
      {0, 0, 7, {0, 0, 5}, 0.0, false},  // a difference stops only rule -1
      {40, 0, 7, {0, 0, 0}, 39.999, false},
      {40, 0, 7, {0, 0, 0}, 40.0, true},
      {40, 0, 7, {9, 0, 0}, 0.0, false},
      {-30, 0, 7, {0, 0, 0}, 30.0, true},
      {-30, 0, 7, {0, 0, 0}, 30.001, false},
      {-2, 0, 7, {0, 0, 0}, -5.0, true},
      {INT32_MIN, 0, 7, {0, 0, 0}, 2147483648.0, true},  // minus the rule is not an int
      {0, 8, 7, {0, 0, 0}, 0.0, false},
      {0, 7, 7, {0, 0, 0}, 0.0, true},
      {0, 3, 7, {0, 0, 0}, 0.0, true},
      {40, 7, 7, {0, 0, 0}, 0.0, true},  // the last frame holds whatever the rule
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "rule " << c.stop_rule << " last " << c.last_frame << " metric " << c.metric_y);
    EXPECT_EQ(playback_stop_holds(c.stop_rule, c.last_frame, c.frame_no, c.first_diff, c.metric_y),
              c.stops);
  }
}

class Playback : public test::SequenceFixture {
 protected:
  void SetUp() override {
    SequenceFixture::SetUp();
    open_main(5);
    attach_save_output(0);
    vs.session.frame_period_ms = 1;
  }
};

TEST_F(Playback, PlaysToTheEndDroppingOtherEventsThenPollsOnce) {
  // A mouse motion and a window close are taken and lost, one per frame.
  test::push_events({typed_event(SDL_MOUSEMOTION), typed_event(SDL_QUIT)});
  play(vs, 0, 0);
  EXPECT_EQ(vs.session.frame_no, 5);
  EXPECT_EQ(saved_frames(), 4);
  EXPECT_EQ(overlay_y(), test::kMainBase + 4);
  EXPECT_EQ(window_caption(), "frame 5 " + main_path + " zoom=2");
  EXPECT_EQ(test::drain_events(), 0);
}

TEST_F(Playback, AtTheEndShowsNothingAndPollsOnce) {
  go_to_frame(vs, 5);
  const int reads = saved_frames();
  test::push_events({typed_event(SDL_MOUSEMOTION), typed_event(SDL_MOUSEMOTION)});
  play(vs, 0, 0);
  EXPECT_EQ(vs.session.frame_no, 5);
  EXPECT_EQ(saved_frames(), reads);
  EXPECT_EQ(test::drain_events(), 1);
}

TEST_F(Playback, AKeyStopsAfterTheCurrentFrame) {
  test::push_events({typed_event(SDL_MOUSEMOTION), key_event(SDLK_b), key_event(SDLK_c)});
  play(vs, 0, 0);
  EXPECT_EQ(vs.session.frame_no, 3);
  EXPECT_EQ(overlay_y(), test::kMainBase + 2);
  EXPECT_EQ(window_caption(), "frame 2 " + main_path + " zoom=2");  // written before the read
  EXPECT_EQ(test::drain_events(), 1);
}

TEST_F(Playback, StopsAtTheLastFrame) {
  struct Case {
    int start, last_frame, end;
  };
  for (const Case& c :
       {Case{1, 2, 2}, Case{1, 4, 4}, Case{3, 3, 4}, Case{3, 1, 4}, Case{1, 0, 5}}) {
    SCOPED_TRACE(testing::Message() << "from " << c.start << " up to " << c.last_frame);
    go_to_frame(vs, c.start);
    test::push_events({typed_event(SDL_MOUSEMOTION)});
    play(vs, 0, c.last_frame);
    EXPECT_EQ(vs.session.frame_no, c.end);
    EXPECT_EQ(main_picture(), c.end - 1);
    // A stop by rule takes no event: after a single frame the motion is still waiting.
    EXPECT_EQ(test::drain_events(), c.end - c.start == 1 ? 1 : 0);
  }
}

TEST_F(Playback, EachFrameTakesAtLeastThePeriod) {
  close_sequence(vs);
  open_main(21);
  vs.session.frame_period_ms = 5;
  const Uint32 start = SDL_GetTicks();
  play(vs, 0, 0);
  EXPECT_EQ(vs.session.frame_no, 21);
  EXPECT_GE(SDL_GetTicks() - start, 20u * 5u);
}

// With rate 0.1 a q was honoured after 19 s: the wait ends as soon as a key press or a window
// close waits in the queue, and the event is then taken at the usual point (one per frame).
TEST_F(Playback, AWaitingKeyOrCloseEndsTheWaitButMouseMotionDoesNot) {
  vs.session.frame_period_ms = 10000;
  struct Case {
    std::vector<SDL_Event> waiting;
    int end;  // a key ends playback after its frame; a close is taken and dropped
  };
  const Case cases[] = {{{key_event(SDLK_b)}, 2}, {{typed_event(SDL_QUIT), key_event(SDLK_b)}, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    go_to_frame(vs, 1);
    test::push_events(c.waiting);
    const Uint32 start = SDL_GetTicks();
    play(vs, 0, 0);
    EXPECT_LT(SDL_GetTicks() - start, 5000u) << "not a whole period of 10 s";
    EXPECT_EQ(vs.session.frame_no, c.end);
    EXPECT_EQ(test::drain_events(), 0);
  }
  vs.session.frame_period_ms = 200;
  go_to_frame(vs, 1);
  test::push_events({typed_event(SDL_MOUSEMOTION), typed_event(SDL_MOUSEMOTION)});
  const Uint32 start = SDL_GetTicks();
  play(vs, 0, 3);
  EXPECT_GE(SDL_GetTicks() - start, 200u) << "the first frame waits its whole period";
  EXPECT_EQ(vs.session.frame_no, 3);
}

TEST_F(Playback, QEndsTheProgramWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        test::push_events({key_event(SDLK_q, KMOD_LCTRL)});
        play(vs, 0, 0);
      },
      testing::ExitedWithCode(1), "");
}

TEST_F(Movement, StepsHeaderFollowsTheMessage) {
  open_main(5);
  attach_save_output(0);
  struct Case {
    const char* message;
    std::string header;
  };
  for (const Case& c : {Case{nullptr, ""}, Case{"n", "steps file " + main_path + " "},
                        Case{"N", "steps file " + main_path + "N\n"},
                        Case{" two words", "steps file " + main_path + " two words\n"}}) {
    CapturedOutput captured;
    EXPECT_TRUE(run_steps(vs, 0, c.message));
    EXPECT_EQ(captured.err(), c.header);
    EXPECT_EQ(captured.out(), "");
  }
  EXPECT_EQ(saved_frames(), 0);  // a count of 0 reads nothing
  EXPECT_EQ(vs.session.frame_no, 1);
}

TEST_F(Movement, StepsReadWithoutShowing) {
  open_main(5);
  attach_save_output(0);
  SDL_WM_SetCaption("before", nullptr);
  EXPECT_TRUE(run_steps(vs, 2, nullptr));
  EXPECT_EQ(vs.session.frame_no, 3);
  EXPECT_EQ(saved_frames(), 2);
  EXPECT_EQ(overlay_y(), test::kMainBase);  // the window still shows frame 1
  EXPECT_EQ(window_caption(), "before");
  EXPECT_TRUE(run_steps(vs, -1, nullptr));  // no limit: on to the end
  EXPECT_EQ(vs.session.frame_no, 5);
  EXPECT_EQ(saved_frames(), 4);
}

TEST_F(Movement, TheSKeyEndsSteppingAndOtherEventsAreDropped) {
  open_main(5);
  test::push_events(
      {key_event(SDLK_b), typed_event(SDL_QUIT), key_event(SDLK_s), key_event(SDLK_c)});
  EXPECT_FALSE(run_steps(vs, -1, nullptr));
  EXPECT_EQ(vs.session.frame_no, 4);
  EXPECT_EQ(test::drain_events(), 1);
}

}  // namespace

namespace {

// Compare pictures that equal the main ones (Y = 60 + k) but in picture 2, off by 1 in every Y
// sample (MSE 1, PSNR 48.1), and picture 3, off by 64 (MSE 4096, PSNR 12.0).
class PlaybackAgainstACompareFile : public test::SequenceFixture {
 protected:
  void SetUp() override {
    SequenceFixture::SetUp();
    open_main(6);
    std::vector<uint8_t> compare = test::numbered_sequence(kWidth, kHeight, 6, test::kMainBase);
    const size_t frame = size_t(kWidth) * kHeight * 3 / 2;
    for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) {
      compare[2 * frame + i] += 1;
      compare[3 * frame + i] += 64;
    }
    test::write_file(dir.file("cmp.yuv"), compare);
    copy_text(vs.session.slot_name[kCompareSlot], dir.file("cmp.yuv").c_str());
    test::open_source(vs, kCompareSlot, vs.session.slot_name[kCompareSlot]);
    ASSERT_EQ(alloc_slot(vs.session, kCompareSlot), 0);
    ASSERT_EQ(alloc_slot(vs.session, kDifferenceSlot), 0);
    reload_frame(vs);
    vs.session.frame_period_ms = 1;
  }
};

// Needs the comparison stage (first differences and metric values): enabled once it is on main.
TEST_F(PlaybackAgainstACompareFile, StopsByTheRuleOnTheFrameJustShown) {
  struct Case {
    int metric_type, stop_rule, end;
  };
  for (const Case& c : {Case{0, -1, 3}, Case{2, 40, 4}, Case{2, 1, 3}, Case{1, -30, 4},
                        Case{1, -50, 3}, Case{0, 0, 6}}) {
    SCOPED_TRACE(testing::Message() << "metric " << c.metric_type << " rule " << c.stop_rule);
    go_to_frame(vs, 1);
    for (int32_t& frame : vs.comparison.first_diff_frame) frame = 0;
    vs.comparison.metric_type = c.metric_type;
    CapturedOutput quiet;
    play(vs, c.stop_rule, 0);
    EXPECT_EQ(vs.session.frame_no, c.end);
    EXPECT_EQ(overlay_y(), test::kMainBase + c.end - 1);
  }
}

// Needs the comparison stage: enabled once it is on main.
TEST_F(PlaybackAgainstACompareFile, ARecordedDifferenceStopsAfterOneFrameUntilCleared) {
  CapturedOutput quiet;
  play(vs, -1, 0);
  ASSERT_EQ(vs.session.frame_no, 3);
  play(vs, -1, 0);
  EXPECT_EQ(vs.session.frame_no, 4);  // the difference of frame 3 is still on record
  // Ctrl-Space clears the record first: from frame 1 it plays on to the difference of frame 3
  // (the motion is the event playback takes after frame 2).
  go_to_frame(vs, 1);
  test::push_events(
      {key_event(SDLK_SPACE, KMOD_LCTRL), typed_event(SDL_MOUSEMOTION), key_event(SDLK_q)});
  event_loop(vs);
  EXPECT_EQ(vs.session.frame_no, 3);
}

}  // namespace

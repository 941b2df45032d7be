// The command language in-process: the reader rules, the argument formats, the commands'
// effects on the state, the limits of the text buffers and cfg nesting, on real script files.
#include "control/interpreter.h"

#include <gtest/gtest.h>

#include <string>

#include "model/geometry.h"
#include "test_support.h"

namespace {

using test::CapturedOutput;

// Feeds short command scripts to run_script and checks the viewer state, the captured output and
// the text left unread in the stream, since that last part shows where the reader stopped. The
// fixture writes two small sequences, open_main opens the first, and run puts a script into a
// file, runs it and returns an Outcome. The viewer state vs lives through a whole test, so a later
// script sees what an earlier one left behind. Tests near the end cover nested scripts and
// commands given before a sequence is open.
constexpr int kWidth = 128, kHeight = 32, kPictures = 3;

// The sum stays inside a byte for these sizes, so the cast does not wrap: even plane 2 with
// picture 3 at the far corner of a 64x16 chroma plane gives 100 + 30 + 63 + 15 = 208.
uint8_t main_sample(int plane, int x, int y, int picture) {
  return uint8_t(plane * 50 + picture * 10 + x + y);
}
// One more than the main sample at the same place, so the two sequences differ by exactly 1 in
// each sample.
uint8_t compare_sample(int plane, int x, int y, int picture) {
  return uint8_t(main_sample(plane, x, y, picture) + 1);
}

struct Outcome {
  RunEnd end = RunEnd::finished;
  std::string out, err;
  std::string rest;  // what the run left unread in its stream
};

// GoogleTest builds a new fixture for each test, so both files are written afresh and no state
// passes between tests. The constructor opens neither file; a test that needs pictures calls
// open_main first.
class Interpreter : public test::ViewerFixture {
 protected:
  Interpreter() {
    main_path = write_sequence("main.yuv", main_sample);
    compare_path = write_sequence("compare.yuv", compare_sample);
  }

  // Chroma is half the luma size in both directions, which makes a 4:2:0 frame of 128 * 32 * 3 / 2
  // = 6144 bytes and a file of 18432 bytes for the three pictures. Expected sizes and frame counts
  // below rest on these numbers.
  std::string write_sequence(const char* name, uint8_t (*sample)(int, int, int, int)) {
    test::write_file(dir.file(name), test::planar_sequence(kWidth, kHeight, kWidth / 2, kHeight / 2,
                                                           sample, kPictures));
    return dir.file(name);
  }

  // A failed ASSERT returns from this helper alone; the calling test records the failure but
  // carries on.
  void open_main() { ASSERT_EQ(open(main_path, kWidth, kHeight, 420), 0); }

  // One run over a script file holding the text.
  Outcome run(const std::string& text) {
    // Successive runs in a test overwrite the same file, which works because the previous stream
    // is closed before run returns.
    const std::string path = dir.file("script.cfg");
    test::write_text(path, text);
    std::FILE* script = std::fopen(path.c_str(), "r");
    // EXPECT, because ASSERT returns without a value and so cannot be used in a function that
    // returns an Outcome.
    EXPECT_NE(script, nullptr);
    Outcome outcome;
    {
      // The capture lasts for this block, so both texts are copied into the outcome before it is
      // destroyed.
      CapturedOutput captured;
      outcome.end = run_script(vs, script);
      outcome.out = captured.out();
      outcome.err = captured.err();
    }
    // Reading goes on from the position where run_script stopped. The int keeps EOF distinct from
    // a real character.
    for (int c; (c = std::fgetc(script)) != EOF;) outcome.rest += char(c);
    std::fclose(script);
    return outcome;
  }

  std::string main_path, compare_path;
};

TEST(KeywordMatching, TheKeywordMustBeAPrefixOfTheWord) {
  struct Case {
    const char* word;
    const char* keyword;
    bool matches;
  };
  // A long word can match a short keyword: "extern_ctrl_shift" matches "extern". A lookup by this
  // test alone must therefore try the longer keywords first. An empty word matches nothing, and
  // case counts.
  for (const Case& c :
       {Case{"zoom", "zoom", true}, Case{"zoomer", "zoom", true}, Case{"gox", "go", true},
        Case{"zoo", "zoom", false}, Case{"", "go", false}, Case{"ogo", "go", false},
        Case{"extern_ctrl_shift", "extern", true}, Case{"Zoom", "zoom", false}}) {
    EXPECT_EQ(keyword_matches(c.word, c.keyword), c.matches) << c.word << " / " << c.keyword;
  }
}

TEST(HasArgument, SkipsOnlySpacesAndStopsAtTheEndsOfACommand) {
  struct Case {
    const char* text;
    bool answer;
    const char* left;  // what stays in the stream
  };
  // The character that decides the answer stays in the stream: "   5 6" leaves "5 6", and " ;5"
  // leaves ";5" for the caller to see the separator. A tab is not skipped and counts as the start
  // of an argument, while the end of the stream counts as none.
  for (const Case& c : {Case{"   5 6", true, "5 6"}, Case{"x", true, "x"}, Case{"\t5", true, "\t5"},
                        Case{"  \n5", false, "\n5"}, Case{" ;5", false, ";5"},
                        Case{" !", false, "!"}, Case{"   ", false, ""}}) {
    test::TempDir dir;
    test::write_text(dir.file("s"), c.text);
    std::FILE* stream = std::fopen(dir.file("s").c_str(), "r");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(has_argument(stream), c.answer) << '"' << c.text << '"';
    std::string left;
    for (int ch; (ch = std::fgetc(stream)) != EOF;) left += char(ch);
    EXPECT_EQ(left, c.left) << '"' << c.text << '"';
    std::fclose(stream);
  }
}

// How words, comments, ";" chaining, "!" and the end of a run read a stream, and where the run
// leaves it.
TEST_F(Interpreter, ReaderRules) {
  open_main();
  // A column that holds the starting value (zoom 1, grid 16x16, caption 0, frame 1) says that the
  // command did not take effect. A null out leaves the output unchecked, as for "help", whose text
  // is not the subject here.
  struct Case {
    const char* script;
    int zoom, grid_w, grid_h, caption_type, frame_no;
    const char* out;
    const char* rest;
    RunEnd end;
  };
  const RunEnd fin = RunEnd::finished, eoi = RunEnd::end_of_input;
  // After a command the reader takes one more non-blank character, and anything but ";" or "!"
  // ends the run. So "zoom 3 x rest" consumes the x and leaves " rest". A word reaches to the next
  // blank: "zero;grid 8x8" is read as the word "zero;grid", which matches zero, then the 8 ends
  // the run and "x8" is left. Numbers may follow on a later line, as in "zoom", two newlines and
  // 3, but after a complete command a newline ends the run.
  const Case cases[] = {
      {"zoomer 3\n", 3, 16, 16, 0, 1, "", "", fin},
      {"gox 2\n", 1, 16, 16, 0, 2, "", "", fin},
      {"zoo 2\n", 1, 16, 16, 0, 1, "Command zoo is not existing\n", " 2\n", fin},
      {"' zoom 5 ; grid 4x4\nzoom 3 ; grid 8x4\n", 3, 8, 4, 0, 1, "", "", fin},
      {"zoom 3 ; ' the comment does not end the run\n grid 8x4\n", 3, 8, 4, 0, 1, "", "", fin},
      {"zoom 3 ; grid 8X4\n", 3, 8, 4, 0, 1, "", "", fin},  // the x of a size in either case
      {"zero;grid 8x8\n", 1, 16, 16, 0, 1, "", "x8\n", fin},
      {"zero ; grid 8x8\n", 1, 8, 8, 0, 1, "", "", fin},
      {"zoom 3\ngrid 8x8\n", 3, 16, 16, 0, 1, "", "grid 8x8\n", fin},
      {"zoom 3 ;\ngrid 8x8\n", 3, 8, 8, 0, 1, "", "", fin},
      {"zoom 3 'x\ngrid 8x8\n", 3, 16, 16, 0, 1, "", "x\ngrid 8x8\n", fin},
      {"zoom 3 x rest\n", 3, 16, 16, 0, 1, "", " rest\n", fin},
      {"zoom 2!; grid 8x8\n", 2, 8, 8, 0, 1, "", "", fin},
      {"zoom 2 ! ; grid 8x8\n", 2, 8, 8, 0, 1, "", "", fin},
      {"zoom\n\n   3 ; grid 8x8\n", 3, 8, 8, 0, 1, "", "", fin},
      {"grid 8x8 ; zoom x ; grid 4x4\n", 1, 8, 8, 0, 1, "", " ; grid 4x4\n", fin},
      {"grid 8 ; caption 2\n", 1, 16, 16, 2, 1, "", "", fin},
      {"key 104 zoom 3\nzoom 4\n", 1, 16, 16, 0, 1, "", "zoom 4\n", fin},
      {"caption 5 ; story 7 ; help ; caption 6\n", 1, 16, 16, 6, 1, nullptr, "", fin},
      {"grid 4x4 ;", 1, 4, 4, 0, 1, "", "", eoi},
      {"", 1, 16, 16, 0, 1, "", "", eoi},
      {"' nothing but a comment", 1, 16, 16, 0, 1, "", "", eoi},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // The state outlives a run, so the checked fields go back to their starting values before each
    // case. frame_no is set directly, without reading a frame.
    vs.view.zoom = 1, vs.view.grid_w = vs.view.grid_h = 16, vs.view.caption_type = 0,
    vs.session.frame_no = 1;
    const Outcome outcome = run(c.script);
    EXPECT_EQ(vs.view.zoom, c.zoom);
    EXPECT_EQ(vs.view.grid_w, c.grid_w);
    EXPECT_EQ(vs.view.grid_h, c.grid_h);
    EXPECT_EQ(vs.view.caption_type, c.caption_type);
    EXPECT_EQ(vs.session.frame_no, c.frame_no);
    if (c.out != nullptr) {
      EXPECT_EQ(outcome.out, c.out);
    }
    EXPECT_EQ(outcome.rest, c.rest);
    EXPECT_EQ(outcome.end, c.end);
  }
}

// The formats of the arguments and the fields they fill.
TEST_F(Interpreter, ArgumentsFillTheirFields) {
  struct Case {
    const char* script;
    void (*check)(const ViewerState& vs);
  };
  // These cases share one state with no reset between them, so their order matters: "metric 2 1 x
  // 5" expects the balance 3 and the window value 10 that the case before it stored.
  const Case cases[] = {
      {"params 0x10 010 3\n",
       [](const ViewerState& vs) {
         // The prefix chooses the base: 0x10 is hexadecimal 16 and 010 is octal 8.
         EXPECT_EQ(vs.filters.param_count, 3);
         EXPECT_EQ(vs.filters.params[0], 16);
         EXPECT_EQ(vs.filters.params[1], 8);
         EXPECT_EQ(vs.filters.params[2], 3);
       }},
      {"params 5 6 7 ; params 9 ! ; params\n",
       [](const ViewerState& vs) {  // an empty list keeps the old contents
         // The count is what says how many values are valid. The second command overwrites 5 with
         // 9 and leaves 6 in place, and the empty list then sets the count to 0 without touching
         // either.
         EXPECT_EQ(vs.filters.param_count, 0);
         EXPECT_EQ(vs.filters.params[0], 9);
         EXPECT_EQ(vs.filters.params[1], 6);
       }},
      {"fparams 1.5 -2e1 x\n",
       [](const ViewerState& vs) {
         // The x does not read as a number, so the list ends with two values.
         EXPECT_EQ(vs.filters.fparam_count, 2);
         EXPECT_FLOAT_EQ(vs.filters.fparams[0], 1.5f);
         EXPECT_FLOAT_EQ(vs.filters.fparams[1], -20.0f);
       }},
      {"extern_ctrl_shift run.cfg tool -x 3\n",
       [](const ViewerState& vs) {
         // The keyword's suffix picks the table entry: 0 for plain, 1 for ctrl, 2 for shift and 3
         // for both. The first word is the config file and the rest of the line is the command.
         EXPECT_STREQ(vs.run.extern_cfg[3], "run.cfg");
         EXPECT_STREQ(vs.run.extern_cmd[3], "tool -x 3");
       }},
      {"extern a.cfg one 1 ; extern_ctrl b.cfg two ; extern_shift c.cfg   three\n",
       [](const ViewerState& vs) {
         EXPECT_STREQ(vs.run.extern_cfg[0], "a.cfg");
         // The command text runs up to the ";", so the blank before it is kept, while the blanks
         // in front of the text are skipped, as "three" shows.
         EXPECT_STREQ(vs.run.extern_cmd[0], "one 1 ");
         EXPECT_STREQ(vs.run.extern_cfg[1], "b.cfg");
         EXPECT_STREQ(vs.run.extern_cmd[1], "two ");
         EXPECT_STREQ(vs.run.extern_cfg[2], "c.cfg");
         EXPECT_STREQ(vs.run.extern_cmd[2], "three");
       }},
      {"metric 6 1 3 10 20 30 40 ; metric 1 2\n",
       [](const ViewerState& vs) {
         // The second metric command gives two values, so it replaces the first two fields and the
         // other five keep what the first command stored.
         EXPECT_EQ(vs.comparison.metric_type, 1);
         EXPECT_EQ(vs.comparison.metric_print, 2);
         EXPECT_EQ(vs.comparison.metric_balance, 3);
         EXPECT_EQ(vs.comparison.metric_window[0], 10);
         EXPECT_EQ(vs.comparison.metric_window[3], 40);
       }},
      {"metric 2 1 x 5\n",
       [](const ViewerState& vs) {  // positional: nothing after the value that did not read
         // The x stops the reading after two values. The 5 behind it must not slide into the place
         // of the balance.
         EXPECT_EQ(vs.comparison.metric_type, 2);
         EXPECT_EQ(vs.comparison.metric_print, 1);
         EXPECT_EQ(vs.comparison.metric_balance, 3);
         EXPECT_EQ(vs.comparison.metric_window[0], 10);
       }},
      {"rate 30\n", [](const ViewerState& vs) { EXPECT_EQ(vs.session.frame_period_ms, 33); }},
      {"rate 29.97\n", [](const ViewerState& vs) { EXPECT_EQ(vs.session.frame_period_ms, 33); }},
      {"rate 50 ; rate 0\n",
       [](const ViewerState& vs) {
         // The period is 1000 / rate in whole milliseconds: 30 gives 33 and 50 gives 20. A rate of
         // 0 is stored, but the period stays at 20 because there is nothing to divide by.
         EXPECT_EQ(vs.session.frame_rate, 0.0f);
         EXPECT_EQ(vs.session.frame_period_ms, 20);
       }},
      {"rate 1e-30\n",
       [](const ViewerState& vs) { EXPECT_EQ(vs.session.frame_period_ms, INT32_MAX); }},
      {"interlace 1 2\n", [](const ViewerState& vs) { EXPECT_EQ(vs.session.interlace_mode, 18); }},
      {"shifts 2 5 -3 0x10\n",
       [](const ViewerState& vs) {
         // Rows count from 1 in a script and from 0 in the table, so "shifts 2" fills index 1. The
         // values take a sign or a hexadecimal prefix.
         EXPECT_EQ(vs.session.shift_count[1], 3);
         EXPECT_EQ(vs.session.shift_table[1][0], 5);
         EXPECT_EQ(vs.session.shift_table[1][1], -3);
         EXPECT_EQ(vs.session.shift_table[1][2], 16);
       }},
      {"shifts 1 4 ; shifts 1\n",
       [](const ViewerState& vs) { EXPECT_EQ(vs.session.shift_count[0], 0); }},
      {"mode 1 ; filter 2 ; caption 6 ; view 0 3\n",
       [](const ViewerState& vs) {
         EXPECT_EQ(vs.comparison.cmp_mode, 1);
         EXPECT_EQ(vs.filters.filter_type, 2);
         EXPECT_EQ(vs.view.caption_type, 6);
         // View with slot 0 selects no slot, yet its second number is still stored.
         EXPECT_EQ(vs.view.bitc, 3);
       }},
      {"save 3 ; save 11\n", [](const ViewerState& vs) { EXPECT_EQ(vs.session.save_slot, 2); }},
      {"save 0\n", [](const ViewerState& vs) { EXPECT_EQ(vs.session.save_slot, -1); }},
  };
  open_main();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    run(c.script);
    c.check(vs);
  }
}

TEST_F(Interpreter, ZeroClearsTheStatistics) {
  open_main();
  // The fields get non-zero values by hand, so the checks fail if zero does nothing. Entries other
  // than the first show that the arrays are cleared beyond their start.
  vs.comparison.first_diff_frame[1] = 4, vs.comparison.metric_sum[2] = 3.5,
  vs.comparison.metric_count = 9;
  run("zero\n");
  EXPECT_EQ(vs.comparison.first_diff_frame[1], 0);
  EXPECT_EQ(vs.comparison.metric_sum[2], 0.0);
  EXPECT_EQ(vs.comparison.metric_count, 0);
}

// Values the viewer cannot use are refused with a message; the field keeps its value and the
// run ends after what the command read.
TEST_F(Interpreter, RefusesValuesItCannotUse) {
  open_main();
  struct Case {
    const char* script;
    const char* out;
    const char* rest;
  };
  // What is left shows how far the command read before it refused. In "grid 0x8 ; caption 1" the
  // search for the optional third number eats the blank, so the rest starts at ";". In "grid 8x-1
  // 1 ; caption 1" that number is there, and the blank after it stays unread.
  const Case cases[] = {
      {"grid 0x8 ; caption 1\n", "Command grid needs cells of at least 1x1\n", "; caption 1\n"},
      {"grid 8x-1 1 ; caption 1\n", "Command grid needs cells of at least 1x1\n", " ; caption 1\n"},
      {"zoom 0 ; caption 1\n", "Command zoom needs a scale of 1 or more\n", " ; caption 1\n"},
      {"go 0 ; caption 1\n", "Command go needs a frame number of 1 or more\n", " ; caption 1\n"},
      {"go -3\n", "Command go needs a frame number of 1 or more\n", "\n"},
      {"new 11 ; caption 1\n", "Command new needs a slot number up to 10\n", " ; caption 1\n"},
      {"shifts 4 1 2 ; caption 1\n", "Command shifts needs a row from 1 to 3\n", "; caption 1\n"},
      {"shifts 0\n", "Command shifts needs a row from 1 to 3\n", "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const Outcome outcome = run(c.script);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.rest, c.rest);
    // No case resets the state, because each of them must leave all these fields as they were
    // after opening.
    EXPECT_EQ(vs.view.grid_w, 16);
    EXPECT_EQ(vs.view.grid_h, 16);
    EXPECT_EQ(vs.view.grid_on, 0);
    EXPECT_EQ(vs.view.zoom, 1);
    EXPECT_EQ(vs.session.frame_no, 1);
    EXPECT_EQ(vs.view.caption_type, 0);
    EXPECT_FALSE(slot_has_planes(vs.session, 9));
    // Index 3 is where a row 4 would land, so a count other than 0 here would mean that the
    // refused row was stored.
    EXPECT_EQ(vs.session.shift_count[3], 0);
  }
}

TEST_F(Interpreter, NewAndViewChooseSlots) {
  open_main();
  // "new 0" and "view 10" name the same slot, index 9. In view, by contrast, 0 stands for no slot.
  run("new 0 ; view 10\n");  // 0 names the tenth slot
  EXPECT_TRUE(slot_has_planes(vs.session, 9));
  EXPECT_EQ(vs.view.shown_slot, 9);
  run("view 0 ; view 5 1\n");  // no slot, and a slot without planes: the shown slot stays
  EXPECT_EQ(vs.view.shown_slot, 9);
  // The second number is taken even though slot 5 has no planes to show.
  EXPECT_EQ(vs.view.bitc, 1);
  run("view 1\n");
  EXPECT_EQ(vs.view.shown_slot, 0);
}

// The comparison writes slot 2 whenever slot 1 has planes: "new 2" must not make slot 1 alone.
TEST_F(Interpreter, NewCompareSlotAlsoMakesTheDifferenceSlot) {
  open_main();
  run("new 2\n");
  EXPECT_TRUE(slot_has_planes(vs.session, kCompareSlot));
  EXPECT_TRUE(slot_has_planes(vs.session, kDifferenceSlot));
}

TEST_F(Interpreter, CmpOpensTheCompareFileOrEndsTheRun) {
  open_main();
  const std::string save_path = dir.file("out.yuv");
  // The save output is held in the slot_file entry of the difference slot, although "save 1"
  // chooses slot 1. That is why cmp, which sets up the difference slot, closes the output opened
  // just before it.
  Outcome outcome = run("save 1 " + save_path + " ; cmp " + compare_path + " ; caption 2\n");
  EXPECT_NE(vs.session.slot_source[kCompareSlot], nullptr);
  EXPECT_TRUE(slot_has_planes(vs.session, kCompareSlot));
  EXPECT_TRUE(slot_has_planes(vs.session, kDifferenceSlot));
  EXPECT_EQ(vs.session.slot_file[kDifferenceSlot], nullptr) << "cmp closes the save output";
  EXPECT_EQ(vs.view.caption_type, 2);

  // Starts from a slot other than the main one, to check that a failed cmp brings the view back to
  // slot 0 when the compare and difference planes are gone.
  vs.view.shown_slot = 2;
  outcome = run("cmp nope.yuv ; caption 3\n");
  EXPECT_EQ(outcome.err, "Error opening nope.yuv\nNo such file or directory\n");
  EXPECT_EQ(outcome.rest, " ; caption 3\n");
  EXPECT_EQ(vs.view.shown_slot, 0);
  EXPECT_EQ(vs.session.slot_source[kCompareSlot], nullptr);
  EXPECT_FALSE(slot_has_planes(vs.session, kCompareSlot));
  EXPECT_FALSE(slot_has_planes(vs.session, kDifferenceSlot));
  // The name of the file that failed stays in the slot, although no source is open for it.
  EXPECT_STREQ(vs.session.slot_name[kCompareSlot], "nope.yuv");
}

TEST_F(Interpreter, OpenTakesNameSizeAndFormat) {
  open_main();
  const Outcome outcome = run("open " + compare_path + " 64x16 400 ; caption 4\n");
  // The count follows from the new geometry: the file has 18432 bytes and a 4:0:0 picture of 64x16
  // takes 1024, which gives 18 frames instead of 3.
  EXPECT_EQ(outcome.out, "Open " + compare_path + " file as YUV12:400 64x16 frames 18\n");
  EXPECT_STREQ(vs.session.slot_name[kMainSlot], compare_path.c_str());
  EXPECT_EQ(vs.session.plane_width[0], 64u);
  EXPECT_EQ(vs.session.format_code, 400);
  EXPECT_EQ(vs.session.frame_no, 1);
  EXPECT_EQ(vs.view.caption_type, 4);
}

TEST_F(Interpreter, AFailedOpeningEndsTheRun) {
  open_main();
  const Outcome outcome = run("open nope.yuv 64x16 ; caption 4\n");
  EXPECT_EQ(outcome.err, "Error opening nope.yuv\nNo such file or directory\n");
  EXPECT_EQ(outcome.rest, "; caption 4\n");
  // The old sequence is already closed when the new name fails to open, so nothing is left on
  // screen. A name refused for its length is turned down earlier and keeps the old sequence.
  EXPECT_FALSE(sequence_is_open(vs.session));
  EXPECT_EQ(vs.view.caption_type, 0);
}

// The _unclose openings keep every slot but the main one, the compare file and the save
// output among them; the plain ones close everything.
TEST_F(Interpreter, UncloseKeepsTheOtherSlots) {
  open_main();
  const std::string save_path = dir.file("out.yuv");
  // The order matters: cmp closes a save output, so save has to come after it for both to be there
  // when the reopening starts.
  run("cmp " + compare_path + " ; save 1 " + save_path + " ; filter 2 ; reopen_unclose 64x16\n");
  ASSERT_TRUE(sequence_is_open(vs.session));
  EXPECT_EQ(vs.session.plane_width[0], 64u);
  EXPECT_EQ(vs.filters.filter_type, 2) << "the filter is held off only during the opening";
  EXPECT_NE(vs.session.slot_source[kCompareSlot], nullptr);
  EXPECT_EQ(vs.session.slot_plane[kCompareSlot][0].width, 64u) << "kept slots fit the new geometry";
  ASSERT_NE(vs.session.slot_file[kDifferenceSlot], nullptr);
  // The reopening read the first frame of the new geometry into the save output.
  std::fflush(vs.session.slot_file[kDifferenceSlot]);
  // One frame, 64 * 16 * 3 / 2 = 1536 bytes: save writes nothing by itself, and the reopening
  // reads a single frame.
  EXPECT_EQ(test::read_file(save_path).size(), size_t(64 * 16 * 3 / 2));

  run("open_unclose " + main_path + " 128x32\n");
  EXPECT_NE(vs.session.slot_source[kCompareSlot], nullptr);
  // The plain form follows on the same state, so both the compare source and the save output are
  // there for it to close.
  run("reopen 128x32\n");
  ASSERT_TRUE(sequence_is_open(vs.session));
  EXPECT_EQ(vs.session.slot_source[kCompareSlot], nullptr);
  EXPECT_EQ(vs.session.slot_file[kDifferenceSlot], nullptr);
}

// Without a number "reopen" scans on to the next word and leaves the size as it was.
TEST_F(Interpreter, ReopenWithoutASizeKeepsIt) {
  open_main();
  const Outcome outcome = run("reopen\ncaption 3\n");
  EXPECT_TRUE(sequence_is_open(vs.session));
  EXPECT_EQ(vs.session.plane_width[0], uint32_t(kWidth));
  // The scan for a size passes the newline and stops at the c. The reader then takes that c as the
  // character after the command, which is no separator, so the run ends and "aption 3" is left.
  EXPECT_EQ(outcome.rest, "aption 3\n");
}

TEST_F(Interpreter, SaveWritesTheChosenSlotAfterEveryFrameRead) {
  open_main();
  const std::string save_path = dir.file("diff.yuv");
  // save comes after cmp, which would close it, and reopen_unclose keeps both while it reads one
  // frame. Slot 3 is index 2, so the picture written is the one in the difference slot.
  run("cmp " + compare_path + " ; save 3 " + save_path + " ; reopen_unclose\n");
  EXPECT_EQ(vs.session.save_slot, 2);
  ASSERT_NE(vs.session.slot_file[kDifferenceSlot], nullptr);
  // The output is still open and its bytes may sit in the stdio buffer; without the flush, reading
  // the file by name could find it short.
  std::fflush(vs.session.slot_file[kDifferenceSlot]);
  EXPECT_EQ(test::read_file(save_path).size(), size_t(frame_bytes(vs.session)));
}

TEST_F(Interpreter, ShellCommandsRunAndTheRunGoesOn) {
  open_main();
  const std::string marker = dir.file("marker");
  // The command text ends at the ";", so the shell does not see the caption command behind it. The
  // marker is quoted because it is a path inside a shell line.
  Outcome outcome = run("? echo ran >" + test::shell_quote(marker) + " ; caption 2\n");
  EXPECT_EQ(test::read_text(marker), "ran\n");
  EXPECT_EQ(vs.view.caption_type, 2);
  outcome = run("?\ncaption 3\n");  // nothing after the word: nothing is run
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.rest, "caption 3\n");
}

TEST_F(Interpreter, InfoOpensTheFileOrLeavesNone) {
  open_main();
  const std::string info_path = dir.file("notes.txt");
  test::write_text(info_path, "head\n*body\n");
  run("info " + info_path + "\n");
  EXPECT_NE(vs.session.info_file, nullptr);
  EXPECT_STREQ(vs.session.info_path, info_path.c_str());
  const Outcome outcome = run("info nope.txt\n");
  EXPECT_EQ(vs.session.info_file, nullptr);
  // A missing info file is no error for the user: nothing is printed, and the file pointer is
  // null.
  EXPECT_EQ(outcome.out + outcome.err, "");
  // Without a word the name keeps its value and that file is opened again.
  run("info " + info_path + "\n");
  run("info\n");
  EXPECT_NE(vs.session.info_file, nullptr);
  EXPECT_STREQ(vs.session.info_path, info_path.c_str());
}

// Text longer than its buffer is cut where cutting is harmless and refused where a cut name or
// command line would name something else; nothing runs past a buffer.
TEST_F(Interpreter, TextLongerThanItsBuffer) {
  open_main();
  // 300 characters exceed the 255 kept of a word, and with the "/" in front they make 301, over
  // the 299 allowed for names and command texts.
  const std::string long_word(300, 'w');
  Outcome outcome = run(long_word + " ; caption 1\n");
  EXPECT_EQ(outcome.out, "Command " + long_word.substr(0, 255) + " is not existing\n");
  // The whole word is consumed although 255 characters of it are kept, so its tail is not read as
  // a new command.
  EXPECT_EQ(outcome.rest, " ; caption 1\n");

  outcome = run("open /" + long_word + " ; caption 1\n");
  EXPECT_EQ(outcome.out, "Command open: text longer than 299 characters is refused\n");
  EXPECT_TRUE(sequence_is_open(vs.session)) << "the sequence on screen stays open";
  EXPECT_STREQ(vs.session.slot_name[kMainSlot], main_path.c_str());

  for (const char* command : {"cmp", "info", "save 1"}) {
    outcome = run(std::string(command) + " /" + long_word + "\n");
    // The message names the command without its number: the first four characters turn "save 1"
    // into "save" and leave "cmp" and "info" whole.
    EXPECT_EQ(outcome.out, "Command " + std::string(command).substr(0, 4) +
                               ": text longer than 299 characters is refused\n");
  }
  EXPECT_EQ(vs.session.slot_source[kCompareSlot], nullptr);
  EXPECT_EQ(vs.session.info_file, nullptr);
  EXPECT_EQ(vs.session.save_slot, 0);

  outcome = run("extern run.cfg " + long_word + "\n");
  EXPECT_EQ(outcome.out, "Command extern: text longer than 299 characters is refused\n");
  EXPECT_STREQ(vs.run.extern_cmd[0], "");

  const std::string marker = dir.file("marker");
  outcome =
      run("? touch " + test::shell_quote(marker) + " #" + std::string(1100, 'x') + "; caption 1\n");
  EXPECT_EQ(outcome.out, "Command ?: text longer than 1023 characters is refused\n");
  EXPECT_TRUE(test::read_file(marker).empty()) << "a cut command line is not run";
  // The text is consumed up to the ";" even though it is refused, so the rest starts at the
  // separator.
  EXPECT_EQ(outcome.rest, "; caption 1\n");
  EXPECT_EQ(vs.view.caption_type, 0);
}

TEST_F(Interpreter, ListsKeepWhatTheirTablesHold) {
  open_main();
  std::string values;
  // Each value equals its index, which makes the last kept entry easy to check. The 1001 values
  // are one more than a row of shifts holds.
  for (int i = 0; i < 1001; ++i) values += " " + std::to_string(i);
  Outcome outcome = run("params" + values + " ; caption 1\n");
  EXPECT_EQ(outcome.out, "Command params keeps at most 256 values: the rest is dropped\n");
  EXPECT_EQ(vs.filters.param_count, 256);
  EXPECT_EQ(vs.filters.params[255], 255);
  // Dropped values are still read, so they do not turn up as commands. The run ends after the
  // message, and the caption is not set.
  EXPECT_EQ(outcome.rest, "; caption 1\n");

  outcome = run("shifts 1" + values + "\n");
  EXPECT_EQ(outcome.out, "Command shifts keeps at most 1000 values: the rest is dropped\n");
  EXPECT_EQ(vs.session.shift_count[0], 1000);
  EXPECT_EQ(vs.session.shift_table[0][999], 999);
  // The value that does not fit must not spill into the next row.
  EXPECT_EQ(vs.session.shift_count[1], 0);
  EXPECT_EQ(vs.view.caption_type, 0);
}

TEST_F(Interpreter, CommandsDriveTheMovementOperations) {
  open_main();
  const std::string save_path = dir.file("out.yuv");
  run("save 1 " + save_path + " ; caption 1 !\n");  // "!" reads the frame on screen again
  std::fflush(vs.session.slot_file[kDifferenceSlot]);
  EXPECT_EQ(test::read_file(save_path).size(), size_t(frame_bytes(vs.session)));
  EXPECT_EQ(vs.session.frame_no, 1);

  // reload reads the current frame again, so the number stays at 3.
  run("go 3 ; reload ; caption 2\n");
  EXPECT_EQ(vs.session.frame_no, 3);
  EXPECT_EQ(vs.view.caption_type, 2);
  // From frame 1, "play 0 2" stops on frame 2, whereas "steps 2" below makes two moves and stops
  // on frame 3.
  run("go 1 ; play 0 2 ; caption 3\n");
  EXPECT_EQ(vs.session.frame_no, 2);
  EXPECT_EQ(vs.view.caption_type, 3);
  run("go 1 ; steps 2 ; caption 4\n");
  EXPECT_EQ(vs.session.frame_no, 3);
  EXPECT_EQ(vs.view.caption_type, 4);

  struct Case {
    std::string script, header;
  };
  const std::string long_label(100, 'x');
  // With 0 steps the header is all that goes to stderr. The label follows the path directly, runs
  // to the ";" or the end of the line, loses its trailing blanks and is cut to 79 characters. A
  // lone n gives a single blank without a newline.
  for (const Case& c : {Case{"steps 0 label\n", "label\n"}, Case{"steps 0 n\n", " "},
                        Case{"steps 0 n ; caption 1\n", " "},
                        Case{"steps 0 two words  ; caption 1\n", "two words\n"},
                        Case{"steps 0 " + long_label + "\n", long_label.substr(0, 79) + "\n"}}) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(run(c.script).err, "steps file " + main_path + c.header);
  }

  // The s key during steps ends the whole run.
  SDL_Event event{};
  // Events left in the queue would be handled before the key, so the queue is emptied first.
  while (SDL_PollEvent(&event) != 0) {
  }
  event.type = SDL_KEYDOWN;
  event.key.keysym.sym = SDLK_s;
  ASSERT_EQ(SDL_PushEvent(&event), 0);
  vs.view.caption_type = 0;
  const Outcome outcome = run("go 1 ; steps -1 ; caption 5\n");
  EXPECT_EQ(vs.view.caption_type, 0);
  EXPECT_EQ(outcome.rest, "; caption 5\n");
}

// GoogleTest takes the suite name from the class, so an empty subclass puts these tests in a suite
// of their own with the same fixture.
class Scripts : public Interpreter {};

TEST_F(Scripts, CfgRunsANestedScriptAndTheOuterRunGoesOn) {
  open_main();
  const std::string inner = dir.file("inner.cfg");
  // The newline after "zoom 3" ends the inner run, so "caption 5" is not reached and the caption
  // stays 2. The outer run then goes on with its own next command.
  test::write_text(inner, "caption 2 ; zoom 3\ncaption 5\n");
  const Outcome outcome = run("cfg " + inner + " ; grid 8x8\n");
  EXPECT_EQ(vs.view.caption_type, 2);
  EXPECT_EQ(vs.view.zoom, 3);
  EXPECT_EQ(vs.view.grid_w, 8);
  EXPECT_STREQ(vs.run.cfg_path, inner.c_str());
  EXPECT_EQ(outcome.out + outcome.err, "");
}

TEST_F(Scripts, CfgAsksAgainUntilAFileOpensAndStopsAtTheEndOfItsStream) {
  open_main();
  const std::string inner = dir.file("inner.cfg");
  test::write_text(inner, "caption 2\n");
  // Each retry reads the next word of the same stream, across the newline too. The third name
  // opens, and the run continues behind it.
  Outcome outcome = run("cfg nope.cfg\nalso.cfg " + inner + " ; grid 8x8\n");
  EXPECT_EQ(outcome.err,
            "incorrect config file nope.cfg, enter correct file name\n"
            "incorrect config file also.cfg, enter correct file name\n");
  EXPECT_EQ(vs.view.caption_type, 2);
  EXPECT_EQ(vs.view.grid_w, 8);

  outcome = run("cfg nope.cfg\n");
  EXPECT_EQ(outcome.err, "incorrect config file nope.cfg, enter correct file name\n");
  // With no further word to try, cfg gives up and the run reports the end of its input. The last
  // name tried stays in cfg_path.
  EXPECT_EQ(outcome.end, RunEnd::end_of_input);
  EXPECT_STREQ(vs.run.cfg_path, "nope.cfg");
}

TEST_F(Scripts, AScriptThatRunsItselfStopsAtTheNestingBound) {
  open_main();
  const std::string self = dir.file("self.cfg");
  // The path is known before the file exists, so the script can name itself. Each level reaches
  // its caption command after the nested cfg returns.
  test::write_text(self, "params 7 ; cfg " + self + " ; caption 3\n");
  const Outcome outcome = run("cfg " + self + "\n");
  // The message appears once, because the deepest run alone is refused and the levels above it do
  // not try again.
  EXPECT_EQ(outcome.err, "Config file " + self + " not run: scripts nest at most 16 deep\n");
  EXPECT_EQ(vs.view.caption_type, 3) << "the outer runs go on after the refused one";
}

// Before a sequence is open there is no picture: commands that only set fields store them,
// commands that need frames or buffers are refused and nothing is read or allocated.
TEST_F(Scripts, WithoutASequence) {
  struct Case {
    const char* script;
    const char* out;
  };
  for (const Case& c : {
           Case{"go 5", "Command go needs an open sequence: open one first\n"},
           Case{"reload", "Command reload needs an open sequence: open one first\n"},
           Case{"play 0 3", "Command play needs an open sequence: open one first\n"},
           Case{"steps 3 label", "Command steps needs an open sequence: open one first\n"},
           Case{"new 3", "Command new needs an open sequence: open one first\n"},
           Case{"view 3", "Command view needs an open sequence: open one first\n"},
           Case{"cmp compare.yuv", "Command cmp needs an open sequence: open one first\n"},
           Case{"caption 1 !", "Command ! needs an open sequence: open one first\n"},
       }) {
    SCOPED_TRACE(c.script);
    const Outcome outcome = run(std::string(c.script) + " ; grid 4x4\n");
    EXPECT_EQ(outcome.out, c.out);
    // The grid command behind each case would set 4 if the refusal let the run continue.
    EXPECT_EQ(vs.view.grid_w, 16) << "the run ended";
    EXPECT_EQ(vs.session.frame_no, 0);
    for (int slot = 0; slot < kSlotCount; ++slot) EXPECT_FALSE(slot_has_planes(vs.session, slot));
  }
  const Outcome outcome =
      run("grid 8x4 1 ; zoom 3 ; view 0 2 ; metric 1 2 ; rate 50 ; mode 1 ; params 4\n");
  EXPECT_EQ(outcome.out + outcome.err, "");
  EXPECT_EQ(vs.view.grid_w, 8);
  EXPECT_EQ(vs.view.grid_on, 1);
  EXPECT_EQ(vs.view.zoom, 3);
  EXPECT_EQ(vs.view.bitc, 2);
  EXPECT_EQ(vs.comparison.metric_print, 2);
  EXPECT_EQ(vs.session.frame_period_ms, 20);
  EXPECT_EQ(vs.filters.param_count, 1);

  run("open " + main_path + " 128x32 ; go 2\n");  // and once a sequence is open they run
  EXPECT_TRUE(sequence_is_open(vs.session));
  EXPECT_EQ(vs.session.frame_no, 2);
}

}  // namespace

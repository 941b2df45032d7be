// Regression tests for faults that fuzzing and hostile input found, each named after its fault,
// through the real binary where the fault was a hang or a crash of the whole program.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "control/interpreter.h"
#include "test_support.h"

namespace {

using test::run_kelo;

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A script that runs itself three times went 16 deep on every branch: 3^16 scripts, a hang.
TEST(Regression, AScriptThatRunsItselfSeveralTimesEndsInsteadOfHanging) {
  test::TempDir dir;
  test::write_text(dir.file("self.cfg"), "cfg self.cfg ; cfg self.cfg ; cfg self.cfg ; zoom 2\n");
  const test::CommandResult result = run_kelo({}, "cfg self.cfg\n", dir.path(), 60);
  EXPECT_EQ(result.status, 1) << "ends at the end of input, not by the time limit";
  EXPECT_EQ(count_of(result.err, "Config file self.cfg not run: one run starts at most 1000 scripts\n"),
            1u);
  EXPECT_LT(count_of(result.err, "\n"), 1100u);
}

// Hostile input that the viewer handles by its own rules, in-process against a small sequence.
class Hostile : public test::ViewerFixture {
 protected:
  Hostile() {
    test::write_file(dir.file("seq.yuv"), std::vector<uint8_t>(16 * 16 * 3 / 2 * 3, 100));
    EXPECT_EQ(open(dir.file("seq.yuv"), 16, 16, 420), 0);
  }
  // Runs a script file holding the text; returns what was printed on standard error.
  std::string run_errors(const std::string& text) {
    test::write_text(dir.file("script.cfg"), text);
    std::FILE* script = std::fopen(dir.file("script.cfg").c_str(), "r");
    test::CapturedOutput captured;
    run_script(vs, script);
    std::fclose(script);
    return captured.err();
  }
};

TEST_F(Hostile, AStepsMessageLongerThanItsBufferIsCut) {
  const std::string message = std::string(79, 'm') + std::string(40, 'z');
  EXPECT_EQ(run_errors("steps 0 " + message + " ; zoom 3\n"),
            "steps file " + dir.file("seq.yuv") + std::string(79, 'm') + "\n");
  EXPECT_EQ(vs.zoom, 3) << "the rest of the message is dropped and the run goes on";
}

}  // namespace

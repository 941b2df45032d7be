// Regression tests for faults that fuzzing and hostile input found, each named after its fault,
// through the real binary where the fault was a hang or a crash of the whole program.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace

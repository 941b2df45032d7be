// The real binary's start-up: arguments, messages, exit statuses and the start-up prompt.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using test::run_kelo;

TEST(StartUp, RefusesArgumentsItCannotParse) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
    bool lists_format_names;  // a word that names no format is followed by the known names
  };
  // Each element spells out Case because a range-for over a braced list must deduce one element
  // type, which bare nested braces would not give it.
  for (const Case& c :
       {Case{{"seq.yuv", "352X288"}, "No geometry information found.\n", false},
        Case{{"seq.yuv", "352"}, "No geometry information found.\n", false},
        // beyond 32 bits: wrapped, 4294967297 opened as 1
        Case{{"seq.yuv", "4294967297x2"}, "No geometry information found.\n", false},
        Case{{"seq.yuv", "16x-99999999999"}, "No geometry information found.\n", false},
        Case{{"seq.yuv", "352x288", "abc"}, "No format information found.\n", true},
        Case{{"seq.yuv", "352x288", "yuv420"}, "No format information found.\n", true}}) {
    const test::CommandResult result = run_kelo(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, c.message);
    // rfind with position 0 matches only at the very start, so the list may grow after gray
    // without breaking the test. The geometry cases must leave standard error empty.
    if (c.lists_format_names)
      EXPECT_EQ(result.err.rfind("Known format names: yuv420p yuv422p yuv444p gray", 0), 0u)
          << result.err;
    else
      EXPECT_EQ(result.err, "");
  }
}

TEST(StartUp, RefusesAPathTooLongForItsField) {
  // 300 characters is one more than the longest name the message allows, so this pins the exact
  // limit.
  const test::CommandResult result = run_kelo({std::string(300, 'a'), "352x288", "420"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "File name too long: at most 299 characters.\n");
}

TEST(StartUp, AMissingSequenceIsReportedAndEndOfInputAtThePromptEndsTheProgram) {
  test::TempDir dir;
  // Both "352x288abc" and "422x" carry trailing characters yet get past argument parsing: the run
  // fails at opening the file, not with a geometry or format message.
  const test::CommandResult result =
      run_kelo({"missing.yuv", "352x288abc", "422x"}, "", dir.path());
  EXPECT_EQ(result.err, "Error opening missing.yuv\nNo such file or directory\n");
  EXPECT_EQ(result.out, "kelo>\nEnd of input and no sequence open: kelo ends.\n");
  EXPECT_EQ(result.status, 1);
}

TEST(StartUp, WithoutArgumentsPrintsTheUsageLineFirst) {
  test::TempDir dir;
  const test::CommandResult result = run_kelo({}, "", dir.path());
  // Only the first line is fixed here; whatever follows it on standard output is left unchecked.
  EXPECT_EQ(result.out.rfind("Usage: kelo filename [<widht>x<heigh> [format]]\n", 0), 0u);
  EXPECT_EQ(result.status, 1);
}

}  // namespace

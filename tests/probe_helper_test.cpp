// The helper process that answers whether a file is compressed video: how its run ends is told
// apart (an answer, a death by a signal, a hang, an exit without an answer, no start), over
// real programs run as the helper.
#include "model/probe_helper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

using End = HelperRun::End;

constexpr const char* kVariable = "KELO_PROBE_HELPER_TEST";

HelperRun run_shell(const std::string& script, int timeout_ms = 10000) {
  return run_helper("/bin/sh", {"sh", "-c", script}, kVariable, "asked", timeout_ms);
}

TEST(ProbeHelper, EachEndOfAHelperIsToldApart) {
  struct Case {
    const char* what;
    const char* script;
    int timeout_ms;
    End end;
    const char* output;
    const char* how;
  } cases[] = {
      {"an answer", "printf 'raw\\tscore 50\\n'", 10000, End::answered, "raw\tscore 50\n", ""},
      {"the variable, for it alone", "printf %s \"$KELO_PROBE_HELPER_TEST\"", 10000, End::answered,
       "asked", ""},
      {"a crash", "printf 'half'; kill -SEGV $$", 10000, End::died, "half", "ended by SIGSEGV"},
      {"killed", "kill -KILL $$", 10000, End::died, "", "ended by SIGKILL"},
      {"a hang", "exec sleep 30", 300, End::timed_out, "", "gave no answer within 300 ms"},
      {"a hang with its output closed", "exec >&-; exec sleep 30", 300, End::timed_out, "",
       "gave no answer within 300 ms"},
      {"an exit without an answer", "exit 3", 10000, End::no_answer, "",
       "ended with status 3 and no answer"},
      {"an answer and a failure", "echo compressed; exit 1", 10000, End::no_answer, "compressed\n",
       "ended with status 1 and no answer"},
      {"silence", "true", 10000, End::no_answer, "", "ended with status 0 and no answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    const HelperRun run = run_shell(c.script, c.timeout_ms);
    EXPECT_EQ(int(run.end), int(c.end));
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.how, c.how);
    // A hung helper is ended at its bound, not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  }
  EXPECT_EQ(std::getenv(kVariable), nullptr) << "the variable leaked into the asking process";
}

// The helper holds none of the asker's files (a pipe's writer it held would keep the reader
// from its end), reads nothing of its standard input, and a program that does not start is
// said so.
TEST(ProbeHelper, TheHelperHoldsNoFileOfTheAskerAndAMissingProgramDoesNotStart) {
  const int held = open("/dev/null", O_RDONLY);  // inheritable
  ASSERT_GE(held, 0);
  // A standard input that never ends: "cat" would wait on it to the bound.
  int endless[2];
  ASSERT_EQ(pipe(endless), 0);
  const int saved_input = dup(STDIN_FILENO);
  dup2(endless[0], STDIN_FILENO);
  const std::string fd = std::to_string(held);
  const HelperRun run =
      run_shell("[ -e /proc/$$/fd/" + fd + " ] && echo held || echo free; cat", 3000);
  dup2(saved_input, STDIN_FILENO);
  for (int open_fd : {saved_input, endless[0], endless[1], held}) close(open_fd);
  EXPECT_EQ(int(run.end), int(End::answered)) << run.how;
  EXPECT_EQ(run.output, "free\n");

  const HelperRun missing = run_helper("/no/such/program", {"x"}, kVariable, "asked", 10000);
  EXPECT_EQ(int(missing.end), int(End::not_started));
  EXPECT_EQ(missing.how, "No such file or directory");
  // This binary is no kelo: it never starts itself as the helper.
  EXPECT_EQ(int(ask_probe_helper("a.yuv").end), int(End::not_started));
}

}  // namespace

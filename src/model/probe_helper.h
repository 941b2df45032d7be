// The question whether a file is compressed video, asked of a short-lived helper process: the
// running binary started again to answer it for one path and exit. Asked in kelo itself, the
// question loads the decoder libraries and the hundred and more they pull in (about 25 MB
// resident) for good, even when the answer is "raw"; asked apart, they are loaded into kelo only
// for a file that is compressed, and a file that makes libavformat crash or hang takes only the
// helper down.
//
// The helper is kHelperProgram beside kelo's binary (it links none of kelo's other libraries),
// or where that is missing kelo's own binary (/proc/self/exe), with the argument vector
// {kHelperName, path}
// and kHelperVariable set to the asking process's id in its environment alone: kelo's main
// answers before anything else (no SDL, no script, no console), on its standard output, and
// exits. Its standard input is /dev/null; its standard error is kelo's, so what the libraries
// would print in kelo they print there; it runs in a process group of its own (an interrupt at
// the terminal goes to kelo, which ends in order once the answer is in) and ends with kelo.
#pragma once

#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kHelperName = "kelo-probe-helper";
inline constexpr const char* kHelperProgram = "kelo-probe";
inline constexpr const char* kHelperVariable = "KELO_PROBE_HELPER_FOR";
// How long an answer may take: a probe and the decoding of a first picture take well under a
// second; past this bound the helper is taken for hung and ended.
inline constexpr int kHelperAnswerMilliseconds = 20000;

// Called first in main. When this process is a helper asked by its parent: the path to answer
// for (the variable is gone from the environment). Otherwise nothing, and from now on this
// process may start helpers; a variable left by something else is then left alone.
std::optional<std::string> take_probe_request(int argc, char** argv);

// How a helper's run ended.
struct HelperRun {
  enum class End { answered, not_started, died, timed_out, no_answer };
  End end = End::not_started;
  std::string output;  // what it wrote on its standard output (answered, no_answer)
  std::string how;     // in words, when it ended without an answer: "ended by SIGSEGV",
                       // "gave no answer within 20 seconds", "ended with status 3 and no answer"
};

// Runs `program` with the arguments (args[0] included) as a helper: the environment is this
// process's with `variable` set (to `value`) for it alone, standard input /dev/null, standard
// output read here, no other descriptor of this process, the signals at their default and none
// held, in a group of its own. It has `timeout_ms` to write its answer and exit, or it is killed.
// Answered: it exited with status 0 after writing something.
HelperRun run_helper(const std::string& program, const std::vector<std::string>& args,
                     const std::string& variable, const std::string& value, int timeout_ms);

// What the helper of this binary says of `path`: not_started when this process may not start
// helpers (it is not kelo's main, as in the tests of the library) or the start failed.
HelperRun ask_probe_helper(const std::string& path);

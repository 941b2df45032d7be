#include "model/probe_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Set in kelo's main only: a library test's binary is no helper, and never started as one.
std::atomic<bool> helpers_allowed{false};

// An answer is a line; more than this is no answer of a helper and is not kept.
constexpr size_t kMostOutputBytes = 1 << 16;

std::vector<std::string> environment_with(const std::string& variable, const std::string& value) {
  std::vector<std::string> environment;
  const std::string prefix = variable + "=";
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) environment.push_back(*entry);
  environment.push_back(prefix + value);
  return environment;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts the helper with its standard output onto `output`; the process id, or -1 with errno.
pid_t spawn_helper(const std::string& program, std::vector<std::string> args,
                   std::vector<std::string> environment, int output) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // kelo ignores SIGPIPE and holds signals on some threads: the helper gets neither.
  sigset_t all, none;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  std::vector<char*> argv = pointers_to(args);
  std::vector<char*> envp = pointers_to(environment);
  pid_t pid = -1;
  const int failed =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    errno = failed;
    return -1;
  }
  return pid;
}

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? int(left.count()) : 0;
}

// Reads what comes on `input` up to its end or the deadline; true when the end came.
bool read_to_end(int input, Clock::time_point deadline, std::string& output) {
  for (;;) {
    const int left = milliseconds_until(deadline);
    if (left == 0) return false;
    pollfd waiting{input, POLLIN, 0};
    const int ready = poll(&waiting, 1, left);
    if (ready < 0 && errno == EINTR) continue;  // an end signal: kelo ends once answered
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t got = read(input, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return got == 0;
    if (output.size() < kMostOutputBytes) output.append(buffer, size_t(got));
  }
}

// Waits for the helper's end up to the deadline; false when it has not ended by then. A helper
// another wait took (the status is lost) counts as ended with status 0.
bool wait_until(pid_t pid, Clock::time_point deadline, int& status) {
  for (;;) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) return true;
    if (ended < 0 && errno != EINTR) {
      status = 0;
      return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string signal_name(int signal_number) {
  const char* abbreviation = sigabbrev_np(signal_number);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                 : "signal " + std::to_string(signal_number);
}

}  // namespace

std::optional<std::string> take_probe_request(int argc, char** argv) {
  const char* asker = std::getenv(kHelperVariable);
  if (asker == nullptr || argc != 2 || std::strcmp(argv[0], kHelperName) != 0) {
    helpers_allowed = true;
    return std::nullopt;
  }
  // Ends with the process that asks; when that one went before this line, no one reads the
  // answer.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const bool parent_asks = std::to_string(getppid()) == asker;
  unsetenv(kHelperVariable);
  if (!parent_asks) _exit(1);
  // In a group of its own, a write to kelo's terminal would stop it under `stty tostop`.
  signal(SIGTTOU, SIG_IGN);
  return std::string(argv[1]);
}

HelperRun run_helper(const std::string& program, const std::vector<std::string>& args,
                     const std::string& variable, const std::string& value, int timeout_ms) {
  HelperRun run;
  int answer[2] = {-1, -1};
  if (pipe2(answer, O_CLOEXEC) != 0) {
    run.how = std::strerror(errno);
    return run;
  }
  const pid_t pid = spawn_helper(program, args, environment_with(variable, value), answer[1]);
  const int spawn_errno = errno;
  close(answer[1]);
  if (pid < 0) {
    close(answer[0]);
    run.how = std::strerror(spawn_errno);
    return run;
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  const bool output_ended = read_to_end(answer[0], deadline, run.output);
  close(answer[0]);
  int status = 0;
  if (!output_ended || !wait_until(pid, deadline, status)) {
    kill(-pid, SIGKILL);  // its group: anything it started goes with it
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.end = HelperRun::End::timed_out;
    run.how = "gave no answer within " + (timeout_ms % 1000 == 0
                                              ? std::to_string(timeout_ms / 1000) + " seconds"
                                              : std::to_string(timeout_ms) + " ms");
  } else if (WIFSIGNALED(status)) {
    run.end = HelperRun::End::died;
    run.how = "ended by " + signal_name(WTERMSIG(status));
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !run.output.empty()) {
    run.end = HelperRun::End::answered;
  } else {
    run.end = HelperRun::End::no_answer;
    run.how = "ended with status " + std::to_string(WEXITSTATUS(status)) + " and no answer";
  }
  return run;
}

namespace {

// kelo-probe beside the running binary, which maps the decoder libraries alone; without it, the
// running binary itself, which answers as well but starts with all of kelo's libraries.
std::string helper_program() {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    std::string beside(self, size_t(length));
    beside.erase(beside.find_last_of('/') + 1);
    beside += kHelperProgram;
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  return "/proc/self/exe";
}

}  // namespace

HelperRun ask_probe_helper(const std::string& path) {
  if (!helpers_allowed) return HelperRun{};
  static const std::string program = helper_program();
  return run_helper(program, {kHelperName, path}, kHelperVariable, std::to_string(getpid()),
                    kHelperAnswerMilliseconds);
}

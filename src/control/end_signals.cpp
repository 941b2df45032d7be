#include "control/end_signals.h"

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace {

// The external program running, so that the signal can be passed on to it (0 when none).
volatile sig_atomic_t running_program = 0;

// Only async-signal-safe calls: write, kill and _exit.
void end_on_signal(int signal_number) {
  const pid_t program = pid_t(running_program);
  if (program > 0) kill(program, signal_number);
  const char* text = signal_number == SIGINT    ? "kelo ends: interrupted (SIGINT)\n"
                     : signal_number == SIGTERM ? "kelo ends: terminated (SIGTERM)\n"
                                                : "kelo ends: hang-up (SIGHUP)\n";
  const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
  _exit(128 + signal_number);
}

}  // namespace

void install_end_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = end_on_signal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored from the start stays ignored: nohup, or an interrupt for a job in the
    // background of a shell.
    struct sigaction present {};
    if (sigaction(signal_number, nullptr, &present) == 0 && present.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
}

int run_shell_command(const char* line) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", line, static_cast<char*>(nullptr));
    _exit(127);
  }
  running_program = child;
  int status = 0;
  pid_t waited;
  do waited = waitpid(child, &status, 0);
  while (waited < 0 && errno == EINTR);
  running_program = 0;
  return waited < 0 ? -1 : status;
}

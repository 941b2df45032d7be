#include "control/end_signals.h"

#include <SDL.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "control/metric_logging.h"
#include "model/end_signals_held.h"
#include "model/whole_file.h"

namespace {

// How long the control thread has to end in order after an end signal: long enough to write a
// large log, short enough that kelo still ends promptly when it is held up.
constexpr unsigned kFallbackSeconds = 3;

// The external program running, so that the signal can be passed on to it (0 when none).
volatile sig_atomic_t running_program = 0;
// The end signal that came first (0 when none), and whether the control thread is saying so.
volatile sig_atomic_t noted_signal = 0;
volatile sig_atomic_t ending_said = 0;
// The end signals whose handler is installed, by number; and SIGPIPE as kelo got it.
volatile sig_atomic_t handled[NSIG] = {};
struct sigaction inherited_pipe_action {};

const char* end_line(int signal_number) {
  return signal_number == SIGINT    ? "kelo ends: interrupted (SIGINT)\n"
         : signal_number == SIGTERM ? "kelo ends: terminated (SIGTERM)\n"
                                    : "kelo ends: hang-up (SIGHUP)\n";
}

void write_error_text(const char* text) {
  const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

// Ends the process at once. Only async-signal-safe calls: unlink, write and _exit.
void end_now(int signal_number) {
  if (const char* name = remove_unfinished_whole_file()) {
    write_error_text(name);
    write_error_text(" not written: kelo ended before it was whole\n");
  }
  if (ending_said == 0) write_error_text(end_line(signal_number));
  _exit(128 + signal_number);
}

// Posted by the handler; the waker thread then puts an event in SDL's queue, which ends the
// event loop's wait (SDL_PushEvent may not be called from a handler).
sem_t wake_event_loop;
volatile sig_atomic_t waker_running = 0;

void* push_wake_events(void*) {
  for (;;) {
    while (sem_wait(&wake_event_loop) != 0) {
    }
    SDL_Event wake{};
    wake.type = SDL_USEREVENT;
    SDL_PushEvent(&wake);  // before SDL starts, and in a batch run, there is no queue: ignored
  }
  return nullptr;
}

void start_waker() {
  if (sem_init(&wake_event_loop, 0, 0) != 0) return;
  // The waker takes no signal: the control thread must get each, to be interrupted where it
  // waits.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  pthread_t waker;
  if (pthread_create(&waker, nullptr, push_wake_events, nullptr) == 0) {
    pthread_detach(waker);
    waker_running = 1;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void note_end_signal(int signal_number) {
  const int interrupted_errno = errno;  // the call interrupted may still look at it
  const pid_t program = pid_t(running_program);
  if (program > 0) kill(program, signal_number);
  if (noted_signal != 0) end_now(noted_signal);  // a second one: no more waiting
  noted_signal = signal_number;
  alarm(kFallbackSeconds);
  if (waker_running != 0) sem_post(&wake_event_loop);
  errno = interrupted_errno;
}

void end_on_fallback(int) {
  if (noted_signal != 0) end_now(noted_signal);
  // Not kelo's own alarm: it ends the process as it would have without the handler.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(SIGALRM, &standard, nullptr);
  raise(SIGALRM);
}

}  // namespace

void install_end_signal_handlers() {
  start_waker();
  struct sigaction action {};
  // No SA_RESTART: a read the control thread waits in returns, so that it looks at the signal.
  action.sa_mask = end_signal_set();
  sigaddset(&action.sa_mask, SIGALRM);
  action.sa_handler = end_on_fallback;
  sigaction(SIGALRM, &action, nullptr);
  action.sa_handler = note_end_signal;
  for (int signal_number : kEndSignals) {
    // A signal ignored from the start stays ignored: nohup, or an interrupt for a job in the
    // background of a shell.
    struct sigaction present {};
    if (sigaction(signal_number, nullptr, &present) == 0 && present.sa_handler == SIG_IGN) continue;
    if (sigaction(signal_number, &action, nullptr) == 0) handled[signal_number] = 1;
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &inherited_pipe_action);
}

int pending_end_signal() { return int(noted_signal); }

void end_if_signalled(ViewerState& vs) {
  const int signal_number = int(noted_signal);
  if (signal_number == 0) return;
  end_metric_log(vs);
  std::fflush(nullptr);
  ending_said = 1;
  write_error_text(end_line(signal_number));
  _exit(128 + signal_number);
}

namespace {

// In a child about to run another program: the signals as kelo got them, none held.
void restore_inherited_signals(const sigset_t& mask) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int signal_number : kEndSignals)
    if (handled[signal_number] != 0) sigaction(signal_number, &standard, nullptr);
  sigaction(SIGPIPE, &inherited_pipe_action, nullptr);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
}

}  // namespace

pid_t start_program(const std::vector<std::string>& args, int output_fd) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (input < 0 || argv.size() < 2) return -1;
  const sigset_t ends = end_signal_set();
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &ends, &previous);
  const pid_t child = fork();
  if (child == 0) {  // only calls a child of a threaded process may make before exec
    restore_inherited_signals(previous);
    if (dup2(input, STDIN_FILENO) < 0 || dup2(output_fd, STDOUT_FILENO) < 0 ||
        dup2(output_fd, STDERR_FILENO) < 0)
      _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  const int saved_errno = errno;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  close(input);
  errno = saved_errno;
  return child;
}

int run_shell_command(const char* line) {
  // Held while the child starts: a signal that comes meanwhile reaches it once it is noted as
  // the program running, and the child does not run kelo's handlers.
  const sigset_t ends = end_signal_set();
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &ends, &previous);
  const pid_t child = fork();
  if (child == 0) {
    restore_inherited_signals(previous);
    execl("/bin/sh", "sh", "-c", line, static_cast<char*>(nullptr));
    _exit(127);
  }
  if (child > 0) running_program = child;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (child < 0) return -1;
  int status = 0;
  pid_t waited;
  do waited = waitpid(child, &status, 0);
  while (waited < 0 && errno == EINTR);
  running_program = 0;
  return waited < 0 ? -1 : status;
}

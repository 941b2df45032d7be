// The signals that end the viewer from outside: an interrupt (Ctrl-C), a terminate request
// (kill, timeout) and a hang-up (the terminal went away).
//
// The handler only notes the signal and passes it on to an external program running. The
// control thread looks for it wherever it waits or loops (the event loop, playback, steps, the
// console prompt, between the commands of a script, a batch run's measurement) and ends in
// order: the open metric log and plot are written whole, "kelo ends: interrupted (SIGINT)"
// (terminated (SIGTERM), hang-up (SIGHUP)) goes to standard error and the exit status is 128 +
// the signal's number. A read the control thread waits in (the console, a pipe) is interrupted
// by the signal. Should the control thread not get there within a few seconds (a program that
// does not end on the signal, a log that takes long to write), or should a second such signal
// come, the process ends at once with the same line; a log or plot being written is then not
// written (its old file stays as it was, the temporary file goes). A picture being saved is
// finished first (the save output holds the signals back while it writes one), so the save
// output holds whole pictures.
//
// SIGPIPE is ignored: a write to a pipe whose reader has gone (kelo ... | head -1) fails and is
// reported instead of ending the process, so the logs are still written.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "model/viewer_state.h"

// Installs the handlers, but for signals that were ignored when kelo started (nohup). Run
// before SDL starts: SDL then leaves them in place instead of turning
// these signals into a window close, which playback and steps would drop.
void install_end_signal_handlers();

// The end signal that has come and is not yet acted on, or 0.
int pending_end_signal();

// When an end signal has come: ends the open metric log (writing its file and plot), says that
// kelo ends and exits with 128 + the signal's number. Returns at once when none has come.
void end_if_signalled(ViewerState& vs);

// Runs a command line through the system shell, as system() does, but with the signals above
// still ending the viewer (system() would ignore the interrupt while the program runs); the
// program gets the same signal, and SIGPIPE as kelo got it. Returns the shell's wait status, or
// -1 when it could not start.
int run_shell_command(const char* line);

// Starts the program at args[0] (a path) with those arguments as run_shell_command starts the
// shell, but without waiting: the end signals at their default, SIGPIPE as kelo got it,
// standard input from /dev/null, standard output and standard error onto output_fd. Returns its
// process id, or -1 when it could not start (errno tells why).
pid_t start_program(const std::vector<std::string>& args, int output_fd);

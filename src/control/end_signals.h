// The signals that end the viewer from outside: an interrupt (Ctrl-C), a terminate request
// (kill, timeout) and a hang-up (the terminal went away).
//
// Each ends the process at once, in every state (the event loop, playback, steps, the console
// prompt, an external program running), with a message on standard error and the conventional
// exit status 128 + the signal's number. A picture being saved is finished first (the save
// output holds the signals back while it writes one), so the save output holds whole pictures.
#pragma once

// Installs the handlers, but for signals that were ignored when kelo started (nohup). Run
// before SDL starts: SDL then leaves them in place instead of turning
// these signals into a window close, which playback and steps would drop.
void install_end_signal_handlers();

// Runs a command line through the system shell, as system() does, but with the signals above
// still ending the viewer (system() would ignore the interrupt while the program runs); the
// program gets the same signal. Returns the shell's wait status, or -1 when it could not start.
int run_shell_command(const char* line);

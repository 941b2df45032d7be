// The command language: one interpreter for the start-up script, the console, key scripts, the
// menu file and cfg scripts.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "control/outside_hooks.h"
#include "model/viewer_state.h"
#include "present/opening.h"

enum class RunEnd {
  finished,      // the run ended by its rules; the stream may hold more
  end_of_input,  // the stream ended (at the console: no more input will come)
};

// Executes one run from the stream's current position and leaves the stream where the run
// stopped reading. The caller closes files.
RunEnd run_script(ViewerState& vs, std::FILE* stream);

// Attaches the sequence named by slot_name[1] as the compare sequence: slots 1 and 2 released
// (closing the save output), the file opened, both slots made. Returns false after reporting a
// file that does not open ("Error opening %s") or buffers that could not be had. `given`: the
// compare file's own size and format, where they were given (present/opening.h).
bool attach_compare_sequence(ViewerState& vs, const CompareFormatGiven& given = {});

// Opens a script file for reading, runs it as one run and closes it; a name that is empty or a
// file that does not open is skipped in silence.
void run_script_file(ViewerState& vs, const char* path);

// Runs the commands of a text (the --exec option) as one run.
void run_command_text(ViewerState& vs, const std::string& commands);

// Runs a command line through the shell (shell_runner), after the console output written so far
// has been flushed so that it comes before the program's own. Returns the shell's status.
int run_shell_line(const char* line);

// Prints the prompt "kelo>" and runs one command line from standard input.
RunEnd console_run(ViewerState& vs);

// True when the keyword is a prefix of the word.
bool keyword_matches(const char* word, const char* keyword);

// The word and line readers of the command language, which the menu file's lookup shares.
// read_word is "%s": skips white space, line ends included, then reads up to the next white
// space, which is left in the stream; a word longer than the buffer is cut to fit (too_long) and
// the rest of it consumed. skip_line skips up to and including the next line end.
enum class Text { none, read, too_long };
Text read_word(std::FILE* in, char* buffer, size_t size);
void skip_line(std::FILE* in);

// Tells whether another argument follows on the current command: skips spaces, puts the next
// character back, and answers no for a line end, ";", "!" or the end of the stream.
bool has_argument(std::FILE* stream);

// The usage line, the key help and the command help, on standard output.
void print_help();

// Clears the first-difference frames, the running metric sums and their count.
void zero_statistics(ViewerState& vs);

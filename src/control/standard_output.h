// Standard output at the end of a run: what kelo printed there (the summary of a batch run, the
// per-frame lines, the answers of commands) may not have arrived (a pipe whose reader has gone,
// a full disk, a closed descriptor), and then the run does not end as a success.
#pragma once

#include <string>

// Puts /dev/null, open for reading, on each of the descriptors 0, 1 and 2 that is closed when
// kelo starts (kelo >&-). The files kelo opens then never get these numbers (a log opened as
// descriptor 1 would take in the per-frame lines), and a write to a closed standard output or
// error still fails, as it would on the closed descriptor. Run first of all.
void hold_closed_standard_descriptors();

// Prints text on standard output and flushes it. When it did not all arrive: "WHAT not written:
// REASON" on standard error, and false.
bool print_checked(const char* what, const std::string& text);

// Flushes standard output and tells whether everything printed there since the start arrived.
// When not: "Standard output failed: lines printed there were lost" on standard error (once,
// and not after print_checked has reported the loss), and false.
bool standard_output_kept();

// The files kelo writes, checked against the files it reads and against each other.
//
// Before any output writes a file (the save output, a snapshot, a log, a plot), one check asks
// what the file already is: one the viewer reads (the main or compare sequence, the info file,
// a script being run, the menu file and the console's input among them), or one that another
// output of the run is still to write. Either way nothing is written to it.
//
// Outputs written later hold a claim on their name until they are written for the last time:
// a log from its start until it ends (its log file and its plot), the --log and --plot files of
// a batch run for the whole run. The save output needs no claim: it is the open file of slot 2
// while it is open. Snapshots and the plot command write at once and hold nothing afterwards.
//
// One output is one writer with one kind: what it writes again onto its own name (a save
// reopened onto the save output it has, a log started onto the name of the log it ends, the
// plot of the open log onto that log's plot name, a snapshot onto an earlier snapshot) is no
// conflict. Two names are one file when they resolve to the same path (the folder's real path
// and the name, a link in the last part followed, also to a file that does not exist yet) or
// name the same device and inode. A device or a pipe (/dev/null) holds nothing that a write
// could replace: outputs may share one, though never one the viewer reads.
#pragma once

#include <cstdio>
#include <string>

#include "model/run_state.h"
#include "model/session_state.h"

// "save output", "log", "plot", "snapshot".
const char* output_kind_name(OutputKind kind);

// What a file about to be written already is; nothing when neither field is set.
struct OutputConflict {
  const char* read_role = nullptr;  // "main sequence", "compare sequence", "info file", ...
  std::string output;               // or the output that is to write it: "log", "log of --log"
  bool found() const { return read_role != nullptr || !output.empty(); }
};

// The one check before a file is written by the output of `kind` and `writer` (nullptr for an
// output that has no claim, such as a snapshot).
OutputConflict find_output_conflict(const SessionState& session, const RunState& run,
                                    const std::string& path, OutputKind kind, OutputWriter writer);

// The claims of the run: a writer's name of a kind replaces the one it had.
void claim_output(RunState& run, OutputKind kind, OutputWriter writer, const std::string& name,
                  const char* option = nullptr);
// Every claim of the writer goes: its output has been written for the last time.
void release_outputs(RunState& run, OutputWriter writer);

// The messages, with their line end. A command that is refused: "Command save refused: a.yuv
// is the open main sequence; nothing is saved to it" (`verb` "saved" or "written"), or "...
// is already written by the log; ...". A log or plot file that is not written: "Log a.csv not
// written: it is the main sequence", or "...: it is already written by the save output".
std::string refusal_message(const char* command, const std::string& name,
                            const OutputConflict& conflict, const char* verb = "written");
std::string not_written_message(const char* what, const std::string& name,
                                const OutputConflict& conflict);

// True when path names the same file (device and inode, links followed) as the open stream.
// False when either cannot be looked at (a path that does not exist yet, a stream without a
// descriptor).
bool path_is_open_file(const char* path, std::FILE* stream);
// The same for an open descriptor (-1: none).
bool path_is_open_descriptor(const char* path, int fd);

// Where a write to name lands: the real path of its folder and its last part, a link there
// followed (to a target that may not exist yet). The name as given when its folder does not
// exist, or after 40 links.
std::string resolved_output_path(const std::string& name);

// True when writes to the two names reach the same file (as described above).
bool names_share_output_file(const std::string& a, const std::string& b);

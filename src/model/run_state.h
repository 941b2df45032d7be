// The run itself: scripts and keys, the batch run's failures and warnings, and the outputs it
// writes (model/output_claims.h).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "model/session_state.h"

constexpr int kExternSlots = 4;

// The outputs of the run (model/output_claims.h).
enum class OutputKind { save_output, log, plot, snapshot };

// The object that writes an output, by its address: the metric log that writes a log and its
// plot, the batch run's log. Only compared, never followed.
using OutputWriter = const void*;

// A name an output is still to write.
struct OutputClaim {
  OutputKind kind;
  OutputWriter writer;
  std::string name;
  const char* option;  // "--log" or "--plot" when the name came from that option, else nullptr
};

struct RunState {
  // Scripts, keys and playback.
  char cfg_path[kNameSize] = {};
  char extern_cmd[kExternSlots][kNameSize] = {};
  char extern_cfg[kExternSlots][kNameSize] = {};
  int32_t quit_flag = 0;
  SDL_Event event = {};

  // Batch runs. In a batch run commands report every refusal on standard error, also arguments
  // that do not scan, and count it: the run then ends with status 2.
  bool batch_mode = false;
  int32_t command_failures = 0;
  // Warnings that the numbers may not be what they seem (model/doubtful_warnings.h): with
  // --strict a batch run fails after any.
  int32_t doubtful_warnings = 0;
  // The count of those warnings when the strict command ran: the later ones fail a batch run
  // as --strict fails it for all. -1 before any strict command.
  int32_t strict_from_warning = -1;
  // The standard output kelo started with, kept for a log written to it ("--log -") while
  // kelo's own lines go to standard error; -1 when the standard output is kelo's.
  int log_output_fd = -1;

  // What the viewer reads besides the sequences and the info file (the streams of the runs under
  // way, outermost first: scripts, the menu file, the console), and the names outputs still have
  // to write (model/output_claims.h): nothing is written onto any of them.
  std::vector<std::FILE*> running_scripts;
  std::vector<OutputClaim> output_claims;
};

// kelo: an interactive viewer and comparer for raw YUV sequences.
#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "control/end_signals.h"
#include "control/standard_output.h"
#include "control/startup.h"
#include "model/decoded_video.h"
#include "model/probe_helper.h"

int main(int argc, char** argv) {
  // Started by kelo to ask libavformat about one file: the answer, and nothing else.
  if (const std::optional<std::string> asked = take_probe_request(argc, argv))
    _exit(answer_compressed_probe(*asked));  // not the libraries' exit handlers: it is done
  hold_closed_standard_descriptors();        // before any file is opened
  // Prompts, messages and the per-frame lines stay in order when both streams go to one file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  install_end_signal_handlers();  // before SDL starts, which would take them otherwise
  // The state is large (shift tables, caption text): it lives on the heap for the whole run.
  auto state = std::make_unique<ViewerState>();
  return run_startup(*state, argc, argv);
}

// kelo-probe: the helper kelo asks whether a file is compressed video (model/probe_helper.h).
// A program of its own, so that the answer costs the decoder libraries and nothing of kelo's
// (SDL, fonts, PNG): it is started by kelo only, answers for one path and exits.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "model/decoded_video.h"
#include "model/probe_helper.h"

int main(int argc, char** argv) {
  if (const std::optional<std::string> asked = take_probe_request(argc, argv))
    _exit(answer_compressed_probe(*asked));
  std::fprintf(stderr, "kelo-probe: this helper answers kelo only\n");
  return 2;
}

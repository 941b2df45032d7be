#include "control/startup.h"

#include <cstdio>
#include <cstring>

#include "control/event_loop.h"
#include "control/interpreter.h"
#include "present/video.h"

namespace {

bool file_is_readable(const char* path) {
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

}  // namespace

bool prompt_until_sequence_open(ViewerState& vs) {
  while (!sequence_is_open(vs)) {
    if (console_run(vs) == RunEnd::end_of_input && !sequence_is_open(vs)) {
      std::printf("\nEnd of input and no sequence open: kelo ends.\n");
      return false;
    }
  }
  return true;
}

int run_startup(ViewerState& vs, int argc, char** argv) {
  if (argc > 1 && !copy_text(vs.slot_name[kMainSlot], argv[1])) {
    std::printf("File name too long: at most %d characters.\n", kNameSize - 1);
    return 1;
  }
  if (argc > 2) {
    int width = 0, height = 0;
    if (std::sscanf(argv[2], "%dx%d", &width, &height) != 2) {
      std::printf("No geometry information found.\n");
      return 1;
    }
    vs.plane_width[0] = uint32_t(width);
    vs.plane_height[0] = uint32_t(height);
  }
  if (argc > 3 && std::sscanf(argv[3], "%d", &vs.format_code) != 1) {
    std::printf("No format information found.\n");
    return 1;
  }

  copy_text(vs.cfg_path, "kelo.cfg");
  if (argc <= 1) {
    print_help();
  } else {
    // The path and its suffix fit the field only when the path leaves room for ".cfg".
    char sequence_cfg[kNameSize + 8];
    std::snprintf(sequence_cfg, sizeof sequence_cfg, "%s.cfg", vs.slot_name[kMainSlot]);
    const bool has_sequence_cfg =
        std::strlen(sequence_cfg) < size_t(kNameSize) && file_is_readable(sequence_cfg);
    open_sequence(vs);
    if (has_sequence_cfg) copy_text(vs.cfg_path, sequence_cfg);
  }
  std::fflush(stdout);

  run_script_file(vs, vs.cfg_path);
  if (!prompt_until_sequence_open(vs)) {
    close_sequence(vs);  // a failed opening may have left the overlay
    return 1;
  }

  event_loop(vs);
  close_sequence(vs);
  return 0;
}

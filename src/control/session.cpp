/*
 * Takes the session from command-line arguments to an open main sequence. The arguments are
 * checked and stored in ViewerState first; the opening then builds the default script's name from
 * the stored path, and the console loop repeats until the session reports a sequence open.
 */
#include "control/session.h"

#include <cstdio>
#include <cstring>

#include "control/end_signals.h"
#include "control/frame_steps.h"
#include "control/interpreter.h"
#include "model/geometry.h"
#include "model/pixel_formats.h"
#include "present/video.h"

namespace {

bool file_is_readable(const char* path) {
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

}  // namespace

// Each argument is stored as soon as it passes, so a refusal of a later one leaves the earlier
// ones in the session. With two arguments the format fields keep their values.
bool read_positional_arguments(ViewerState& vs, int count, char** args, SizeLetter letter,
                               std::FILE* messages) {
  if (count > 0 && !copy_text(vs.session.slot_name[kMainSlot], args[0])) {
    std::fprintf(messages, "File name too long: at most %d characters.\n", kNameSize - 1);
    return false;
  }
  vs.session.size_from_name = count == 1;  // no size given: the file name may tell it
  if (count > 1) {
    int32_t width = 0, height = 0;
    if (!scan_size_text(args[1], width, height, letter)) {
      std::fprintf(messages, "No geometry information found.\n");
      return false;
    }
    vs.session.plane_width[0] = uint32_t(width);
    vs.session.plane_height[0] = uint32_t(height);
  }
  if (count > 2 && !parse_format_argument(args[2], vs.session.format_code, vs.session.file_layout,
                                          vs.session.sample_bits)) {
    std::fprintf(messages, "No format information found.\n");
    // Sends the message out ahead of the list, which goes to stderr and could overtake it while
    // messages is a buffered stdout.
    std::fflush(messages);
    print_pixel_format_names(stderr);
    return false;
  }
  return true;
}

void open_named_sequence(ViewerState& vs) {
  copy_text(vs.run.cfg_path, "kelo.cfg");
  // The path and its suffix fit the field only when the path leaves room for ".cfg".
  char sequence_cfg[kNameSize + 8];
  std::snprintf(sequence_cfg, sizeof sequence_cfg, "%s.cfg", vs.session.slot_name[kMainSlot]);
  const bool has_sequence_cfg =
      std::strlen(sequence_cfg) < size_t(kNameSize) && file_is_readable(sequence_cfg);
  open_sequence_shown(vs);
  // Replaces kelo.cfg only after the opening, and whether or not that opening succeeded.
  if (has_sequence_cfg) copy_text(vs.run.cfg_path, sequence_cfg);
}

bool attach_compare_option(ViewerState& vs, const std::string& path) {
  if (!copy_text(vs.session.slot_name[kCompareSlot], path.c_str())) {
    std::fprintf(stderr, "Compare file name too long: at most %d characters.\n", kNameSize - 1);
    return false;
  }
  return attach_compare_sequence(vs);
}

bool prompt_until_sequence_open(ViewerState& vs) {
  while (!sequence_is_open(vs.session)) {
    const RunEnd end = console_run(vs);
    end_if_signalled(vs);  // a signal also ends the console's input
    // Input that ends after a command has opened a sequence is still a success: the loop condition
    // then stops the prompting.
    if (end == RunEnd::end_of_input && !sequence_is_open(vs.session)) {
      std::printf("\nEnd of input and no sequence open: kelo ends.\n");
      return false;
    }
  }
  return true;
}

#include "control/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control/batch.h"
#include "control/event_loop.h"
#include "control/interpreter.h"
#include "control/metric_logging.h"
#include "control/options.h"
#include "control/playback.h"
#include "model/pixel_formats.h"
#include "model/worker_pool.h"
#include "present/video.h"

namespace {

bool file_is_readable(const char* path) {
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

}  // namespace

bool read_positional_arguments(ViewerState& vs, int count, char** args, std::FILE* messages) {
  if (count > 0 && !copy_text(vs.slot_name[kMainSlot], args[0])) {
    std::fprintf(messages, "File name too long: at most %d characters.\n", kNameSize - 1);
    return false;
  }
  vs.size_from_name = count == 1;  // no size given: the file name may tell it
  if (count > 1) {
    int width = 0, height = 0;
    if (std::sscanf(args[1], "%dx%d", &width, &height) != 2) {
      std::fprintf(messages, "No geometry information found.\n");
      return false;
    }
    vs.plane_width[0] = uint32_t(width);
    vs.plane_height[0] = uint32_t(height);
  }
  if (count > 2 &&
      !parse_format_argument(args[2], vs.format_code, vs.file_layout, vs.sample_bits)) {
    std::fprintf(messages, "No format information found.\n");
    std::fflush(messages);
    print_pixel_format_names(stderr);
    return false;
  }
  return true;
}

void open_named_sequence(ViewerState& vs) {
  copy_text(vs.cfg_path, "kelo.cfg");
  // The path and its suffix fit the field only when the path leaves room for ".cfg".
  char sequence_cfg[kNameSize + 8];
  std::snprintf(sequence_cfg, sizeof sequence_cfg, "%s.cfg", vs.slot_name[kMainSlot]);
  const bool has_sequence_cfg =
      std::strlen(sequence_cfg) < size_t(kNameSize) && file_is_readable(sequence_cfg);
  open_sequence(vs);
  if (has_sequence_cfg) copy_text(vs.cfg_path, sequence_cfg);
}

bool attach_compare_option(ViewerState& vs, const std::string& path) {
  if (!copy_text(vs.slot_name[kCompareSlot], path.c_str())) {
    std::fprintf(stderr, "Compare file name too long: at most %d characters.\n", kNameSize - 1);
    return false;
  }
  return attach_compare_sequence(vs);
}

int run_startup(ViewerState& vs, int argc, char** argv) {
  StartOptions options;
  std::string error;
  if (!parse_start_options(argc, argv, options, error)) {
    std::fprintf(stderr, "kelo: %s\n%s", error.c_str(), options_usage_text().c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(options_help_text().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(version_text().c_str(), stdout);
    return 0;
  }
  // The worker pool of the metrics; the environment says the same to the programs kelo starts.
  if (options.threads > 0) {
    set_worker_count(options.threads);
    setenv("KELO_THREADS", std::to_string(options.threads).c_str(), 1);
  }

  const int count = argc - options.first_positional;
  char** args = argv + options.first_positional;
  if (options.batch) return run_batch(vs, options, count, args);

  if (!read_positional_arguments(vs, count, args, stdout)) return 1;
  copy_text(vs.cfg_path, "kelo.cfg");
  if (count <= 0)
    print_help();
  else
    open_named_sequence(vs);
  if (!options.log.empty() || !options.plot.empty())
    start_metric_log(vs, options.metric_types, options.log, options.plot);
  // The compare file of --compare, and frame 1 read again so that it is compared (and logged).
  if (!options.compare.empty() && !sequence_is_open(vs))
    std::fprintf(stderr, "--compare %s is not attached: no sequence is open\n",
                 options.compare.c_str());
  else if (!options.compare.empty() && attach_compare_option(vs, options.compare))
    reload_frame(vs);
  std::fflush(stdout);

  if (!options.no_script) run_script_file(vs, vs.cfg_path);
  for (const std::string& commands : options.exec) run_command_text(vs, commands);
  if (!prompt_until_sequence_open(vs)) {
    end_metric_log(vs);
    close_sequence(vs);  // a failed opening may have left the overlay
    return 1;
  }

  event_loop(vs);
  end_metric_log(vs);
  close_sequence(vs);
  return 0;
}

bool prompt_until_sequence_open(ViewerState& vs) {
  while (!sequence_is_open(vs)) {
    if (console_run(vs) == RunEnd::end_of_input && !sequence_is_open(vs)) {
      std::printf("\nEnd of input and no sequence open: kelo ends.\n");
      return false;
    }
  }
  return true;
}

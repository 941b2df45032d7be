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
#include "control/session.h"
#include "model/pixel_formats.h"
#include "model/worker_pool.h"
#include "present/video.h"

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
    start_metric_log(vs, options.metrics, options.log, options.plot);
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

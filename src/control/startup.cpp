#include "control/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "analysis/vmaf_metric.h"
#include "control/batch.h"
#include "control/end_signals.h"
#include "control/event_loop.h"
#include "control/interpreter.h"
#include "control/metric_logging.h"
#include "control/options.h"
#include "control/playback.h"
#include "control/report_names.h"
#include "control/session.h"
#include "control/standard_output.h"
#include "model/pixel_formats.h"
#include "model/worker_pool.h"
#include "present/video.h"

namespace {

// The thread count the pool will not take as asked: a KELO_THREADS it ignores (an empty one
// counts as unset), a count above what it runs.
void tell_thread_count_limits(const StartOptions& options) {
  if (options.threads > kMostWorkers)
    std::fprintf(stderr, "kelo: --threads %d: the pool runs at most %d threads\n", options.threads,
                 kMostWorkers);
  const char* text = std::getenv("KELO_THREADS");
  if (options.threads > 0 || text == nullptr || text[0] == '\0') return;
  int count = 0;
  if (!parse_thread_count(text, count))
    std::fprintf(stderr,
                 "kelo: KELO_THREADS='%s' is ignored: it needs a whole number from 1 to %d\n", text,
                 kMostThreadsAccepted);
  else if (count > kMostWorkers)
    std::fprintf(stderr, "kelo: KELO_THREADS=%d: the pool runs at most %d threads\n", count,
                 kMostWorkers);
}

constexpr int kFailureStatus = 2;  // as a batch run's

// The options that end kelo before anything is opened (help, version, a refusal), with the
// status; -1 when the run goes on.
int status_of_leading_options(int argc, char** argv, StartOptions& options) {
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
  // The window has no status to fail with after a warning: --strict alone would mean nothing.
  if (options.strict && !options.batch) {
    std::fprintf(stderr, "kelo: --strict needs --batch\n%s", options_usage_text().c_str());
    return 2;
  }
  if (!options.pairs.empty() && !options.batch) {
    std::fprintf(stderr, "kelo: --pairs needs --batch\n%s", options_usage_text().c_str());
    return 2;
  }
  return -1;
}

// The window's sequences and log from the options: the sequence of the command line, the compare
// file of --compare with frame 1 read again so that it is compared (and logged), and the log of
// --log and --plot. False when the log's names are refused (kelo then ends with status 2).
bool open_for_the_window(ViewerState& vs, const StartOptions& options, int count) {
  if (count <= 0)
    print_help();
  else
    open_named_sequence(vs);
  bool compare_attached = false;
  if (!options.compare.empty() && !sequence_is_open(vs.session))
    std::fprintf(stderr, "--compare %s is not attached: no sequence is open\n",
                 options.compare.c_str());
  else if (!options.compare.empty())
    compare_attached = attach_compare_option(vs, options.compare, options.compare_format);
  // The log's files are checked once the files it would destroy are open.
  if (!options.log.empty() || !options.plot.empty()) {
    start_metric_log(vs, options.metrics, options.log, options.plot);
    vs.comparison.metric_log->log_format = options.log_format;
    if (!claim_option_outputs(vs, vs.comparison.metric_log, options.log, options.plot)) {
      discard_metric_log(vs);
      close_sequence(vs);
      return false;
    }
  }
  // No metric is chosen yet: the comparison is held out of the averages (viewer_state.h).
  if (compare_attached) {
    vs.comparison.hold_next_comparison = true;
    reload_frame(vs);
    vs.comparison.hold_next_comparison = false;
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

int run_startup(ViewerState& vs, int argc, char** argv) {
  StartOptions options;
  const int leading_status = status_of_leading_options(argc, argv, options);
  if (leading_status >= 0) return leading_status;
  // The worker pool of the metrics; the environment says the same to the programs kelo starts.
  tell_thread_count_limits(options);
  if (options.threads > 0) {
    set_worker_count(options.threads);
    setenv("KELO_THREADS", std::to_string(options.threads).c_str(), 1);
  }
  if (options.vmaf_model != nullptr) use_vmaf_model(options.vmaf_model);

  // A log to the standard output has it to itself: kelo's own lines go to standard error.
  if (names_standard_output(options.log) && !set_standard_output_aside_for_log(vs)) return 2;

  const int count = int(options.positional.size());
  char** args = options.positional.data();
  if (options.batch) return run_batch(vs, options, count, args);

  if (!read_positional_arguments(vs, count, args, size_letter(options), stdout)) return 1;
  copy_text(vs.run.cfg_path, "kelo.cfg");
  const bool opened = open_for_the_window(vs, options, count);
  // The console must not take the bytes of a sequence on standard input as commands.
  if (names_standard_input_sequence(options, count, args)) stop_reading_standard_input();
  if (!opened) return 2;

  if (!options.no_script) run_script_file(vs, vs.run.cfg_path);
  for (const std::string& commands : options.exec) run_command_text(vs, commands);
  if (!prompt_until_sequence_open(vs)) {
    end_metric_log(vs);
    close_sequence(vs);  // a failed opening may have left the overlay
    return 1;
  }

  event_loop(vs);
  const bool logged = end_metric_log(vs);
  end_if_signalled(vs);  // one that came while the log was written
  close_sequence(vs);
  // A log or plot that could not be written, or per-frame lines lost on standard output, have
  // printed their message; the end is then no success.
  return standard_output_kept() && logged ? 0 : kFailureStatus;
}

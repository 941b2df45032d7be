#include "control/batch.h"

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "analysis/compare.h"
#include "analysis/metric_log.h"
#include "analysis/vmaf_metric.h"
#include "control/end_signals.h"
#include "control/frame_steps.h"
#include "control/interpreter.h"
#include "control/metric_logging.h"
#include "control/metric_reports.h"
#include "control/pairs.h"
#include "control/session.h"
#include "control/standard_output.h"
#include "model/frame_reader.h"
#include "model/output_claims.h"
#include "model/sequence_changes.h"
#include "present/video.h"

namespace {

constexpr int kFailureStatus = 2;

bool fail(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  return false;
}

// "quit" in a batch run ends the commands (it sets quit_flag); the measurement, the log and the
// summary follow.
void stay(int) {}

// Every frame the reader gives from frame 1 until the main or the compare sequence ends (the
// reader, not the file sizes, decides: field modes, frame lines and shifts take pictures at
// their own rate), each measured with every metric of the log. The first differences and the
// running averages start again for this pass. False, after the reason, when a source can no
// longer give its first picture (a pipe the commands have read on); a pipe that gave only its
// first picture gives it again.
// A file changed by the commands (or by another program) since its opening is told of, and a
// Y4M file indexed again, before the pass and again after it.
bool measure_every_frame(ViewerState& vs, MetricLog& log) {
  for (int slot : {kMainSlot, kCompareSlot}) {
    std::string reason;
    const FrameSource* source = slot_source(vs.session, slot);
    if (source != nullptr && !source->can_read(0, &reason))
      return fail((reason + ": the pass cannot start at frame 1").c_str());
  }
  zero_statistics(vs);
  vs.session.frame_no = 0;
  for (int slot : {kMainSlot, kCompareSlot}) {
    recheck_open_sequence(vs.session, vs.run, slot);
    if (FrameSource* source = slot_source(vs.session, slot)) {
      source->place(0);
      source->expect_forward_reading();  // the pass never goes back
    }
  }
  const auto started = std::chrono::steady_clock::now();
  // An end signal stops the measurement: the frames measured so far are logged.
  while (pending_end_signal() == 0 && step_frame(vs).read && !vs.comparison.compare_ended) {
    MetricWindows windows;
    resolve_metric_windows(vs.session, vs.comparison, &windows.luma, &windows.chroma);
    tell_metric_failure(vs.session, record_frame(log, vs.session, windows, nullptr, nullptr));
  }
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
  if (seconds.count() > 0) log.frames_per_second = double(log.frames.size()) / seconds.count();
  for (int slot : {kMainSlot, kCompareSlot}) recheck_open_sequence(vs.session, vs.run, slot);
  return true;
}

// With --strict, a warning that the numbers may not be what they seem fails the run; after the
// strict command, a warning told after it.
bool passes_strict(const RunState& run, const StartOptions& options) {
  const char* what = "--strict";
  const char* since = "";
  int32_t count = run.doubtful_warnings;
  if (!options.strict) {
    if (run.strict_from_warning < 0) return true;
    what = "strict";
    since = " since the strict command";
    count -= run.strict_from_warning;
  }
  if (count == 0) return true;
  std::fprintf(stderr, "%s: %d warning%s above%s: the run fails\n", what, count,
               count == 1 ? "" : "s", since);
  return false;
}

}  // namespace

namespace {

// The options a batch run cannot work with, each with its message.
bool options_fit_a_batch_run(const StartOptions& options, int count) {
  if (options.compare.empty() && (!options.log.empty() || !options.plot.empty()))
    return fail("--log and --plot need --compare in a batch run");
  if (!options.compare.empty() && count <= 0)
    return fail("--compare needs the main sequence on the command line");
  return true;
}

// Opens the sequence of the command line and attaches the compare sequence of --compare. False
// when nothing can be measured (the message has been printed); `ok` false when the compare
// sequence could not be attached.
bool open_the_sequences(ViewerState& vs, const StartOptions& options, int count, char** args,
                        bool& ok) {
  if (!read_positional_arguments(vs, count, args, size_letter(options), stderr)) return false;
  copy_text(vs.run.cfg_path, "kelo.cfg");
  if (count > 0) {
    open_named_sequence(vs);
    // "Error opening" has been printed: nothing can be measured.
    if (!sequence_is_open(vs.session)) {
      close_sequence(vs);
      return false;
    }
  }
  if (!options.compare.empty() && sequence_is_open(vs.session))
    ok = attach_compare_option(vs, options.compare, options.compare_format) && ok;
  std::fflush(stdout);
  return true;
}

// A log of VMAF needs pictures (the metric window of them) that VMAF takes: otherwise nothing
// is measured, rather than a log without its values.
bool vmaf_can_measure(const SessionState& session, const ComparisonState& comparison,
                      const MetricLog& log) {
  for (const MetricExtractor* metric : log.metrics) {
    if (!metric->needs_previous) continue;
    MetricWindows windows;
    resolve_metric_windows(session, comparison, &windows.luma, &windows.chroma);
    const std::string refusal = vmaf_refusal(windows.luma, session.sample_bits);
    if (refusal.empty()) continue;
    tell_metric_failure(session, refusal);
    return false;
  }
  return true;
}

// The pass over every frame of the pair, then the log, the plot and the summary. False when
// anything failed (its message has been printed).
bool measure_the_pair(ViewerState& vs, const StartOptions& options, MetricLog& log) {
  if (!slot_has_planes(vs.session, kCompareSlot))
    return fail("The compare sequence was closed by the commands: nothing to measure");
  // Its pictures would never change and the pass would never end.
  if (slot_reads_nothing(vs.session, kMainSlot) || slot_reads_nothing(vs.session, kCompareSlot))
    return fail(
        "The field mode set by interlace reads no picture of these files: nothing to measure");
  if (!vmaf_can_measure(vs.session, vs.comparison, log)) return false;
  bool ok = true;
  if (!measure_every_frame(vs, log)) {
    ok = false;
  } else if (log.frames.empty()) {
    const int slot = vs.comparison.compare_ended ? kCompareSlot : kMainSlot;
    std::fprintf(stderr, "No frame could be compared: %s has no picture to read\n",
                 vs.session.slot_name[slot]);
    ok = false;
  }
  if (!options.log.empty()) ok = write_log_file(vs, log, options.log) && ok;
  if (!options.plot.empty()) ok = write_plot_file(vs, log, options.plot) && ok;
  end_if_signalled(vs);  // no summary of a measurement that was cut short
  return print_checked("Summary", summary_text(log)) && ok;
}

// The end of every batch run that opened its sequences: the open log, the failures counted on
// the way, --strict and standard output decide the status.
int finish_the_run(ViewerState& vs, const StartOptions& options, bool ok) {
  ok = end_metric_log(vs) && ok;
  end_if_signalled(vs);
  // Each refused command and each failed save has printed its message.
  ok = ok && vs.run.command_failures == 0 && vs.session.save_failed == 0;
  ok = passes_strict(vs.run, options) && ok;
  close_sequence(vs);
  ok = standard_output_kept() && ok;
  std::fflush(nullptr);
  return ok ? 0 : kFailureStatus;
}

}  // namespace

int run_batch(ViewerState& vs, const StartOptions& options, int count, char** args) {
  // No window: SDL's dummy driver unless the user chose one. Nothing reads the terminal:
  // standard input is read only as a sequence of the command line ("-", /dev/stdin), which
  // opens a stream of its own.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  const bool sequence_on_standard_input = names_standard_input_sequence(options, count, args);
  if (!sequence_on_standard_input) stop_reading_standard_input();
  vs.run.batch_mode = true;
  quit_handler = stay;
  if (!options.pairs.empty()) return run_pairs(vs, options);
  if (!options_fit_a_batch_run(options, count)) return kFailureStatus;
  bool ok = true;
  const bool opened = open_the_sequences(vs, options, count, args, ok);
  if (sequence_on_standard_input) stop_reading_standard_input();
  if (!opened) return kFailureStatus;
  // The run writes the log and the plot itself: the log keeps no paths of its own. Their names
  // are the run's from here on; one the viewer reads or the other's ends the run now.
  MetricLog log;
  log.metrics = options.metrics;
  log.log_format = options.log_format;
  struct ClaimsDone {
    ViewerState& vs;
    const MetricLog& log;
    ~ClaimsDone() { release_outputs(vs.run, &log); }
  } claims_done{vs, log};
  if (!claim_option_outputs(vs, &log, options.log, options.plot)) {
    close_sequence(vs);
    return kFailureStatus;
  }

  if (!options.no_script) run_script_file(vs, vs.run.cfg_path);
  for (size_t k = 0; k < options.exec.size() && vs.run.quit_flag == 0; ++k)
    run_command_text(vs, options.exec[k]);
  // A signal during the commands (a program of "?" that ends on it as well) ends the run before
  // the pass: nothing measured is no log, so the old --log and --plot files stay as they were.
  end_if_signalled(vs);

  if (!sequence_is_open(vs.session))
    ok = fail("No sequence is open: nothing to measure");
  else if (!options.compare.empty() && ok)
    ok = measure_the_pair(vs, options, log);
  return finish_the_run(vs, options, ok);
}

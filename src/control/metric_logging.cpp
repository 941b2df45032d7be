/*
 * Keeps the one open metric log that the viewer state points to, from its allocation to the
 * writing of its report files. Starting a log claims its paths under the log's own address, ending
 * it writes the files, then drops the claims and frees it, and discarding skips the writing. Both
 * report writers go through one helper that checks for conflicts again just before the file is
 * written. Setting the standard output aside has to come before anything that should stay out of a
 * log sent there.
 */
#include "control/metric_logging.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "analysis/metric_log.h"
#include "control/metric_reports.h"
#include "control/report_names.h"
#include "model/output_claims.h"

void start_metric_log(ViewerState& vs, const std::vector<const MetricExtractor*>& metrics,
                      const std::string& log_path, const std::string& plot_path) {
  // The result is ignored: a new log starts even if the old one could not be written.
  end_metric_log(vs);
  vs.comparison.metric_log = new MetricLog{metrics, {}, log_path, plot_path};
  if (!log_path.empty() && !names_standard_output(log_path))
    claim_output(vs.run, OutputKind::log, vs.comparison.metric_log, log_path);
  if (!plot_path.empty())
    claim_output(vs.run, OutputKind::plot, vs.comparison.metric_log, plot_path);
}

bool set_standard_output_aside_for_log(ViewerState& vs) {
  // A second call must stop here, since it would keep a copy of standard error as the log's
  // output.
  if (vs.run.log_output_fd >= 0) return true;
  // Text still buffered belongs to the old standard output; after dup2 it would come out on
  // standard error.
  std::fflush(stdout);
  const int kept = dup(STDOUT_FILENO);
  if (kept < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "Log to the standard output not possible: %s\n", std::strerror(errno));
    if (kept >= 0) close(kept);
    return false;
  }
  vs.run.log_output_fd = kept;
  return true;
}

bool end_metric_log(ViewerState& vs) {
  MetricLog* log = vs.comparison.metric_log;
  if (log == nullptr) return true;
  vs.comparison.metric_log = nullptr;
  bool written = true;
  // The write stands left of && so that a failed log does not stop the plot from being tried,
  // while the failure still reaches the result.
  if (!log->log_path.empty()) written = write_log_file(vs, *log, log->log_path) && written;
  if (!log->plot_path.empty()) written = write_plot_file(vs, *log, log->plot_path) && written;
  // The claims hold until both files are written, and go before the delete because the log's
  // address identifies them.
  release_outputs(vs.run, log);
  delete log;
  return written;
}

void discard_metric_log(ViewerState& vs) {
  if (vs.comparison.metric_log == nullptr) return;
  release_outputs(vs.run, vs.comparison.metric_log);
  delete vs.comparison.metric_log;
  vs.comparison.metric_log = nullptr;
}

bool claim_option_outputs(ViewerState& vs, OutputWriter writer, const std::string& log_path,
                          const std::string& plot_path) {
  const struct {
    OutputKind kind;
    const std::string& path;
    const char* option;
    const char* what;
  } outputs[] = {{OutputKind::log, log_path, "--log", "Log"},
                 {OutputKind::plot, plot_path, "--plot", "Plot"}};
  // The standard output is no file kelo reads or names: nothing to claim there.
  const auto claimed = [](const std::string& path) {
    return !path.empty() && !names_standard_output(path);
  };
  for (const auto& output : outputs)
    if (claimed(output.path)) claim_output(vs.run, output.kind, writer, output.path, output.option);
  // Checking starts only once both paths are claimed, so the same file given to --log and --plot
  // is found as a conflict.
  for (const auto& output : outputs) {
    if (!claimed(output.path)) continue;
    const OutputConflict conflict =
        find_output_conflict(vs.session, vs.run, output.path, output.kind, writer);
    if (conflict.found()) {
      std::fputs(not_written_message(output.what, output.path, conflict).c_str(), stderr);
      release_outputs(vs.run, writer);
      return false;
    }
  }
  return true;
}

void end_metric_log_before_another_sequence(ViewerState& vs) {
  const MetricLog* log = vs.comparison.metric_log;
  // A log that has no frame yet (a script's "log" before its "cmp") goes on with the new pair.
  if (log == nullptr || log->frames.empty()) return;
  // A copy, because ending the log deletes the strings it comes from.
  const std::string name = log->log_path.empty() ? log->plot_path : log->log_path;
  if (end_metric_log(vs) && !name.empty())
    std::fprintf(stderr, "Log %s ended and written: another sequence is opened\n", name.c_str());
}

bool write_standard_output(const RunState& run, const std::string& text, std::string& error) {
  std::fflush(stdout);
  const int fd = run.log_output_fd >= 0 ? run.log_output_fd : STDOUT_FILENO;
  // write may take only part of the text: if 4 of 10 bytes go out, the next call starts at byte 4
  // and asks for 6. Empty text succeeds without a call.
  for (size_t done = 0; done < text.size();) {
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    // Zero counts as a failure too, otherwise the loop could repeat without progress.
    if (written <= 0) {
      error = written < 0 ? std::strerror(errno) : "nothing could be written";
      return false;
    }
    done += size_t(written);
  }
  return true;
}

namespace {

// Writes the text unless the path is a file the viewer reads or one another output is to write:
// emptying it would destroy what is being compared or written. `what` names the file in the
// messages ("Log", "Plot").
bool write_report(const ViewerState& vs, const char* what, OutputKind kind, const MetricLog& log,
                  const std::string& path, const std::string& text) {
  std::string error;
  // Only a log can go to the standard output; a plot's path is handled as a file name whatever it
  // is.
  if (kind == OutputKind::log && names_standard_output(path)) {
    if (write_standard_output(vs.run, text, error)) return true;
    std::fprintf(stderr, "%s %s not written: %s\n", what, path.c_str(), error.c_str());
    return false;
  }
  const OutputConflict conflict = find_output_conflict(vs.session, vs.run, path, kind, &log);
  if (conflict.found()) {
    std::fputs(not_written_message(what, path, conflict).c_str(), stderr);
    return false;
  }
  if (write_text_file(path, text, error)) return true;
  std::fprintf(stderr, "%s %s not written: %s\n", what, path.c_str(), error.c_str());
  return false;
}

}  // namespace

bool write_plot_file(const ViewerState& vs, const MetricLog& log, const std::string& path) {
  const std::string title =
      std::string(vs.session.slot_name[kMainSlot]) + " against " +
      (vs.session.slot_name[kCompareSlot][0] != '\0' ? vs.session.slot_name[kCompareSlot]
                                                     : "no compare sequence");
  return write_report(vs, "Plot", OutputKind::plot, log, path, svg_plot_text(log, title));
}

bool write_log_file(const ViewerState& vs, const MetricLog& log, const std::string& path) {
  return write_report(vs, "Log", OutputKind::log, log, path, log_text_for(log, path));
}

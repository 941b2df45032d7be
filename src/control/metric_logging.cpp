#include "control/metric_logging.h"

#include <cstdio>

#include "analysis/metric_log.h"
#include "control/metric_reports.h"
#include "model/save_output.h"

void start_metric_log(ViewerState& vs, const std::vector<const MetricExtractor*>& metrics,
                      const std::string& log_path, const std::string& plot_path) {
  end_metric_log(vs);
  vs.metric_log = new MetricLog{metrics, {}, log_path, plot_path};
}

bool end_metric_log(ViewerState& vs) {
  MetricLog* log = vs.metric_log;
  if (log == nullptr) return true;
  vs.metric_log = nullptr;
  bool written = true;
  if (!log->log_path.empty()) written = write_log_file(vs, *log, log->log_path) && written;
  if (!log->plot_path.empty()) written = write_plot_file(vs, *log, log->plot_path) && written;
  delete log;
  return written;
}

void end_metric_log_before_another_sequence(ViewerState& vs) {
  const MetricLog* log = vs.metric_log;
  // A log that has no frame yet (a script's "log" before its "cmp") goes on with the new pair.
  if (log == nullptr || log->frames.empty()) return;
  const std::string name = log->log_path.empty() ? log->plot_path : log->log_path;
  if (end_metric_log(vs) && !name.empty())
    std::fprintf(stderr, "Log %s ended and written: another sequence is opened\n", name.c_str());
}

namespace {

// Writes the text unless the path is a file the viewer reads: emptying it would destroy what is
// being compared. `what` names the file in the messages ("Log", "Plot").
bool write_report(const ViewerState& vs, const char* what, const std::string& path,
                  const std::string& text) {
  const char* role = viewer_file_role(vs, path.c_str());
  std::string error;
  if (role != nullptr)
    error = std::string("it is the ") + role;
  else if (write_text_file(path, text, error))
    return true;
  std::fprintf(stderr, "%s %s not written: %s\n", what, path.c_str(), error.c_str());
  return false;
}

}  // namespace

bool write_plot_file(const ViewerState& vs, const MetricLog& log, const std::string& path) {
  const std::string title =
      std::string(vs.slot_name[kMainSlot]) + " against " +
      (vs.slot_name[kCompareSlot][0] != '\0' ? vs.slot_name[kCompareSlot] : "no compare sequence");
  return write_report(vs, "Plot", path, svg_plot_text(log, title));
}

bool write_log_file(const ViewerState& vs, const MetricLog& log, const std::string& path) {
  return write_report(vs, "Log", path, log_text_for(log, path));
}

#include "control/metric_logging.h"

#include <cstdio>

#include "analysis/metric_log.h"
#include "control/metric_reports.h"

void start_metric_log(ViewerState& vs, const std::vector<int>& metric_types,
                      const std::string& log_path, const std::string& plot_path) {
  end_metric_log(vs);
  vs.metric_log = new MetricLog{metric_types, {}, log_path, plot_path};
}

bool end_metric_log(ViewerState& vs) {
  MetricLog* log = vs.metric_log;
  if (log == nullptr) return true;
  vs.metric_log = nullptr;
  bool written = true;
  if (!log->log_path.empty()) written = write_log_file(*log, log->log_path) && written;
  if (!log->plot_path.empty()) written = write_plot_file(vs, *log, log->plot_path) && written;
  delete log;
  return written;
}

bool write_plot_file(const ViewerState& vs, const MetricLog& log, const std::string& path) {
  const std::string title =
      std::string(vs.slot_name[kMainSlot]) + " against " +
      (vs.slot_name[kCompareSlot][0] != '\0' ? vs.slot_name[kCompareSlot] : "no compare sequence");
  std::string error;
  if (write_text_file(path, svg_plot_text(log, title), error)) return true;
  std::fprintf(stderr, "Plot %s not written: %s\n", path.c_str(), error.c_str());
  return false;
}

bool write_log_file(const MetricLog& log, const std::string& path) {
  std::string error;
  if (write_text_file(path, log_text_for(log, path), error)) return true;
  std::fprintf(stderr, "Log %s not written: %s\n", path.c_str(), error.c_str());
  return false;
}

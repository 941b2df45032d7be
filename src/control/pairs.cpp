#include "control/pairs.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/metric_registry.h"
#include "control/end_signals.h"
#include "control/metric_logging.h"
#include "control/metric_reports.h"
#include "control/pair_list.h"
#include "control/report_names.h"
#include "control/standard_output.h"
#include "model/output_claims.h"
#include "model/text_input.h"
#include "model/worker_pool.h"

namespace {

constexpr int kFailureStatus = 2;

// A list is held whole; a pipe may give at most this much.
constexpr int64_t kListPipeMaxBytes = kInfoPipeMaxBytes;

// What the one-pair run printed as its summary, taken apart for the table.
struct PairSummary {
  bool found = false;
  std::string frames;
  std::vector<std::pair<std::string, std::string>> cells;  // "PSNR Y" and its pooled value or mean
  std::string first_difference;                            // "21/41/61", "-" for none
};

struct PairRun {
  PairLine entry;
  int number = 0;  // from 1, in list order
  std::string output_path, log_path;
  pid_t pid = -1;
  bool done = false;
  int status = kFailureStatus;
  std::string output;  // what the run printed, standard output and error in the order written
  std::string log;     // its log, empty when it wrote none
  PairSummary summary;
};

// The whole text of a file the run wrote; empty when there is none.
std::string read_whole(const std::string& path) {
  std::string text;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return text;
  char buffer[1 << 16];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    text.append(buffer, got);
  std::fclose(file);
  return text;
}

// The text of the list; false after a message naming it.
bool read_list(const std::string& path, std::string& text) {
  std::string refusal;
  std::FILE* list = open_text_input(path.c_str(), kNoLimit, kListPipeMaxBytes, refusal);
  if (list == nullptr) {
    std::fprintf(stderr, "Pair list %s not read: %s\n", path.c_str(),
                 refusal.empty() ? std::strerror(errno) : refusal.c_str());
    return false;
  }
  char buffer[1 << 16];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, list)) > 0;)
    text.append(buffer, got);
  const bool failed = std::ferror(list) != 0;
  std::fclose(list);
  if (failed) std::fprintf(stderr, "Pair list %s not read: a read failed\n", path.c_str());
  return !failed;
}

std::string where(const StartOptions& options, const PairLine& entry) {
  return options.pairs + ", line " + std::to_string(entry.line);
}

// The log format of the run, and so of each pair's: CSV or JSON.
LogFormat merged_log_format(const StartOptions& options) {
  if (options.log_format != LogFormat::by_name) return options.log_format;
  return report_kind_of_name(options.log) == ReportKind::json_log &&
                 !names_standard_output(options.log)
             ? LogFormat::json
             : LogFormat::csv;
}

std::string metric_list(const StartOptions& options) {
  std::string list;
  for (const MetricExtractor* metric : options.metrics)
    list += (list.empty() ? "" : ",") + std::string(metric->name);
  return list;
}

// The command line of one pair's batch run: the run's options, then the pair.
std::vector<std::string> pair_arguments(const std::string& self, const StartOptions& options,
                                        const PairRun& run, int threads) {
  std::vector<std::string> args = {self, "--batch", "--threads=" + std::to_string(threads),
                                   "--metrics=" + metric_list(options)};
  if (!run.log_path.empty()) {
    args.push_back(merged_log_format(options) == LogFormat::json ? "--log-format=json"
                                                                 : "--log-format=csv");
    args.push_back("--log=" + run.log_path);
  }
  if (options.no_script) args.push_back("--no-script");
  if (!options.vmaf_model_name.empty()) args.push_back("--vmaf-model=" + options.vmaf_model_name);
  if (options.strict) args.push_back("--strict");
  for (const std::string& commands : options.exec) args.push_back("--exec=" + commands);
  args.push_back("--compare=" + run.entry.dist);
  args.push_back("--");
  args.push_back(run.entry.ref);
  if (!run.entry.size.empty()) args.push_back(run.entry.size);
  if (!run.entry.format.empty()) args.push_back(run.entry.format);
  return args;
}

// The run's own binary, for the pairs' runs.
std::string own_binary() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  path[length] = '\0';
  return path;
}

}  // namespace

namespace {

// "PSNR Y: mean 95.7295 min ... pooled 67.2953": the label and the pooled value, else the mean.
bool take_metric_line(const std::string& line, PairSummary& summary) {
  const size_t colon = line.find(": mean ");
  if (colon == std::string::npos) return false;
  const size_t pooled = line.find(" pooled ");
  const size_t value_at = pooled != std::string::npos ? pooled + 8 : colon + 7;
  const size_t value_end = line.find(' ', value_at);
  summary.cells.emplace_back(line.substr(0, colon), line.substr(value_at, value_end - value_at));
  return true;
}

// "First difference: Y frame 21, U none, V frame 61" as "21/-/61".
std::string first_difference_cell(const std::string& line) {
  std::string cell;
  size_t at = 0;
  for (int plane = 0; plane < 3; ++plane) {
    const size_t comma = line.find(',', at);
    const std::string part = line.substr(at, comma == std::string::npos ? comma : comma - at);
    const size_t frame = part.find("frame ");
    cell += (plane > 0 ? "/" : "") + (frame == std::string::npos ? "-" : part.substr(frame + 6));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return cell;
}

// Takes the summary block out of a pair's output; the rest stays there to be passed on.
void take_summary(PairRun& run) {
  const size_t start = run.output.rfind("\nSummary of ") != std::string::npos
                           ? run.output.rfind("\nSummary of ") + 1
                           : (run.output.rfind("Summary of ", 0) == 0 ? 0 : std::string::npos);
  if (start == std::string::npos) return;
  PairSummary& summary = run.summary;
  size_t at = start;
  size_t end = run.output.find('\n', at);
  const std::string heading = run.output.substr(at, end - at);
  summary.frames = heading.substr(11, heading.find(' ', 11) - 11);
  for (at = end + 1; at < run.output.size(); at = end + 1) {
    end = run.output.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = run.output.substr(at, end - at);
    if (line.rfind("First difference:", 0) == 0) {
      summary.first_difference = first_difference_cell(line.substr(17));
      summary.found = true;
      run.output.erase(start, end + 1 - start);
      return;
    }
    if (!take_metric_line(line, summary)) break;
  }
  summary.cells.clear();  // no summary of kelo's: the lines are passed on as they are
}

// The pair's lines on standard error, each after "pair N: ", then its failure.
void pass_on_output(const StartOptions& options, const PairRun& run) {
  for (size_t at = 0; at < run.output.size();) {
    size_t end = run.output.find('\n', at);
    if (end == std::string::npos) end = run.output.size();
    std::fprintf(stderr, "pair %d: %s\n", run.number, run.output.substr(at, end - at).c_str());
    at = end + 1;
  }
  if (!run.entry.error.empty())
    std::fprintf(stderr, "pair %d (%s) not measured: %s\n", run.number,
                 where(options, run.entry).c_str(), run.entry.error.c_str());
  else if (run.status != 0)
    std::fprintf(stderr, "pair %d (%s) failed: status %d\n", run.number,
                 where(options, run.entry).c_str(), run.status);
}

}  // namespace

namespace {

// The lines of a pair's CSV log after its header, each with the pair's number in front.
std::string csv_rows(const PairRun& run) {
  std::string rows;
  const size_t header_end = run.log.find('\n');
  if (header_end == std::string::npos) return rows;
  const std::string number = std::to_string(run.number) + ",";
  for (size_t at = header_end + 1; at < run.log.size();) {
    size_t end = run.log.find('\n', at);
    if (end == std::string::npos) end = run.log.size() - 1;
    rows += number + run.log.substr(at, end + 1 - at);
    at = end + 1;
  }
  return rows;
}

std::string merged_csv(const std::vector<PairRun>& runs) {
  std::string text = "pair,frame,metric,y,u,v\n";
  for (const PairRun& run : runs) text += csv_rows(run);
  return text;
}

// Each pair with its line, files, status and its own JSON log (null when it wrote none),
// indented one level further.
std::string merged_json(const std::vector<PairRun>& runs) {
  std::string version = version_text();
  version.pop_back();
  std::string text = "{\n  \"version\": " + json_string(version) + ",\n  \"pairs\": [";
  for (const PairRun& run : runs) {
    text += run.number > 1 ? ",\n" : "\n";
    text += "    {\"pair\": " + std::to_string(run.number) +
            ", \"line\": " + std::to_string(run.entry.line) +
            ", \"ref\": " + json_string(run.entry.ref) +
            ", \"dist\": " + json_string(run.entry.dist) +
            ", \"status\": " + std::to_string(run.status);
    if (!run.entry.error.empty()) text += ", \"error\": " + json_string(run.entry.error);
    std::string log = run.log;
    while (!log.empty() && log.back() == '\n') log.pop_back();
    for (size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1))
      log.insert(at + 1, "    ");
    text += ", \"log\": " + (log.empty() ? std::string("null") : log) + "}";
  }
  return text + "\n  ]\n}\n";
}

// Columns padded to their widest cell, two spaces apart; the last one unpadded.
std::string table_text(const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths;
  for (const auto& row : rows)
    for (size_t k = 0; k < row.size(); ++k) {
      if (widths.size() <= k) widths.push_back(0);
      widths[k] = std::max(widths[k], row[k].size());
    }
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (size_t k = 0; k < row.size(); ++k) {
      line += row[k];
      if (k + 1 < row.size()) line.append(widths[k] - row[k].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();  // empty cells at the end
    text += line + "\n";
  }
  return text;
}

// One row per pair: its number, line, status, frames, each metric's pooled PSNR or mean per
// plane, the first differing frames, and the two files.
std::string summary_table(const std::vector<PairRun>& runs) {
  std::vector<std::string> labels;
  for (const PairRun& run : runs)
    if (labels.empty())
      for (const auto& cell : run.summary.cells) labels.push_back(cell.first);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> heading = {"pair", "line", "status", "frames"};
  heading.insert(heading.end(), labels.begin(), labels.end());
  heading.insert(heading.end(), {"first difference", "ref", "dist"});
  rows.push_back(heading);
  int failed = 0;
  for (const PairRun& run : runs) {
    failed += run.status != 0;
    const PairSummary& summary = run.summary;
    std::vector<std::string> row = {std::to_string(run.number), std::to_string(run.entry.line),
                                    run.status == 0 ? "ok" : "failed",
                                    summary.found ? summary.frames : "-"};
    for (const std::string& label : labels) {
      std::string value = "-";
      for (const auto& cell : summary.cells)
        if (cell.first == label) value = cell.second;
      row.push_back(value);
    }
    row.insert(row.end(),
               {summary.found ? summary.first_difference : "-", run.entry.ref, run.entry.dist});
    rows.push_back(row);
  }
  const size_t count = runs.size();
  return "Summary of " + std::to_string(count) + (count == 1 ? " pair: " : " pairs: ") +
         std::to_string(int(count) - failed) + " measured, " + std::to_string(failed) +
         " failed\n" + table_text(rows) +
         "PSNR is pooled (the PSNR of the mean MSE), the other metrics are means over the "
         "frames\n";
}

}  // namespace

namespace {

// The options that do not go with --pairs, each with its message.
bool options_fit_pairs(const StartOptions& options) {
  const char* problem = nullptr;
  if (!options.positional.empty())
    problem = "--pairs takes the sequences from its list: no file name goes with it";
  else if (!options.compare.empty())
    problem = "--pairs takes the compare sequences from its list: --compare does not go with it";
  else if (!options.plot.empty())
    problem = "--plot draws one pair: it does not go with --pairs";
  else if (options.log_format == LogFormat::vmaf_json || options.log_format == LogFormat::vmaf_csv)
    problem =
        "--log-format vmaf-json and vmaf-csv hold one pair: with --pairs the log is csv or json";
  if (problem != nullptr) std::fprintf(stderr, "kelo: %s\n", problem);
  return problem == nullptr;
}

// The log may replace none of the files it measures, nor the list.
bool log_spares_the_inputs(const StartOptions& options, const std::vector<PairRun>& runs) {
  if (options.log.empty() || names_standard_output(options.log)) return true;
  const auto refuse = [&](const std::string& what) {
    std::fprintf(stderr, "Log %s not written: it is %s; nothing is measured\n", options.log.c_str(),
                 what.c_str());
    return false;
  };
  if (names_share_output_file(options.log, options.pairs)) return refuse("the list of pairs");
  for (const PairRun& run : runs) {
    if (!run.entry.error.empty()) continue;
    const std::string of = " of pair " + std::to_string(run.number) + " (" + options.pairs +
                           ", line " + std::to_string(run.entry.line) + ")";
    if (names_share_output_file(options.log, run.entry.ref)) return refuse("the ref" + of);
    if (names_share_output_file(options.log, run.entry.dist)) return refuse("the dist" + of);
  }
  return true;
}

// A private folder for the pairs' logs and output, removed at the end.
struct ScratchFolder {
  std::string path;
  std::vector<std::string> files;
  bool make() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/kelo-pairs.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "kelo: no folder for the pairs' logs in %s: %s\n",
                   pattern.substr(0, pattern.rfind('/')).c_str(), std::strerror(errno));
      return false;
    }
    path = pattern;
    return true;
  }
  std::string file(const std::string& name) {
    files.push_back(path + "/" + name);
    return files.back();
  }
  void remove() {
    for (const std::string& name : files) unlink(name.c_str());
    files.clear();
    if (!path.empty()) rmdir(path.c_str());
    path.clear();
  }
  ~ScratchFolder() { remove(); }
};

}  // namespace

namespace {

// The scheduler: up to `jobs` pairs' runs at once, each with `threads` workers.
class PairScheduler {
 public:
  PairScheduler(const StartOptions& options, std::vector<PairRun>& runs, int jobs, int threads)
      : options_(options), runs_(runs), jobs_(jobs), threads_(threads), self_(own_binary()) {}

  // Runs every pair; the output of each is passed on, in list order, as soon as those before it
  // are done. An end signal stops the runs.
  void run_all() {
    size_t next = 0;
    for (;;) {
      if (pending_end_signal() != 0) return stop_all();
      while (running_ < jobs_ && next < runs_.size()) start(runs_[next++]);
      pass_on_finished();
      if (running_ == 0 && next == runs_.size()) return;
      take_one_end(true);
    }
  }

 private:
  void start(PairRun& run) {
    if (!run.entry.error.empty()) {
      run.done = true;
      return;
    }
    const int output =
        open(run.output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (output >= 0 && !self_.empty())
      run.pid = start_program(pair_arguments(self_, options_, run, threads_), output);
    const int reason = errno;
    if (output >= 0) close(output);
    if (run.pid < 0) {
      run.done = true;
      run.entry.error = std::string("its run could not start: ") + std::strerror(reason);
      return;
    }
    ++running_;
  }

  // Takes the end of a pair's run that has ended, if any; else waits a little (a signal cuts
  // the wait short).
  void take_one_end(bool with_summary) {
    int status = 0;
    const pid_t ended = waitpid(-1, &status, WNOHANG);
    if (ended <= 0) {
      if (ended < 0 && errno == ECHILD) running_ = 0;  // none left to wait for
      usleep(10000);
      return;
    }
    for (PairRun& run : runs_)
      if (run.pid == ended && !run.done) {
        run.done = true;
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        --running_;
        run.output = read_whole(run.output_path);
        if (!run.log_path.empty()) run.log = read_whole(run.log_path);
        if (with_summary) take_summary(run);
      }
  }

  void pass_on_finished() {
    while (passed_ < runs_.size() && runs_[passed_].done)
      pass_on_output(options_, runs_[passed_++]);
  }

  // The end signal goes on to each pair's run, which writes what it measured; their logs and
  // lines are gathered as they end, the lines passed on for those that ran.
  void stop_all() {
    for (PairRun& run : runs_)
      if (run.pid > 0 && !run.done) kill(run.pid, pending_end_signal());
    while (running_ > 0) take_one_end(false);
    for (; passed_ < runs_.size(); ++passed_)
      if (runs_[passed_].pid > 0) pass_on_output(options_, runs_[passed_]);
  }

  const StartOptions& options_;
  std::vector<PairRun>& runs_;
  const int jobs_, threads_;
  const std::string self_;
  int running_ = 0;
  size_t passed_ = 0;
};

// The merged log, whole or not at all; false after a message.
bool write_merged_log(const ViewerState& vs, const StartOptions& options,
                      const std::vector<PairRun>& runs) {
  if (options.log.empty()) return true;
  // Cut short before any pair logged a frame: nothing measured replaces no old log.
  const auto logged = [](const PairRun& run) { return !run.log.empty(); };
  if (pending_end_signal() != 0 && std::none_of(runs.begin(), runs.end(), logged)) return true;
  const std::string text =
      merged_log_format(options) == LogFormat::json ? merged_json(runs) : merged_csv(runs);
  std::string error;
  const bool written = names_standard_output(options.log)
                           ? write_standard_output(vs.run, text, error)
                           : write_text_file(options.log, text, error);
  if (!written)
    std::fprintf(stderr, "Log %s not written: %s\n", options.log.c_str(), error.c_str());
  return written;
}

}  // namespace

int run_pairs(ViewerState& vs, const StartOptions& options) {
  if (!options_fit_pairs(options)) return kFailureStatus;
  std::string text;
  if (!read_list(options.pairs, text)) return kFailureStatus;
  std::vector<PairRun> runs;
  for (const PairLine& entry : read_pair_list(text)) {
    runs.emplace_back();
    runs.back().entry = entry;
    runs.back().number = int(runs.size());
  }
  if (runs.empty()) {
    std::fprintf(stderr, "Pair list %s holds no pair\n", options.pairs.c_str());
    return kFailureStatus;
  }
  if (!log_spares_the_inputs(options, runs)) return kFailureStatus;
  ScratchFolder scratch;
  if (!scratch.make()) return kFailureStatus;
  for (PairRun& run : runs) {
    const std::string stem = "pair" + std::to_string(run.number);
    run.output_path = scratch.file(stem + ".out");
    if (!options.log.empty())
      run.log_path =
          scratch.file(stem + (merged_log_format(options) == LogFormat::json ? ".json" : ".csv"));
  }
  // The thread budget shared by the pairs' runs: as many at once as it has threads, each with
  // an equal share.
  const int budget = worker_count();
  const int jobs = std::max(1, std::min(budget, int(runs.size())));
  PairScheduler scheduler(options, runs, jobs, std::max(1, budget / jobs));
  scheduler.run_all();
  bool ok = write_merged_log(vs, options, runs);
  scratch.remove();
  end_if_signalled(vs);  // no summary of runs that were cut short
  for (const PairRun& run : runs) ok = ok && run.status == 0 && run.entry.error.empty();
  ok = print_checked("Summary", summary_table(runs)) && ok;
  ok = standard_output_kept() && ok;
  std::fflush(nullptr);
  return ok ? 0 : kFailureStatus;
}

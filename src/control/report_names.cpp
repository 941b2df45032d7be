/*
 * Sorts report names by their last characters alone, never looking at the file, and matches the
 * two spellings of standard output exactly.
 */
#include "control/report_names.h"

#include <cctype>
#include <cstring>

ReportKind report_kind_of_name(const std::string& path) {
  const auto ends_with = [&path](const char* suffix) {
    const size_t n = std::strlen(suffix);
    // Without this, the unsigned subtraction below would wrap for a name shorter than the suffix.
    if (path.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
      if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) != suffix[i])
        return false;
    return true;
  };
  if (ends_with(".csv")) return ReportKind::csv_log;
  if (ends_with(".json")) return ReportKind::json_log;
  if (ends_with(".svg")) return ReportKind::svg_plot;
  return ReportKind::none;
}

bool names_standard_output(const std::string& path) { return path == "-" || path == "/dev/stdout"; }

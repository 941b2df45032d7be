// The names of report files: which kind of report a name asks for by its suffix.
#pragma once

#include <string>

// What a report's file name asks for by its suffix, in any case (".csv", ".Json", ".SVG"):
// the one rule of the --log and --plot options, the log command and the writers.
enum class ReportKind { none, csv_log, json_log, svg_plot };
ReportKind report_kind_of_name(const std::string& path);

// "-" and "/dev/stdout": a log written straight to the standard output, with kelo's own lines
// moved to standard error for the run.
bool names_standard_output(const std::string& path);

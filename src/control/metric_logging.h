// The metric log of a session: started by the log command or the --log and --plot options,
// recorded by the comparison stage for every frame compared, written when it ends.
#pragma once

#include <string>
#include <vector>

#include "model/viewer_state.h"

struct MetricExtractor;  // analysis/metric_registry.h

// Starts a log of the metric types (ending and writing one that is open). log_path (.csv or
// .json) and plot_path (.svg) are written when the log ends; either may be empty. The log
// claims them until then.
void start_metric_log(ViewerState& vs, const std::vector<const MetricExtractor*>& metrics,
                      const std::string& log_path, const std::string& plot_path);

// For a log written to the standard output ("--log -", "--log /dev/stdout"): keeps that output
// for the log alone and sends everything else kelo prints there to standard error. Returns
// false after a message when it cannot.
bool set_standard_output_aside_for_log(ViewerState& vs);

// Ends the log, if one is open, and writes its file and plot. Returns false when one of them
// could not be written (a message has then gone to standard error).
bool end_metric_log(ViewerState& vs);

// Ends the log, if one is open, without writing anything.
void discard_metric_log(ViewerState& vs);

// Claims the files of the --log and --plot options (either may be empty) for the writer that
// writes them, before anything is measured. When one is a file the viewer reads or one another
// output is to write (also the other of the two), its message goes to standard error ("Log
// a.csv not written: it is the main sequence"), nothing stays claimed and false is returned.
bool claim_option_outputs(ViewerState& vs, OutputWriter writer, const std::string& log_path,
                          const std::string& plot_path);

// Ends and writes a log that holds frames before another main or compare sequence is opened,
// saying so on standard error: its rows are those of one pair of sequences, and frames of
// another pair would replace them frame number by frame number.
void end_metric_log_before_another_sequence(ViewerState& vs);

// Writes the plot of a log to an SVG file, headed by the names of the main and compare
// sequences. Returns false with a message on standard error when it could not be written, or
// when the path is a file the viewer reads or one another output than the log's own plot is to
// write (model/output_claims.h), which is left as it is.
bool write_plot_file(const ViewerState& vs, const MetricLog& log, const std::string& path);

// Writes a log to its file in its format (by default JSON for .json, CSV otherwise); false with
// a message when it failed or was refused, as for the plot. A log to the standard output is
// written there directly, in one piece, at the end.
bool write_log_file(const ViewerState& vs, const MetricLog& log, const std::string& path);

// Writes the whole text to the standard output kept for a log written there (kelo's own when
// none was kept). False with the reason in `error`.
bool write_standard_output(const RunState& run, const std::string& text, std::string& error);

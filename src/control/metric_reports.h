// What a metric log is turned into: the CSV and JSON logs, the summary printed by a batch run,
// and the SVG plot. Plain functions from a log to text, apart from the file writer.
//
// CSV: a header row "frame,metric,y,u,v", then one row per frame and metric, frames in
// ascending order and the metrics in the order of the log; the header never changes with the
// metrics chosen. JSON, shaped like libvmaf's: {"version", "frames": [{"frameNum", "metrics":
// {"psnr_y", ...}}], "pooled_metrics": {"psnr_y": {"min", "max", "mean", "harmonic_mean",
// "min_frame", "max_frame"} (and for PSNR "pooled_psnr", the PSNR of the mean MSE)},
// "first_difference": {"y", "u", "v"}}. Frame numbers are kelo's, counted from 1.
//
// Values are written in fixed notation with at least 6 decimals and as many more as it takes
// to read the same double back (PSNR of identical planes is 100.000000).
#pragma once

#include <string>

#include "analysis/metric_log.h"

// A value as the logs write it.
std::string format_log_value(double value);

std::string csv_log_text(const MetricLog& log);
std::string json_log_text(const MetricLog& log);

// The batch summary: the frame count, then per metric and plane the mean, the minimum with its
// frame, the maximum with its frame and, for PSNR, the pooled PSNR; then the first differing
// frame of each plane.
std::string summary_text(const MetricLog& log);

// An SVG picture with one panel per metric: the values over the frames, one line per plane,
// axes with ticks and units, and a dashed mark at the first differing frame of each plane.
// `title` heads the picture (for instance the two file names).
std::string svg_plot_text(const MetricLog& log, const std::string& title);

// The log text for the file name: JSON for a name ending in .json, CSV otherwise.
std::string log_text_for(const MetricLog& log, const std::string& path);

// Writes text to a file, whole or not at all (model/whole_file.h): on a failure the file is as it
// was. Returns false with the reason in `error`.
bool write_text_file(const std::string& path, const std::string& text, std::string& error);

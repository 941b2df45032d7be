// What a metric log is turned into: the CSV and JSON logs, the summary printed by a batch run,
// and the SVG plot; and the lines a frame's comparison prints. Plain functions to text, apart
// from the file writer.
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
#include "control/report_names.h"
#include "present/frame_pipeline.h"

// One frame's lines as the comparison tells them. The first-difference lines, "Y diff in 5
// frame" for each plane that differs for the first time. The metric line, "PSNR 5 Y:48.1308
// U:... V:...", with the running averages " AVG 5 Y:... U:... V:..." after it for metric_print 2
// (cut to 511 characters), without its line end.
std::string first_difference_lines(const FrameResult& frame);
std::string metric_line_text(const FrameResult& frame, const ComparisonState& comparison);

// A value as the logs write it.
std::string format_log_value(double value);

std::string csv_log_text(const MetricLog& log);
std::string json_log_text(const MetricLog& log);

// Logs in the shape of libvmaf's own JSON and CSV logs (vmaf_logs.cpp), so that scripts written
// for that tool read kelo's log unchanged: its field names (psnr_y, psnr_cb, psnr_cr for PSNR,
// float_ssim for the SSIM of Y), frames numbered from 0 (kelo's frame 1 is frameNum 0), values with
// 6 decimals. Metrics libvmaf has no name for (MSE, IDM, the SSIM of U and V) are left out.
//
// JSON: {"version", "fps", "frames": [{"frameNum", "metrics": {...}}], "pooled_metrics":
// {name: {"min", "max", "mean", "harmonic_mean"}}, "aggregate_metrics": {}}, laid out line by
// line as libvmaf writes it. CSV: "Frame,psnr_y,...," and one row per frame, each line ending in
// a comma as libvmaf's do.
std::string vmaf_json_log_text(const MetricLog& log);
std::string vmaf_csv_log_text(const MetricLog& log);

// The batch summary: the frame count, then per metric and plane the mean, the minimum with its
// frame, the maximum with its frame and, for PSNR, the pooled PSNR; then the first differing
// frame of each plane.
std::string summary_text(const MetricLog& log);

// An SVG picture with one panel per metric: the values over the frames, one line per plane,
// axes with ticks and units, and a dashed mark at the first differing frame of each plane.
// `title` heads the picture (for instance the two file names). Values that are not finite
// (NaN, infinities) are left out of the lines and the axis: a line breaks around them, and a
// note in the panel counts them per plane.
std::string svg_plot_text(const MetricLog& log, const std::string& title);

// Text as a JSON string literal, quotes included: quotes, backslashes and control characters
// escaped; anything that is not UTF-8 (a Latin-1 file name) as U+FFFD, so the file is UTF-8.
std::string json_string(const std::string& text);

// Text as XML character data or an attribute value: & < > " as entities; anything that is not
// UTF-8 as U+FFFD; control characters other than tab and newline, which XML 1.0 forbids or
// drops, visible as their Unicode pictures (U+0001 as U+2401) or U+FFFD.
std::string xml_text(const std::string& text);

// The log text in the log's format; when that goes by the name, JSON for a name ending in .json
// (any case), CSV otherwise (also for the standard output, "-").
std::string log_text_for(const MetricLog& log, const std::string& path);

// Writes text to a file, whole or not at all (model/whole_file.h): on a failure the file is as it
// was. Returns false with the reason in `error`.
bool write_text_file(const std::string& path, const std::string& text, std::string& error);

#include "analysis/metric_registry.h"

#include <cstring>

// The extractors, each defined in the file its row names.
extern const MetricExtractor kPsnrExtractor, kMseExtractor;  // squared_error_metrics.cpp
extern const MetricExtractor kIdmExtractor, kIdm0Extractor, kIdm1Extractor;  // idm_metrics.cpp
extern const MetricExtractor kSsimExtractor;                                 // ssim_metric.cpp
extern const MetricExtractor kVmafExtractor;                                 // vmaf_metric.cpp

namespace {

// The registry, in the order the option help and the log command list the metrics.
const MetricExtractor* const kExtractors[] = {
    &kPsnrExtractor,  // squared_error_metrics.cpp
    &kMseExtractor,   // squared_error_metrics.cpp
    &kIdmExtractor,   // idm_metrics.cpp
    &kIdm0Extractor,  // idm_metrics.cpp
    &kIdm1Extractor,  // idm_metrics.cpp
    &kSsimExtractor,  // ssim_metric.cpp
    &kVmafExtractor,  // vmaf_metric.cpp
};

// The metric command's codes; new codes come after these.
const MetricCode kCodes[] = {
    // code, extractor, name of a code without one, sum conversion
    {-1, nullptr, nullptr, true},          // the sum conversion
    {0, nullptr, "NONE", false},           // nothing measured
    {1, &kPsnrExtractor, nullptr, false},  // PSNR
    {2, &kMseExtractor, nullptr, false},   // MSE
    {3, &kIdmExtractor, nullptr, false},   // IDM
    {4, &kIdm0Extractor, nullptr, false},  // IDM0
    {5, &kIdm1Extractor, nullptr, false},  // IDM1
    {6, &kSsimExtractor, nullptr, false},  // SSIM
    {7, nullptr, "VQM", false},            // nothing measured
};

// The metrics the command chooses by name alone.
const MetricCode kChosenByName[] = {
    {kNoTypedCode, &kVmafExtractor, nullptr, false},  // VMAF
};

}  // namespace

MetricSetup setup_at_depth(const MetricFormat& format) {
  MetricSetup setup;
  setup.bit_depth = format.bit_depth;
  setup.peak = format.bit_depth > 8 ? double((uint32_t(1) << format.bit_depth) - 1) : 255.0;
  return setup;
}

MetricRegistry metric_registry() {
  return {kExtractors, sizeof kExtractors / sizeof kExtractors[0]};
}

const MetricExtractor* extractor_named(const char* name) {
  for (const MetricExtractor* extractor : kExtractors)
    if (std::strcmp(extractor->name, name) == 0) return extractor;
  return nullptr;
}

const MetricCode* metric_code(int32_t code) {
  for (const MetricCode& row : kCodes)
    if (row.code == code) return &row;
  return nullptr;
}

const MetricExtractor* extractor_of(const MetricCode* row) {
  return row != nullptr ? row->extractor : nullptr;
}

const MetricExtractor* extractor_of_code(int32_t code) { return extractor_of(metric_code(code)); }

const MetricCode* metric_chosen_by_name(const char* name) {
  for (const MetricCode& row : kChosenByName)
    if (std::strcmp(row.extractor->name, name) == 0) return &row;
  return nullptr;
}

MetricCodeTable metrics_chosen_by_name() {
  return {kChosenByName, sizeof kChosenByName / sizeof kChosenByName[0]};
}

const MetricCode* chosen_metric(const ComparisonState& comparison) {
  return comparison.named_metric != nullptr ? comparison.named_metric
                                            : metric_code(comparison.metric_type);
}

int32_t code_of(const MetricExtractor& extractor) {
  for (const MetricCode& row : kCodes)
    if (row.extractor == &extractor) return row.code;
  return 0;
}

int32_t code_after_sum_conversion() { return code_of(kPsnrExtractor); }

MetricCodeTable metric_codes() { return {kCodes, sizeof kCodes / sizeof kCodes[0]}; }

const char* metric_caption_name(int32_t code) { return metric_caption_name(metric_code(code)); }

const char* metric_caption_name(const MetricCode* row) {
  if (row == nullptr) return "UNKNOWN";
  if (row->extractor != nullptr) return row->extractor->caption_name;
  return row->caption_name != nullptr ? row->caption_name : "UNKNOWN";
}

std::string metric_names_joined(const char* separator) {
  std::string text;
  for (const MetricExtractor* extractor : kExtractors)
    text += (text.empty() ? "" : separator) + std::string(extractor->name);
  return text;
}

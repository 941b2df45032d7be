// PSNR and MSE: both functions of each window's sum of squared differences, so one measurement
// of it (or the comparison's difference pass) gives both.
#include "analysis/metric_registry.h"
#include "analysis/metrics.h"

namespace {

constexpr const char kPsnr[] = "psnr", kMse[] = "mse";  // the name and feature of each

void psnr_from_squared_errors(const SquaredErrors& errors, MetricResult& result) {
  const double peak = setup_at_depth({errors.bit_depth}).peak;
  double values[kPlaneCount];
  for (int p = 0; p < kPlaneCount; ++p)
    values[p] = psnr_of_squared_errors(double(errors.ssd[p]), double(errors.count[p]), peak);
  result.set(kPsnr, values);
}

void mse_from_squared_errors(const SquaredErrors& errors, MetricResult& result) {
  double values[kPlaneCount];
  for (int p = 0; p < kPlaneCount; ++p) values[p] = mse_from_ssd(errors.ssd[p], errors.count[p]);
  result.set(kMse, values);
}

void extract_psnr(const MetricInput& in, MetricResult& result) {
  psnr_from_squared_errors(measure_squared_errors(in.a, in.b, in.windows), result);
}

void extract_mse(const MetricInput& in, MetricResult& result) {
  mse_from_squared_errors(measure_squared_errors(in.a, in.b, in.windows), result);
}

}  // namespace

extern const MetricExtractor kPsnrExtractor = {
    kPsnr,                     // name
    "PSNR",                    // caption name
    "dB",                      // unit
    {kPsnr},                   // features
    false,                     // needs previous pictures
    false,                     // on 8-bit levels
    false,                     // in squared levels
    true,                      // pooled PSNR
    psnr_from_squared_errors,  // from squared errors (shares the difference pass)
    setup_at_depth,            // init
    extract_psnr,              // extract
    {5, true, 12},             // visible level: default gain, falls, origin
};

extern const MetricExtractor kMseExtractor = {
    kMse,                     // name
    "MSE",                    // caption name
    "levels\xC2\xB2",         // unit
    {kMse},                   // features
    false,                    // needs previous pictures
    false,                    // on 8-bit levels
    true,                     // in squared levels
    false,                    // pooled PSNR
    mse_from_squared_errors,  // from squared errors (shares the difference pass)
    setup_at_depth,           // init
    extract_mse,              // extract
    {5, false, 0},            // visible level: default gain, falls, origin
};

// The local-Gaussian family: IDM, IDM0 and IDM1, each the mean of a per-sample surprisal term
// over the 5x5 neighbourhood, summed row by row. Defined on 8-bit levels (the engine measures
// deeper pictures as copies scaled to 8 bits), so that their values and the gains of their
// visible levels mean the same at every depth.
#include "analysis/metric_bands.h"
#include "analysis/metric_registry.h"

namespace {

constexpr const char kIdm[] = "idm", kIdm0[] = "idm0", kIdm1[] = "idm1";  // the feature of each

template <IdmKind kind>
int idm_rows(const uint8_t* a, const uint8_t* b, int plane_width, int plane_height,
             SampleWindow window, RowSum* rows) {
  return idm_row_sums(kind, a, b, plane_width, plane_height, window, rows);
}

template <IdmKind kind>
void extract_idm_kind(const MetricInput& in, MetricResult& result, const char* feature) {
  static constexpr RowSumMetric kMetric{idm_rows<kind>, idm_value, 1};
  double values[kPlaneCount];
  measure_8bit_row_sums(kMetric, in.a, in.b, in.windows, values);
  result.set(feature, values);
}

void extract_idm(const MetricInput& in, MetricResult& r) {
  extract_idm_kind<IdmKind::idm>(in, r, kIdm);
}
void extract_idm0(const MetricInput& in, MetricResult& r) {
  extract_idm_kind<IdmKind::idm0>(in, r, kIdm0);
}
void extract_idm1(const MetricInput& in, MetricResult& r) {
  extract_idm_kind<IdmKind::idm1>(in, r, kIdm1);
}

}  // namespace

// Units: squared levels weighed by surprisal (nats), divided by it, or surprisal alone.
extern const MetricExtractor kIdmExtractor = {
    kIdm,                   // name
    "IDM",                  // caption name
    "levels\xC2\xB2 nats",  // unit
    {kIdm},                 // features
    false,                  // needs previous pictures
    true,                   // on 8-bit levels
    false,                  // in squared levels
    false,                  // pooled PSNR
    nullptr,                // from squared errors (shares the difference pass)
    setup_at_depth,         // init
    extract_idm,            // extract
    {5, false, 0},          // visible level: default gain, falls, origin
};

extern const MetricExtractor kIdm0Extractor = {
    kIdm0,                 // name
    "IDM0",                // caption name
    "levels\xC2\xB2/nat",  // unit
    {kIdm0},               // features
    false,                 // needs previous pictures
    true,                  // on 8-bit levels
    false,                 // in squared levels
    false,                 // pooled PSNR
    nullptr,               // from squared errors (shares the difference pass)
    setup_at_depth,        // init
    extract_idm0,          // extract
    {5, false, 0},         // visible level: default gain, falls, origin
};

extern const MetricExtractor kIdm1Extractor = {
    kIdm1,            // name
    "IDM1",           // caption name
    "nats",           // unit
    {kIdm1},          // features
    false,            // needs previous pictures
    true,             // on 8-bit levels
    false,            // in squared levels
    false,            // pooled PSNR
    nullptr,          // from squared errors (shares the difference pass)
    setup_at_depth,   // init
    extract_idm1,     // extract
    {255, false, 0},  // visible level: default gain, falls, origin
};

#include "analysis/metric_table.h"

namespace {

template <IdmKind kind>
int idm_rows(const uint8_t* a, const uint8_t* b, int plane_width, int plane_height,
             SampleWindow window, RowSum* rows) {
  return idm_row_sums(kind, a, b, plane_width, plane_height, window, rows);
}

// SSIM filters 5 rows above and below each band again: taller bands keep that small.
constexpr int32_t kSsimBandRows = 64;

constexpr MetricInfo kMetrics[] = {
    // type, name, from SSD, row sums, from sum, least band rows, default gain, level falls,
    // level origin, sum conversion, fusable with the difference pass
    {-1, nullptr, nullptr, nullptr, nullptr, 1, 0, false, 0, true, false},
    {0, "NONE", nullptr, nullptr, nullptr, 1, 0, false, 0, false, false},
    {1, "PSNR", psnr_from_ssd, nullptr, nullptr, 1, 5, true, 12, false, true},
    {2, "MSE", mse_from_ssd, nullptr, nullptr, 1, 5, false, 0, false, true},
    {3, "IDM", nullptr, idm_rows<IdmKind::idm>, idm_value, 1, 5, false, 0, false, false},
    {4, "IDM0", nullptr, idm_rows<IdmKind::idm0>, idm_value, 1, 5, false, 0, false, false},
    {5, "IDM1", nullptr, idm_rows<IdmKind::idm1>, idm_value, 1, 255, false, 0, false, false},
    {6, "SSIM", nullptr, ssim_row_sums, ssim_value, kSsimBandRows, 255, true, 0, false, false},
    {7, "VQM", nullptr, nullptr, nullptr, 1, 0, false, 0, false, false},
};

}  // namespace

const MetricInfo* metric_info(int32_t metric_type) {
  for (const MetricInfo& row : kMetrics)
    if (row.type == metric_type) return &row;
  return nullptr;
}

MetricTable metric_table() { return {kMetrics, sizeof kMetrics / sizeof kMetrics[0]}; }

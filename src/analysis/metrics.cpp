#include "analysis/metrics.h"

// Placeholder until the metric engine lands: computes nothing, like the types without a
// computation.
void compute_metric(ViewerState& vs, uint8_t* const planes_a[3], uint8_t* const planes_b[3],
                    SampleWindow luma_window, SampleWindow chroma_window, double results[3],
                    int* visible) {
  (void)vs, (void)planes_a, (void)planes_b, (void)luma_window, (void)chroma_window;
  (void)results, (void)visible;
}

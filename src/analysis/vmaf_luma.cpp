// Luma planes as the VMAF extractors take them.
#include <algorithm>

#include "analysis/vmaf_features.h"

void load_vmaf_luma(const PlaneView& plane, int bit_depth, VmafLuma& luma) {
  luma.width = plane.width;
  luma.height = plane.height;
  luma.bit_depth = bit_depth;
  luma.samples.resize(plane.samples());
  const uint32_t peak = (uint32_t(1) << bit_depth) - 1;
  // In bands of rows over the workers: a frame's copy would otherwise be the one part of its
  // scoring that runs on one thread.
  over_vmaf_row_bands(plane.width, plane.height, [&](int, RowBand band) {
    for (int y = band.first; y < band.first + band.count; ++y) {
      const uint8_t* in = plane.row(uint32_t(y));
      uint16_t* out = luma.samples.data() + size_t(y) * plane.width;
      if (bit_depth <= 8) {
        std::copy(in, in + plane.width, out);
      } else {
        for (uint32_t x = 0; x < plane.width; ++x)
          out[x] = uint16_t(std::min(sample16(in, x), peak));
      }
    }
  });
}

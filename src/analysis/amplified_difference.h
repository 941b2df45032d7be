// The amplified difference (compare mode 3): small coding differences made visible. The Y
// plane of the difference picture holds 128 + gain * (B - A), limited to 0..255, so equal
// samples are mid grey, and the U and V planes are neutral (128): the colour view and the Y-only
// view both show a grey-scale picture of the luma difference.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/picture.h"

constexpr int32_t kAmplifiedDifferenceMode = 3;
// The state starts with a gain of 16: a difference of one level is 16 levels of grey away from
// 128.
// Above this every difference of one level already reaches 0 or 255.
constexpr double kMaxDifferenceGain = 255.0;

// Writes 128 + gain * (b - a), rounded to the nearest level and limited to 0..255, for `count`
// samples. Returns whether any sample differs.
bool amplified_difference_plane(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t count,
                                double gain);

// True when any of the `count` samples of a and b differ.
bool planes_differ(const uint8_t* a, const uint8_t* b, size_t count);

// The difference stage of mode 3 over pictures of one geometry and depth, in bands of rows over
// the worker pool: the difference picture's Y plane by the formula above, its U and V planes
// 128, and for each plane whether it differs. Samples of b > 8 bits take 2^(b-1) + gain x d
// limited to 0..2^b - 1, and neutral chroma 2^(b-1). Planes of other sizes are left alone.
void build_amplified_difference(const Picture& a, const Picture& b, const Picture& difference,
                                double gain, bool differs[kPlaneCount]);

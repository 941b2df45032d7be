// Samples of 9 to 16 bits: two bytes each, little-endian, as ffmpeg's ...le formats store them.
// The display and the metrics that keep 8-bit meanings (the IDM family) see such pictures scaled
// to 8 bits, each sample rounded: round(v x 255 / (2^bits - 1)).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/picture.h"

// One row (or plane) of `count` two-byte samples scaled to 8 bits; values above the depth's
// peak (stray high bits in a file of fewer bits) are taken as the peak.
void scale_to_8_bits(const uint8_t* src, uint8_t* dst, size_t count, int bit_depth);

// The other way, for pictures the filters paint in 8-bit levels: each level as a two-byte sample
// of the depth, round(level x (2^bits - 1) / 255), so 0 stays 0 and 255 becomes the peak.
void widen_from_8_bits(const uint8_t* src, uint8_t* dst, size_t count, int bit_depth);

// The picture itself when it has 8-bit samples; otherwise an 8-bit copy of it in `storage`,
// whose planes are packed rows, valid while `storage` lives and is not changed.
Picture eight_bit_picture(const Picture& picture, std::vector<uint8_t> storage[3]);

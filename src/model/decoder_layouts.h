// Which of kelo's planar layouts a decoder's pixel format is delivered in: its own row when kelo
// reads its planes as they are (yuv420p, yuvj420p, yuv422p10le, gray12le, ...), otherwise the
// nearest planar row, into which libswscale converts it (nv12 to yuv420p, p010le to yuv420p10le,
// gbrp to yuv444p, yuv411p to yuv422p, yuv420p10be to yuv420p10le).
#pragma once

#include <cstdint>

#include "model/pixel_layout.h"

struct DecoderLayout {
  const PixelLayout* layout = nullptr;  // nullptr: no planar row can hold the format
  int target_format = -1;               // the AVPixelFormat of `layout`
  bool converted = false;               // false: the planes are copied as the decoder left them
};

// The row for an AVPixelFormat. The nearest row keeps every sample of the source: its chroma is
// subsampled no more than the source's in either direction (4:1:1 becomes 4:2:2, 4:4:0 becomes
// 4:4:4), its depth is the smallest kelo has at or above the source's, RGB becomes 4:4:4 and a
// format of luma (and alpha) only becomes grey; alpha is dropped.
DecoderLayout decoder_layout(int av_pixel_format);

// The plane sizes of a picture of the row at a luma size, chroma rounded up as decoders and
// ffmpeg's raw output have it (a 175x143 4:2:0 picture has 88x72 chroma); grey rows have none.
PictureGeometry decoded_geometry(const PixelLayout& layout, uint32_t width, uint32_t height);

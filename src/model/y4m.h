// YUV4MPEG2 (Y4M) files: a text header line that gives the picture geometry, then each picture
// after a text line that starts with "FRAME". The functions here only parse those lines from
// bytes the caller has read; they touch no file and no viewer state.
//
//   YUV4MPEG2 W<width> H<height> [F<num>:<den>] [I<p|t|b|m|?>] [A<num>:<den>] [C<colour>]
//             [X<anything>] ... '\n'
//   FRAME [<parameter> ...] '\n'
//
// Parameters are separated by single spaces; unknown ones (and every X parameter) are passed
// over. Without C a file is 4:2:0 8-bit, as the format's writers all assume.
#pragma once

#include <cstddef>
#include <cstdint>

// The bytes every Y4M file begins with.
constexpr char kY4mSignature[] = "YUV4MPEG2 ";
constexpr size_t kY4mSignatureLength = sizeof kY4mSignature - 1;
// Longest header or frame line accepted; a longer one is taken for damage, not read on.
constexpr size_t kY4mMaxLineBytes = 4096;

struct Y4mHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t format_code = 420;  // 420, 422, 444 or 400, the planar codes of the same layout
  int32_t sample_bits = 8;    // 8 to 16; above 8 each sample takes two bytes, little-endian
  uint32_t rate_num = 0;      // frame rate num/den; 0 when the header gives none or 0:0
  uint32_t rate_den = 0;
  char interlace = '?';     // p, t, b, m or ? as the header says
  size_t header_bytes = 0;  // the header line with its line end
};

// True when the bytes begin with the Y4M signature.
bool starts_as_y4m(const uint8_t* data, size_t size);

// Parses the header line at the start of the bytes (at most kY4mMaxLineBytes are looked at).
// Returns nullptr and fills `header` when it is whole and describes pictures kelo can read;
// otherwise returns the reason in words ("no W (width) parameter", ...) and leaves `header`
// in an unspecified state.
const char* parse_y4m_header(const uint8_t* data, size_t size, Y4mHeader& header);

// Length of the frame line at the start of the bytes, its line end included, or 0 when the
// bytes do not begin with a whole frame line ("FRAME", then a line end or a space and
// parameters, within kY4mMaxLineBytes).
size_t parse_y4m_frame_line(const uint8_t* data, size_t size);

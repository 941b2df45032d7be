#include "model/y4m.h"

#include <cstring>

#include "model/pixel_formats.h"

namespace {

// A parameter: the bytes from its tag letter up to the next space or the line end.
struct Token {
  const uint8_t* text;
  size_t length;
};

bool token_starts_with(const Token& token, const char* word, Token& rest) {
  const size_t length = std::strlen(word);
  if (token.length < length || std::memcmp(token.text, word, length) != 0) return false;
  rest = {token.text + length, token.length - length};
  return true;
}

// Decimal digits only, at least one, below 10^9; reads a prefix of the token and stops at the
// first other byte, which `end` then points at.
bool read_number(const uint8_t* text, const uint8_t* limit, uint32_t& value, const uint8_t*& end) {
  uint32_t number = 0;
  const uint8_t* c = text;
  for (; c < limit && *c >= '0' && *c <= '9'; ++c) {
    if (number >= 100000000) return false;
    number = number * 10 + uint32_t(*c - '0');
  }
  if (c == text) return false;
  value = number;
  end = c;
  return true;
}

bool whole_number(const Token& token, uint32_t& value) {
  const uint8_t* end = nullptr;
  return read_number(token.text, token.text + token.length, value, end) &&
         end == token.text + token.length;
}

// "<num>:<den>" as F and A write it.
bool ratio(const Token& token, uint32_t& num, uint32_t& den) {
  const uint8_t* limit = token.text + token.length;
  const uint8_t* colon = nullptr;
  const uint8_t* end = nullptr;
  if (!read_number(token.text, limit, num, colon) || colon == limit || *colon != ':') return false;
  return read_number(colon + 1, limit, den, end) && end == limit;
}

// The colour parameter (after the C): a Y4M tag of a pixel-layout row at 8 bits (4:2:0 in its
// siting variants, 4:2:2, 4:4:4 and grey), or its first tag with a depth of 9 to 16 bits
// ("420p10", "mono16": "p" after a tag that ends in a digit).
bool colour(const Token& token, int32_t& format_code, int32_t& sample_bits) {
  for (const PixelLayout& row : pixel_layouts()) {
    if (row.y4m_tags == nullptr) continue;
    const char* first_end = std::strchr(row.y4m_tags, ' ');
    const size_t first_length =
        first_end != nullptr ? size_t(first_end - row.y4m_tags) : std::strlen(row.y4m_tags);
    for (const char* tag = row.y4m_tags; *tag != '\0';) {
      const char* end = std::strchr(tag, ' ');
      const size_t length = end != nullptr ? size_t(end - tag) : std::strlen(tag);
      if (token.length == length && std::memcmp(token.text, tag, length) == 0) {
        format_code = row.code;
        sample_bits = 8;
        return true;
      }
      tag = end != nullptr ? end + 1 : tag + length;
    }
    if (token.length <= first_length || std::memcmp(token.text, row.y4m_tags, first_length) != 0)
      continue;
    Token depth{token.text + first_length, token.length - first_length};
    const bool ends_in_digit =
        row.y4m_tags[first_length - 1] >= '0' && row.y4m_tags[first_length - 1] <= '9';
    uint32_t bits = 0;
    if (ends_in_digit && !token_starts_with(depth, "p", depth)) return false;
    if (!whole_number(depth, bits) || bits < 8 || bits > 16) return false;
    format_code = row.code;
    sample_bits = int32_t(bits);
    return true;
  }
  return false;
}

// The line at the start of the bytes without its line end; false when no line end comes
// within the bytes or kY4mMaxLineBytes.
bool line_at(const uint8_t* data, size_t size, size_t& length) {
  const size_t limit = size < kY4mMaxLineBytes ? size : kY4mMaxLineBytes;
  const void* end = std::memchr(data, '\n', limit);
  if (end == nullptr) return false;
  length = size_t(static_cast<const uint8_t*>(end) - data);
  return true;
}

}  // namespace

bool starts_as_y4m(const uint8_t* data, size_t size) {
  return size >= kY4mSignatureLength && std::memcmp(data, kY4mSignature, kY4mSignatureLength) == 0;
}

const char* parse_y4m_header(const uint8_t* data, size_t size, Y4mHeader& header) {
  header = Y4mHeader{};
  if (!starts_as_y4m(data, size)) return "the file does not begin with \"YUV4MPEG2 \"";
  size_t length = 0;
  if (!line_at(data, size, length)) return "the header line has no end within 4096 bytes";
  bool has_width = false, has_height = false;
  size_t i = kY4mSignatureLength;
  while (i < length) {
    if (data[i] == ' ') {  // several spaces in a row are let pass
      ++i;
      continue;
    }
    size_t end = i;
    while (end < length && data[end] != ' ') ++end;
    const uint8_t tag = data[i];
    const Token value{data + i + 1, end - i - 1};
    i = end;
    switch (tag) {
      case 'W':
        if (!whole_number(value, header.width) || header.width == 0)
          return "the width (W parameter) is not a number above 0";
        has_width = true;
        break;
      case 'H':
        if (!whole_number(value, header.height) || header.height == 0)
          return "the height (H parameter) is not a number above 0";
        has_height = true;
        break;
      case 'F':
        if (!ratio(value, header.rate_num, header.rate_den))
          return "the frame rate (F parameter) is not <num>:<den>";
        if (header.rate_num == 0 || header.rate_den == 0) header.rate_num = header.rate_den = 0;
        break;
      case 'I':
        if (value.length != 1 || std::strchr("ptbm?", value.text[0]) == nullptr)
          return "the interlacing (I parameter) is not one of p, t, b, m, ?";
        header.interlace = char(value.text[0]);
        break;
      case 'C':
        if (!colour(value, header.format_code, header.sample_bits))
          return "the colour space (C parameter) is not 420, 422, 444 or mono of 8 to 16 bits";
        break;
      default:  // A (pixel aspect), X (comments) and tags of later versions tell no geometry
        break;
    }
  }
  if (!has_width) return "the header gives no width (W parameter)";
  if (!has_height) return "the header gives no height (H parameter)";
  header.header_bytes = length + 1;
  return nullptr;
}

size_t parse_y4m_frame_line(const uint8_t* data, size_t size) {
  static const char kFrame[] = "FRAME";
  constexpr size_t kFrameLength = sizeof kFrame - 1;
  size_t length = 0;
  if (size < kFrameLength || std::memcmp(data, kFrame, kFrameLength) != 0) return 0;
  if (!line_at(data, size, length)) return 0;
  if (length > kFrameLength && data[kFrameLength] != ' ') return 0;
  return length + 1;
}

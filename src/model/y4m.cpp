#include "model/y4m.h"

#include <cstring>

namespace {

// A parameter: the bytes from its tag letter up to the next space or the line end.
struct Token {
  const uint8_t* text;
  size_t length;
};

bool token_is(const Token& token, const char* word) {
  const size_t length = std::strlen(word);
  return token.length == length && std::memcmp(token.text, word, length) == 0;
}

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

// The colour parameter (after the C): 4:2:0 in its siting variants, 4:2:2, 4:4:4 and grey,
// 8-bit, or with a depth of 9 to 16 bits ("420p10", "mono16").
bool colour(const Token& token, int32_t& format_code, int32_t& sample_bits) {
  struct Family {
    const char* prefix;
    int32_t code;
    const char* depth_mark;  // what stands between the family and the depth
  };
  static const Family kFamilies[] = {
      {"420", 420, "p"}, {"422", 422, "p"}, {"444", 444, "p"}, {"mono", 400, ""}};
  for (const Family& family : kFamilies) {
    Token rest{};
    if (!token_starts_with(token, family.prefix, rest)) continue;
    format_code = family.code;
    sample_bits = 8;
    if (rest.length == 0) return true;
    if (family.code == 420 &&
        (token_is(rest, "jpeg") || token_is(rest, "paldv") || token_is(rest, "mpeg2")))
      return true;
    Token depth{};
    uint32_t bits = 0;
    if (!token_starts_with(rest, family.depth_mark, depth) || !whole_number(depth, bits))
      return false;
    if (bits < 8 || bits > 16) return false;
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

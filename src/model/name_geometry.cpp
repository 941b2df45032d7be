#include "model/name_geometry.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kTokenSize = 64;

// A token <digits>x<digits>, with letters allowed after the height ("1280x720p", "720x576i").
bool size_token(const char* token, uint32_t& width, uint32_t& height) {
  unsigned w = 0, h = 0;
  int used = 0;
  if (!std::isdigit(static_cast<unsigned char>(token[0]))) return false;
  if (std::sscanf(token, "%6ux%6u%n", &w, &h, &used) != 2) return false;
  for (const char* c = token + used; *c != '\0'; ++c)
    if (!std::isalpha(static_cast<unsigned char>(*c))) return false;
  if (w == 0 || h == 0) return false;
  width = w;
  height = h;
  return true;
}

constexpr int32_t kLeastDepth = 8, kMostDepth = 16;

// Digits "8" to "16" and nothing else; the value, or 0.
int32_t depth_number(const char* text) {
  int value = 0, used = 0;
  if (!std::isdigit(static_cast<unsigned char>(text[0]))) return 0;
  if (std::sscanf(text, "%2d%n", &value, &used) != 1 || text[used] != '\0') return 0;
  return value >= kLeastDepth && value <= kMostDepth ? value : 0;
}

// "10bit", "10bits", "10b": the depth, or 0.
int32_t depth_word(const char* token) {
  char digits[3] = {};
  size_t n = 0;
  while (n < 2 && std::isdigit(static_cast<unsigned char>(token[n]))) digits[n] = token[n], ++n;
  const char* rest = token + n;
  if (std::strcmp(rest, "bit") != 0 && std::strcmp(rest, "bits") != 0 &&
      std::strcmp(rest, "b") != 0)
    return 0;
  return depth_number(digits);
}

// True when the token is `word` itself, or `word` with a depth written after it: "p" and the
// depth after a word that ends in a digit ("420p10", "yuv420p10" as "yuv420" and "p10"),
// the depth alone after one that ends in a letter ("gray16", "yuv420p10"), either with "le".
bool word_with_depth(const char* token, const char* word, size_t length, int32_t& bits) {
  if (std::strncmp(token, word, length) != 0) return false;
  const char* rest = token + length;
  bits = 0;
  if (*rest == '\0') return true;
  if (std::isdigit(static_cast<unsigned char>(word[length - 1])) && *rest++ != 'p') return false;
  char digits[kTokenSize];
  std::snprintf(digits, sizeof digits, "%s", rest);
  const size_t n = std::strlen(digits);
  if (n > 2 && std::strcmp(digits + n - 2, "le") == 0) digits[n - 2] = '\0';
  bits = depth_number(digits);
  return bits != 0;
}

// A chroma word of a planar row of 8-bit samples (its ffmpeg name or a chroma word of file
// names), alone or with a depth written into it: the row, or nullptr.
const PixelLayout* chroma_word(const char* token, int32_t& bits) {
  for (const PixelLayout& row : pixel_layouts()) {
    if (row.name == nullptr || row.packing != Packing::planar || row.bits != 8) continue;
    if (word_with_depth(token, row.name, std::strlen(row.name), bits)) return &row;
    for (const char* at = row.chroma_words; *at != '\0';) {
      const char* end = std::strchr(at, ' ');
      const size_t length = end != nullptr ? size_t(end - at) : std::strlen(at);
      if (word_with_depth(token, at, length, bits)) return &row;
      at += length;
      while (*at == ' ') ++at;
    }
  }
  return nullptr;
}

// The format words of a name as they are met.
struct FormatWords {
  const PixelLayout* named = nullptr;   // the first whole ffmpeg name
  const PixelLayout* chroma = nullptr;  // the row of the first chroma word
  int32_t bits = 0;                     // the first depth given
  bool two_depths = false;
  char text[kNameTokenSize] = {};  // the words that count, in the order of the name

  // Words beyond the text's size are cut: the text only goes into messages.
  void keep(const char* word) {
    size_t used = std::strlen(text);
    if (used > 0 && used + 1 < sizeof text) text[used++] = ' ';
    for (; *word != '\0' && used + 1 < sizeof text; ++word) text[used++] = *word;
    text[used] = '\0';
  }
  // A depth that a word gives; a word already kept (a whole name) passes nullptr.
  void add_depth(int32_t depth, const char* word) {
    const bool counts = bits == 0 || (depth != bits && !two_depths);
    if (bits != 0 && depth != bits) two_depths = true;
    if (bits == 0) bits = depth;
    if (counts && word != nullptr) keep(word);
  }
  void add_name(const PixelLayout* format, const char* word) {
    named = format;
    keep(word);
    if (format->bits > 8) add_depth(format->bits, nullptr);
  }
};

// Reads one token (a run of letters and digits, lower-cased) at c; false when it is too long
// to name anything.
bool next_token(const char*& c, char (&token)[kTokenSize]) {
  size_t length = 0;
  bool too_long = false;
  for (; std::isalnum(static_cast<unsigned char>(*c)); ++c) {
    if (length + 1 < sizeof token)
      token[length++] = char(std::tolower(static_cast<unsigned char>(*c)));
    else
      too_long = true;
  }
  token[length] = '\0';
  return !too_long;
}

// The format the words name: the whole name, or the chroma's planar layout (4:2:0 without
// one), at the depth given.
const PixelLayout* format_of(const FormatWords& words, NameFormatProblem& problem) {
  problem = NameFormatProblem::none;
  if (words.named == nullptr && words.chroma == nullptr && words.bits == 0) return nullptr;
  if (words.two_depths) {
    problem = NameFormatProblem::two_depths;
    return nullptr;
  }
  if (words.named != nullptr && (words.bits == 0 || words.bits == words.named->bits))
    return words.named;
  const PixelLayout& family = words.named != nullptr    ? *words.named
                              : words.chroma != nullptr ? *words.chroma
                                                        : numbered_layout(kDefaultFormatCode);
  const PixelLayout* format = layout_at_depth(family, words.bits != 0 ? words.bits : 8);
  if (format == nullptr) problem = NameFormatProblem::no_such_format;
  return format;
}

}  // namespace

NameGeometry geometry_from_name(const char* path) {
  NameGeometry geometry;
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;

  FormatWords words;
  const char* number_start = nullptr;  // a depth number just before: "10-bit", "10_bit"
  int32_t number_depth = 0;
  for (const char* c = name; *c != '\0';) {
    if (!std::isalnum(static_cast<unsigned char>(*c))) {
      ++c;
      continue;
    }
    const char* start = c;
    char token[kTokenSize];
    const bool usable = next_token(c, token);
    const int32_t previous_depth = number_depth;
    number_depth = 0;
    if (!usable) continue;
    if (!geometry.has_size && size_token(token, geometry.width, geometry.height)) {
      geometry.has_size = true;
      continue;
    }
    const PixelLayout* format = find_pixel_format_alias(token);
    const PixelLayout* chroma = nullptr;
    int32_t bits = 0;
    if (format != nullptr) {
      if (words.named == nullptr) words.add_name(format, token);
    } else if ((chroma = chroma_word(token, bits)) != nullptr) {
      const bool kept = words.chroma == nullptr && words.named == nullptr;
      if (kept) {
        words.chroma = chroma;
        words.keep(token);
      }
      if (bits != 0) words.add_depth(bits, kept ? nullptr : token);
    } else if ((bits = depth_word(token)) != 0) {
      words.add_depth(bits, token);
    } else if (previous_depth != 0 &&
               (std::strcmp(token, "bit") == 0 || std::strcmp(token, "bits") == 0)) {
      char word[kTokenSize];
      std::snprintf(word, sizeof word, "%.*s", int(c - number_start), number_start);
      words.add_depth(previous_depth, word);
    } else if ((number_depth = depth_number(token)) != 0) {
      number_start = start;
    }
  }

  geometry.format = format_of(words, geometry.format_problem);
  geometry.has_format = geometry.format != nullptr;
  if (geometry.has_format || geometry.format_problem != NameFormatProblem::none)
    std::snprintf(geometry.format_token, sizeof geometry.format_token, "%s", words.text);
  return geometry;
}

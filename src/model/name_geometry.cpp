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

// Chroma words, the format code they name, and what may stand between the word and a depth
// written into it ("420p10", "gray16"; nullptr: none may).
struct ChromaWord {
  const char* word;
  int32_t code;
  const char* depth_mark;
};
constexpr ChromaWord kChromaWords[] = {
    {"420", 420, "p"},      {"422", 422, "p"},    {"444", 444, "p"},    {"400", 400, "p"},
    {"yuv420", 420, "p"},   {"yuv422", 422, "p"}, {"yuv444", 444, "p"}, {"i420", 420, nullptr},
    {"iyuv", 420, nullptr}, {"gray", 400, ""},    {"grey", 400, ""},    {"y800", 400, nullptr},
    {"mono", 400, ""},      {"yuv400", 400, "p"},
};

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

// A chroma word alone, or with its depth mark and a depth ("420p10", "yuv422p12le", "gray16").
bool chroma_word(const char* token, int32_t& code, int32_t& bits) {
  for (const ChromaWord& entry : kChromaWords) {
    const size_t length = std::strlen(entry.word);
    if (std::strncmp(entry.word, token, length) != 0) continue;
    const char* rest = token + length;
    if (*rest == '\0') {
      code = entry.code;
      bits = 0;
      return true;
    }
    if (entry.depth_mark == nullptr) continue;
    const size_t mark = std::strlen(entry.depth_mark);
    if (std::strncmp(rest, entry.depth_mark, mark) != 0) continue;
    char digits[kTokenSize];
    std::snprintf(digits, sizeof digits, "%s", rest + mark);
    const size_t n = std::strlen(digits);
    if (n > 2 && std::strcmp(digits + n - 2, "le") == 0) digits[n - 2] = '\0';
    const int32_t depth = depth_number(digits);
    if (depth == 0) continue;
    code = entry.code;
    bits = depth;
    return true;
  }
  return false;
}

// The format words of a name as they are met.
struct FormatWords {
  const PixelFormat* named = nullptr;  // the first whole ffmpeg name
  int32_t chroma = 0;                  // the first chroma word's code
  int32_t bits = 0;                    // the first depth given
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
  void add_name(const PixelFormat* format, const char* word) {
    named = format;
    keep(word);
    if (format->sample_bits > 8) add_depth(format->sample_bits, nullptr);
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
const PixelFormat* format_of(const FormatWords& words, NameFormatProblem& problem) {
  problem = NameFormatProblem::none;
  if (words.named == nullptr && words.chroma == 0 && words.bits == 0) return nullptr;
  if (words.two_depths) {
    problem = NameFormatProblem::two_depths;
    return nullptr;
  }
  if (words.named != nullptr && (words.bits == 0 || words.bits == words.named->sample_bits))
    return words.named;
  const int32_t code = words.named != nullptr ? words.named->format_code
                       : words.chroma != 0    ? words.chroma
                                              : 420;
  const FileLayout layout = words.named != nullptr ? words.named->layout : FileLayout::planar;
  const char* name = pixel_format_name(code, layout, words.bits != 0 ? words.bits : 8);
  const PixelFormat* format = name != nullptr ? find_pixel_format(name) : nullptr;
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
    const PixelFormat* format =
        std::strcmp(token, "p010") == 0 ? find_pixel_format("p010le") : find_pixel_format(token);
    int32_t code = 0, bits = 0;
    if (format != nullptr) {
      if (words.named == nullptr) words.add_name(format, token);
    } else if (chroma_word(token, code, bits)) {
      const bool kept = words.chroma == 0 && words.named == nullptr;
      if (kept) {
        words.chroma = code;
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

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

// Chroma words and the format code they name.
struct ChromaWord {
  const char* word;
  int32_t code;
};
constexpr ChromaWord kChromaWords[] = {
    {"420", 420},    {"422", 422},    {"444", 444},  {"400", 400},    {"yuv420", 420},
    {"yuv422", 422}, {"yuv444", 444}, {"i420", 420}, {"iyuv", 420},   {"gray", 400},
    {"grey", 400},   {"y800", 400},   {"mono", 400}, {"yuv400", 400},
};

bool chroma_word(const char* token, int32_t& code) {
  for (const ChromaWord& entry : kChromaWords)
    if (std::strcmp(entry.word, token) == 0) {
      code = entry.code;
      return true;
    }
  return false;
}

// "10bit", "10b", "12bits": a depth of 8 to 16.
bool depth_word(const char* token, int32_t& bits) {
  int value = 0, used = 0;
  if (std::sscanf(token, "%2d%n", &value, &used) != 1) return false;
  const char* rest = token + used;
  if (std::strcmp(rest, "bit") != 0 && std::strcmp(rest, "bits") != 0 &&
      std::strcmp(rest, "b") != 0)
    return false;
  if (value < 8 || value > 16) return false;
  bits = value;
  return true;
}

// The pixel-format name of a chroma code and depth: "yuv420p", "yuv422p10le", "gray12le".
const PixelFormat* planar_format(int32_t code, int32_t bits) {
  char name[32];
  const char* family = code == 400   ? "gray"
                       : code == 422 ? "yuv422p"
                       : code == 444 ? "yuv444p"
                                     : "yuv420p";
  if (bits == 8)
    std::snprintf(name, sizeof name, "%s", family);
  else
    std::snprintf(name, sizeof name, "%s%dle", family, int(bits));
  return find_pixel_format(name);
}

void keep_token(NameGeometry& geometry, const char* token) {
  const size_t used = std::strlen(geometry.format_token);
  std::snprintf(geometry.format_token + used, sizeof geometry.format_token - used, "%s%s",
                used > 0 ? " " : "", token);
}

}  // namespace

NameGeometry geometry_from_name(const char* path) {
  NameGeometry geometry;
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;

  const PixelFormat* named = nullptr;  // a whole ffmpeg name wins over chroma and depth words
  char named_token[kTokenSize] = {};
  char chroma_token[kTokenSize] = {}, depth_token[kTokenSize] = {};
  int32_t chroma = 0, bits = 0;

  for (const char* c = name; *c != '\0';) {
    if (!std::isalnum(static_cast<unsigned char>(*c))) {
      ++c;
      continue;
    }
    char token[kTokenSize];
    size_t length = 0;
    bool too_long = false;
    for (; std::isalnum(static_cast<unsigned char>(*c)); ++c) {
      if (length + 1 < sizeof token)
        token[length++] = char(std::tolower(static_cast<unsigned char>(*c)));
      else
        too_long = true;
    }
    token[length] = '\0';
    if (too_long) continue;
    if (!geometry.has_size && size_token(token, geometry.width, geometry.height)) {
      geometry.has_size = true;
      continue;
    }
    const PixelFormat* format =
        std::strcmp(token, "p010") == 0 ? find_pixel_format("p010le") : find_pixel_format(token);
    if (format != nullptr && named == nullptr) {
      named = format;
      std::snprintf(named_token, sizeof named_token, "%s", token);
    } else if (chroma == 0 && chroma_word(token, chroma)) {
      std::snprintf(chroma_token, sizeof chroma_token, "%s", token);
    } else if (bits == 0 && depth_word(token, bits)) {
      std::snprintf(depth_token, sizeof depth_token, "%s", token);
    }
  }

  if (named != nullptr) {
    geometry.format = named;
    keep_token(geometry, named_token);
  } else if (chroma != 0 || bits != 0) {
    geometry.format = planar_format(chroma != 0 ? chroma : 420, bits != 0 ? bits : 8);
    if (geometry.format != nullptr) {
      if (chroma != 0) keep_token(geometry, chroma_token);
      if (bits != 0) keep_token(geometry, depth_token);
    }
  }
  geometry.has_format = geometry.format != nullptr;
  return geometry;
}

/*
 * Keeps one constant table of how picture samples lie in a file and answers lookups by scanning it
 * from the top, so row order decides between rows that match alike. A layout is reached by its
 * name, by an alias, by a numeric format code, or by moving within a family to another bit depth.
 * Searches by name skip rows without one and return null when nothing fits, while a search by code
 * falls back to the default code's row. The rows handed out lie in the table itself, so they stay
 * valid for the whole run and are not freed.
 */
#include "model/pixel_formats.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/read_methods.h"

namespace {

// These fill the overlay column only. Codes may share one: 400, -400 and -420 all use YV12.
constexpr uint32_t kIyuv = make_fourcc("IYUV"), kYv12 = make_fourcc("YV12"),
                   kYuy2 = make_fourcc("YUY2"), kYvyu = make_fourcc("YVYU"),
                   kUyvy = make_fourcc("UYVY"), kAyuv = make_fourcc("AYUV");
constexpr Packing kPlanar = Packing::planar, kSemi = Packing::semi_planar,
                  kPairs = Packing::packed_pairs;

// One row per layout. The named rows of one code share its planes and its numbered row's
// overlay; yuvj formats differ from yuv only in the range their samples claim. Two-byte samples
// are little-endian; the semi-planar ones hold their value in the high bits.
// clang-format off
constexpr PixelLayout kPixelLayouts[] = {
  // name, aliases, chroma words of file names, code, numbered, x div, y div, grey, bits,
  //   packing, order, value shift, overlay, Y4M tags, file picture bytes, read
  {"yuv420p", "", "420 yuv420 i420 iyuv", 420, true, 2, 2, false, 8,
     kPlanar, "", 0, kIyuv, "420 420jpeg 420paldv 420mpeg2", planar_file_bytes, read_planar},
  {"yuv422p", "", "422 yuv422", 422, true, 2, 1, false, 8,
     kPlanar, "", 0, kYuy2, "422", planar_file_bytes, read_planar},
  {"yuv444p", "", "444 yuv444", 444, true, 1, 1, false, 8,
     kPlanar, "", 0, kAyuv, "444", planar_file_bytes, read_planar},
  {"gray", "", "400 grey y800 mono yuv400", 400, true, 2, 2, true, 8,
     kPlanar, "", 0, kYv12, "mono", planar_file_bytes, read_planar},
  {"yuvj420p", "", "", 420, false, 2, 2, false, 8,
     kPlanar, "", 0, 0, nullptr, planar_file_bytes, read_planar},
  {"yuvj422p", "", "", 422, false, 2, 1, false, 8,
     kPlanar, "", 0, 0, nullptr, planar_file_bytes, read_planar},
  {"yuvj444p", "", "", 444, false, 1, 1, false, 8,
     kPlanar, "", 0, 0, nullptr, planar_file_bytes, read_planar},
  {"nv12", "", "", 420, false, 2, 2, false, 8,
     kSemi, "UV", 0, 0, nullptr, semi_planar_file_bytes, read_semi_planar},
  {"nv21", "", "", 420, false, 2, 2, false, 8,
     kSemi, "VU", 0, 0, nullptr, semi_planar_file_bytes, read_semi_planar},
  {"yuyv422", "", "", 422, false, 2, 1, false, 8,
     kPairs, "YUYV", 0, 0, nullptr, packed_pair_file_bytes, read_packed_pairs},
  {"uyvy422", "", "", 422, false, 2, 1, false, 8,
     kPairs, "UYVY", 0, 0, nullptr, packed_pair_file_bytes, read_packed_pairs},
  {"yvyu422", "", "", 422, false, 2, 1, false, 8,
     kPairs, "YVYU", 0, 0, nullptr, packed_pair_file_bytes, read_packed_pairs},
  {"yuv420p9le", "", "", 420, false, 2, 2, false, 9,
     kPlanar, "", 0, 0, nullptr, planar_file_bytes, read_planar},
  {"yuv422p9le", "", "", 422, false, 2, 1, false, 9,
     kPlanar, "", 0, 0, nullptr, planar_file_bytes, read_planar},
  {"yuv444p9le", "", "", 444, false, 1, 1, false, 9,
     kPlanar, "", 0, 0, nullptr, planar_file_bytes, read_planar},
  {"gray9le", "", "", 400, false, 2, 2, true, 9,
     kPlanar, "", 0, 0, nullptr, planar_file_bytes, read_planar},
  {"yuv420p10le", "", "", 420, false, 2, 2, false, 10,
     kPlanar, "", 0, 0, nullptr, planar_file_bytes, read_planar},
  {"yuv422p10le", "", "", 422, false, 2, 1, false, 10,
     kPlanar, "", 0, 0, nullptr, planar_file_bytes, read_planar},
  {"yuv444p10le", "", "", 444, false, 1, 1, false, 10,
     kPlanar, "", 0, 0, nullptr, planar_file_bytes, read_planar},
  {"gray10le", "", "", 400, false, 2, 2, true, 10,
     kPlanar, "", 0, 0, nullptr, planar_file_bytes, read_planar},
  {"yuv420p12le", "", "", 420, false, 2, 2, false, 12,
     kPlanar, "", 0, 0, nullptr, planar_file_bytes, read_planar},
  {"yuv422p12le", "", "", 422, false, 2, 1, false, 12,
     kPlanar, "", 0, 0, nullptr, planar_file_bytes, read_planar},
  {"yuv444p12le", "", "", 444, false, 1, 1, false, 12,
     kPlanar, "", 0, 0, nullptr, planar_file_bytes, read_planar},
  {"gray12le", "", "", 400, false, 2, 2, true, 12,
     kPlanar, "", 0, 0, nullptr, planar_file_bytes, read_planar},
  {"yuv420p14le", "", "", 420, false, 2, 2, false, 14,
     kPlanar, "", 0, 0, nullptr, planar_file_bytes, read_planar},
  {"yuv422p14le", "", "", 422, false, 2, 1, false, 14,
     kPlanar, "", 0, 0, nullptr, planar_file_bytes, read_planar},
  {"yuv444p14le", "", "", 444, false, 1, 1, false, 14,
     kPlanar, "", 0, 0, nullptr, planar_file_bytes, read_planar},
  {"gray14le", "", "", 400, false, 2, 2, true, 14,
     kPlanar, "", 0, 0, nullptr, planar_file_bytes, read_planar},
  {"yuv420p16le", "", "", 420, false, 2, 2, false, 16,
     kPlanar, "", 0, 0, nullptr, planar_file_bytes, read_planar},
  {"yuv422p16le", "", "", 422, false, 2, 1, false, 16,
     kPlanar, "", 0, 0, nullptr, planar_file_bytes, read_planar},
  {"yuv444p16le", "", "", 444, false, 1, 1, false, 16,
     kPlanar, "", 0, 0, nullptr, planar_file_bytes, read_planar},
  {"gray16le", "", "", 400, false, 2, 2, true, 16,
     kPlanar, "", 0, 0, nullptr, planar_file_bytes, read_planar},
  {"p010le", "p010", "", 420, false, 2, 2, false, 10,
     kSemi, "UV", 6, 0, nullptr, semi_planar_file_bytes, read_semi_planar},
  {"p016le", "", "", 420, false, 2, 2, false, 16,
     kSemi, "UV", 0, 0, nullptr, semi_planar_file_bytes, read_semi_planar},
  // Rows only a format code selects: the same planes through another overlay, 411 (4:2:2
  // planes, no 4:1:1 subsampling) and -411, packed U Y V Y.
  {nullptr, "", "", -420, true, 2, 2, false, 8,
     kPlanar, "", 0, kYv12, nullptr, planar_file_bytes, read_planar},
  {nullptr, "", "", -422, true, 2, 1, false, 8,
     kPlanar, "", 0, kYvyu, nullptr, planar_file_bytes, read_planar},
  {nullptr, "", "", 411, true, 2, 1, false, 8,
     kPlanar, "", 0, kUyvy, nullptr, planar_file_bytes, read_planar},
  {nullptr, "", "", -411, true, 2, 1, false, 8,
     kPairs, "UYVY", 0, kUyvy, nullptr, packed_pair_file_bytes, read_packed_pairs},
  {nullptr, "", "", -444, true, 1, 1, false, 8,
     kPlanar, "", 0, kAyuv, nullptr, planar_file_bytes, read_planar},
  {nullptr, "", "", -400, true, 2, 2, true, 8,
     kPlanar, "", 0, kYv12, nullptr, planar_file_bytes, read_planar},
};
// clang-format on

bool same_family(const PixelLayout& a, const PixelLayout& b) {
  // The order string keeps nv12 ("UV") apart from nv21 ("VU"), which agree in code and packing.
  // Depth and value shift are left out, so nv12 and p010le are one family.
  return a.code == b.code && a.packing == b.packing && std::strcmp(a.order, b.order) == 0;
}

// True when the word is one of the space-separated words of the list.
bool listed(const char* list, const char* word) {
  const size_t length = std::strlen(word);
  for (const char* at = list; *at != '\0';) {
    const char* end = std::strchr(at, ' ');
    const size_t word_length = end != nullptr ? size_t(end - at) : std::strlen(at);
    // Comparing lengths first makes this a whole-word match: "yuv4" does not match the entry
    // "yuv420". An empty list never enters the loop and matches nothing.
    if (word_length == length && std::strncmp(at, word, length) == 0) return true;
    at += word_length;
    while (*at == ' ') ++at;
  }
  return false;
}

}  // namespace

PixelLayoutRows pixel_layouts() {
  // The end pointer is derived from the array's size, so a row added to the table is covered
  // without a change here.
  return {kPixelLayouts, kPixelLayouts + sizeof kPixelLayouts / sizeof kPixelLayouts[0]};
}

// The row that stands for a bare format code. An unknown code gets the row of kDefaultFormatCode,
// so callers need no null check.
const PixelLayout& numbered_layout(int32_t format_code) {
  const PixelLayout* fallback = nullptr;
  for (const PixelLayout& row : kPixelLayouts) {
    // Named variants such as nv12 share code 420 with yuv420p; skipping them keeps a bare 420 on
    // the planar row.
    if (!row.numbered) continue;
    if (row.code == format_code) return row;
    if (row.code == kDefaultFormatCode) fallback = &row;
  }
  // This relies on the table holding a numbered row for kDefaultFormatCode; without one, an
  // unknown code would dereference null.
  return *fallback;
}

// Exact, case-sensitive match on the name column; null when no row bears the name.
const PixelLayout* find_pixel_format(const char* name) {
  for (const PixelLayout& row : kPixelLayouts)
    if (row.name != nullptr && std::strcmp(row.name, name) == 0) return &row;
  return nullptr;
}

const PixelLayout* find_pixel_format_alias(const char* word) {
  // Real names are tried over the whole table first, so an alias can never hide another row's
  // name. "p010" matches no name and is then found among the aliases of p010le.
  const PixelLayout* named = find_pixel_format(word);
  if (named != nullptr) return named;
  for (const PixelLayout& row : kPixelLayouts)
    if (row.name != nullptr && listed(row.aliases, word)) return &row;
  return nullptr;
}

// Finds the named relative of a layout at another depth: nv12 at 10 bits gives p010le, at 16 bits
// p016le, and at 12 bits null. For yuvj420p at 8 bits the answer is yuv420p, because that row
// comes first in the same family. A layout whose code has no named row, such as -420 or 411, gives
// null at every depth.
const PixelLayout* layout_at_depth(const PixelLayout& family, int32_t bits) {
  for (const PixelLayout& row : kPixelLayouts)
    if (row.name != nullptr && row.bits == bits && same_family(row, family)) return &row;
  return nullptr;
}

// True when a chroma plane would need a partial sample. 1919x1080 in 4:2:0 does, as 1919 % 2 is 1;
// 1920x1081 in 4:2:2 does not, as its y divisor is 1. Grey rows carry divisors of 2 too, but they
// are exempt whatever the size.
bool chroma_rounds_up(const PixelLayout& layout, uint32_t width, uint32_t height) {
  return !layout.grey && ((layout.x_div > 1 && width % uint32_t(layout.x_div) != 0) ||
                          (layout.y_div > 1 && height % uint32_t(layout.y_div) != 0));
}

const char* pixel_format_name(int32_t format_code, const PixelLayout& layout, int32_t sample_bits) {
  // The sign counts here: code -420 with the yuv420p layout has no name, although both describe
  // the same planes.
  if (format_code != layout.code) return nullptr;
  const PixelLayout* row = layout_at_depth(layout, sample_bits);
  return row != nullptr ? row->name : nullptr;
}

// The file's own layout holds as long as the session's code means the same planes; otherwise the
// code's numbered row takes over.
const PixelLayout& layout_in_force(const SessionState& session) {
  const PixelLayout* chosen = session.file_layout;
  // The sign is dropped because a negative code may only pick another overlay: with an nv12 file,
  // a change from 420 to -420 keeps nv12, while 422 leads to the yuv422p row.
  const bool same_planes = chosen != nullptr && std::abs(session.format_code) == chosen->code;
  return same_planes ? *chosen : numbered_layout(session.format_code);
}

uint32_t overlay_of_code(int32_t format_code) {
  // The numbered row is asked because the rows with only a name hold 0 as their overlay.
  return numbered_layout(format_code).overlay_fourcc;
}

// Compares just the first length characters of text, so "yuv42" with length 5 is accepted, and so
// is a complete name. A length of 0 fits the first named row and gives true.
bool begins_pixel_format_name(const char* text, size_t length) {
  for (const PixelLayout& row : kPixelLayouts)
    if (row.name != nullptr && std::strncmp(row.name, text, length) == 0 &&
        std::strlen(row.name) >= length)
      return true;
  return false;
}

// Takes a format as a number or as a name. On false the three outputs keep their former values.
bool parse_format_argument(const char* text, int32_t& format_code, const PixelLayout*& layout,
                           int32_t& sample_bits) {
  int number = 0;
  // The number is tried first and is not checked against the table; numbered_layout settles an
  // unknown one later. Text without a leading number, the empty string included, goes on to the
  // name search.
  if (std::sscanf(text, "%d", &number) == 1) {
    format_code = number;
    // A null layout leaves the choice to the code, as layout_in_force then uses the numbered row.
    layout = nullptr;
    sample_bits = 8;
    return true;
  }
  // Only the name column is searched, so aliases are not taken here.
  const PixelLayout* row = find_pixel_format(text);
  if (row == nullptr) return false;
  format_code = row->code;
  layout = row;
  sample_bits = row->bits;
  return true;
}

// Writes the names on one line in table order; rows that only a code selects have no name to show.
void print_pixel_format_names(std::FILE* stream) {
  std::fprintf(stream, "Known format names:");
  for (const PixelLayout& row : kPixelLayouts)
    if (row.name != nullptr) std::fprintf(stream, " %s", row.name);
  std::fprintf(stream, "\n");
}

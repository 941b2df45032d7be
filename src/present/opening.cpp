#include "present/opening.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "model/doubtful_warnings.h"
#include "model/geometry.h"
#include "model/pixel_formats.h"
#include "model/sequence_changes.h"

namespace {

// "64x32 yuv420p" for the messages; formats without a name show their code.
void describe(char* text, size_t size, uint32_t width, uint32_t height, int32_t code,
              const PixelLayout& layout, int32_t bits) {
  const char* name = pixel_format_name(code, layout, bits);
  if (name != nullptr)
    std::snprintf(text, size, "%ux%u %s", width, height, name);
  else
    std::snprintf(text, size, "%ux%u %d", width, height, int(code));
}

void refuse(const char* path, const char* reason) {
  std::fprintf(stderr, "Error opening %s\n%s\n", path, reason);
}

// The planar row of a Y4M header: its planes at its depth (C420p10: yuv420p10le), or at 8
// bits where no row has the depth (C420p11: yuv420p's planes, read at 11 bits).
const PixelLayout& header_layout(const Y4mHeader& header) {
  const PixelLayout& family = numbered_layout(header.format_code);
  const PixelLayout* deeper = layout_at_depth(family, header.sample_bits);
  return deeper != nullptr ? *deeper : family;
}

// Y4M writers round subsampled chroma sizes up (a 175-wide 4:2:0 picture has 88-wide chroma);
// kelo's planes round down, so such pictures would be read out of step with their file.
bool rounds_chroma_up(const Y4mHeader& header) {
  const PixelLayout& layout = header_layout(header);
  return !layout.grey && ((layout.x_div > 1 && header.width % layout.x_div != 0) ||
                          (layout.y_div > 1 && header.height % layout.y_div != 0));
}

// The header's format, unless the code in force names the same planar layout through another
// overlay (-420 shows 4:2:0 through YV12).
void take_header_format(ViewerState& vs, const Y4mHeader& header) {
  const bool same_planes = std::abs(vs.format_code) == header.format_code &&
                           layout_in_force(vs).packing == Packing::planar;
  if (!same_planes) vs.format_code = header.format_code;
  vs.file_layout = &header_layout(header);
  vs.sample_bits = header.sample_bits;
}

// The header's frame rate, if it gives one. A file's rate of a frame in hours would leave
// playback looking dead: it is held at kSlowestY4mPeriodMs (the rate command may ask for any).
void take_header_rate(ViewerState& vs, OpeningNotes& notes) {
  const Y4mHeader& header = notes.header;
  if (header.rate_num == 0) return;
  vs.frame_rate = float(double(header.rate_num) / double(header.rate_den));
  const double period = 1000.0 * double(header.rate_den) / double(header.rate_num);
  notes.rate_held = period > double(kSlowestY4mPeriodMs);
  vs.frame_period_ms = notes.rate_held ? kSlowestY4mPeriodMs : int32_t(period);
}

bool is_regular_file(std::FILE* file) {
  struct stat info {};
  return fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
}

void warn_about_rest(ViewerState& vs, const char* path, int64_t bytes_left, int64_t pictures) {
  if (bytes_left > 0)
    warn_doubtful(vs,
                  "Warning: %s is not a whole number of pictures: %" PRId64
                  " bytes follow picture %" PRId64 "\n",
                  path, bytes_left, pictures);
}

void warn_about_y4m_end(ViewerState& vs, const char* path, const Y4mIndexEnd& end,
                        int64_t pictures) {
  if (end.damaged_at >= 0)
    warn_doubtful(vs,
                  "Warning: %s has no Y4M frame line at byte %" PRId64
                  ": the pictures from %" PRId64 " on are not read\n",
                  path, end.damaged_at, pictures + 1);
  else
    warn_about_rest(vs, path, end.bytes_left, pictures);
}

// Bytes after the last whole picture of a raw file.
int64_t raw_rest(const ViewerState& vs, int64_t file_size) {
  const int64_t bytes = int64_t(frame_bytes(vs));
  return file_size > 0 && bytes > 0 ? file_size % bytes : 0;
}

}  // namespace

int64_t file_size_of(std::FILE* file) {
  const off_t here = ftello(file);
  if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return -1;
  const int64_t size = ftello(file);
  fseeko(file, here, SEEK_SET);
  return size;
}

bool prepare_opening(ViewerState& vs, OpeningNotes& notes) {
  notes = OpeningNotes{};
  const bool size_given = !vs.size_from_name;
  vs.size_from_name = false;
  notes.given_width = vs.plane_width[0];
  notes.given_height = vs.plane_height[0];
  notes.given_code = vs.format_code;
  const char* path = vs.slot_name[kMainSlot];

  // Only a regular file is looked into: the bytes of a pipe would be gone for the reading.
  struct stat info {};
  std::FILE* file = nullptr;
  if (stat(path, &info) == 0 && S_ISREG(info.st_mode) &&
      open_sequence_file(path, file) == nullptr) {
    const char* damage = read_y4m_header(file, notes.y4m, notes.header);
    std::fclose(file);
    if (damage != nullptr) {
      char reason[256];
      std::snprintf(reason, sizeof reason, "damaged Y4M header: %s", damage);
      refuse(path, reason);
      return false;
    }
  }
  if (notes.y4m) {
    const Y4mHeader& header = notes.header;
    // A size that cannot be opened at all is refused for that, whatever its parity, by the
    // size check that follows the preparation.
    if (picture_sides_are_valid(header.width, header.height) && rounds_chroma_up(header)) {
      refuse(path, "Y4M pictures of an odd size have chroma planes rounded up: not read");
      return false;
    }
    notes.header_overrode =
        size_given &&
        (header.width != vs.plane_width[0] || header.height != vs.plane_height[0] ||
         std::abs(vs.format_code) != header.format_code || vs.sample_bits != header.sample_bits);
    vs.plane_width[0] = header.width;
    vs.plane_height[0] = header.height;
    take_header_format(vs, header);
    take_header_rate(vs, notes);
    return true;
  }
  if (size_given) return true;
  notes.name = geometry_from_name(path);
  if (notes.name.has_size) {
    vs.plane_width[0] = notes.name.width;
    vs.plane_height[0] = notes.name.height;
  }
  if (notes.name.has_format) {
    vs.format_code = notes.name.format->code;
    vs.file_layout = notes.name.format;
    vs.sample_bits = notes.name.format->bits;
  }
  return true;
}

bool open_main_file(ViewerState& vs, OpeningNotes& notes) {
  const char* reason = open_sequence_file(vs.slot_name[kMainSlot], vs.slot_file[kMainSlot]);
  if (reason != nullptr) {
    refuse(vs.slot_name[kMainSlot], reason);
    return false;
  }
  if (notes.y4m)
    notes.index_end =
        index_y4m_pictures(vs.slot_file[kMainSlot], int64_t(notes.header.header_bytes),
                           frame_bytes(vs), vs.slot_positions[kMainSlot]);
  note_opened_sequence(vs, kMainSlot);
  return true;
}

void report_opening(ViewerState& vs, const OpeningNotes& notes, int64_t file_size) {
  const char* path = vs.slot_name[kMainSlot];
  char geometry[96];
  describe(geometry, sizeof geometry, vs.plane_width[0], vs.plane_height[0], vs.format_code,
           layout_in_force(vs), vs.sample_bits);
  const int64_t pictures = slot_picture_count(vs, kMainSlot, file_size);
  if (notes.y4m) {
    std::fprintf(stderr, "%s is Y4M: %s from its header\n", path, geometry);
    if (notes.rate_held)
      std::fprintf(stderr,
                   "Its header rate F%u:%u is slower than a frame in %d s: played at that pace\n",
                   notes.header.rate_num, notes.header.rate_den, kSlowestY4mPeriodMs / 1000);
    if (notes.header_overrode)
      std::fprintf(stderr, "The size and format given (%ux%u %d) are not used\n", notes.given_width,
                   notes.given_height, int(notes.given_code));
    warn_about_y4m_end(vs, path, notes.index_end, pictures);
    return;
  }
  if (notes.name.has_size && notes.name.has_format)
    std::fprintf(stderr, "Size %ux%u and format %s taken from the file name\n", notes.name.width,
                 notes.name.height, notes.name.format->name);
  else if (notes.name.has_size)
    std::fprintf(stderr, "Size %ux%u taken from the file name\n", notes.name.width,
                 notes.name.height);
  else if (notes.name.has_format)
    std::fprintf(stderr, "Format %s taken from the file name\n", notes.name.format->name);
  if (notes.name.format_problem == NameFormatProblem::two_depths)
    std::fprintf(stderr,
                 "Warning: the name of %s gives two depths (%s): no format is taken from it\n",
                 path, notes.name.format_token);
  else if (notes.name.format_problem == NameFormatProblem::no_such_format)
    std::fprintf(stderr,
                 "Warning: the name of %s names a format kelo does not read (%s): no format is "
                 "taken from it\n",
                 path, notes.name.format_token);
  warn_about_rest(vs, path, raw_rest(vs, file_size), pictures);
}

bool open_compare_file(ViewerState& vs) {
  const char* path = vs.slot_name[kCompareSlot];
  std::FILE*& file = vs.slot_file[kCompareSlot];
  vs.compare_ended = vs.compare_end_told = false;
  const char* reason = open_sequence_file(path, file);
  if (reason != nullptr) {
    refuse(path, reason);
    return false;
  }
  bool y4m = false;
  Y4mHeader header;
  // As for the main file, only a regular file is looked into: the header's look ahead would
  // take the first bytes of a pipe, and its pictures would be read out of step.
  const char* damage = is_regular_file(file) ? read_y4m_header(file, y4m, header) : nullptr;
  char text[256];
  const PixelLayout& theirs_layout = header_layout(header);
  const PixelLayout& ours_layout = layout_in_force(vs);
  if (damage == nullptr && y4m &&
      (header.width != vs.plane_width[0] || header.height != vs.plane_height[0] ||
       theirs_layout.x_div != ours_layout.x_div || theirs_layout.y_div != ours_layout.y_div ||
       theirs_layout.grey != ours_layout.grey || header.sample_bits != vs.sample_bits)) {
    char theirs[96], ours[96];
    describe(theirs, sizeof theirs, header.width, header.height, header.format_code, theirs_layout,
             header.sample_bits);
    describe(ours, sizeof ours, vs.plane_width[0], vs.plane_height[0], vs.format_code, ours_layout,
             vs.sample_bits);
    std::snprintf(text, sizeof text, "its Y4M pictures are %s, the main sequence's %s", theirs,
                  ours);
    damage = text;
  } else if (damage != nullptr) {
    std::snprintf(text, sizeof text, "damaged Y4M header: %s", damage);
    damage = text;
  }
  if (damage != nullptr) {
    std::fclose(file);
    file = nullptr;
    refuse(path, damage);
    return false;
  }

  const int64_t size = file_size_of(file);
  Y4mIndexEnd end;
  if (y4m)
    end = index_y4m_pictures(file, int64_t(header.header_bytes), frame_bytes(vs),
                             vs.slot_positions[kCompareSlot]);
  const int64_t pictures = slot_picture_count(vs, kCompareSlot, size);
  std::FILE* main_file = vs.slot_file[kMainSlot];
  const int64_t main_pictures =
      main_file != nullptr ? slot_picture_count(vs, kMainSlot, file_size_of(main_file)) : 0;
  if (size >= 0 && pictures != main_pictures)
    warn_doubtful(vs, "Warning: %s holds %" PRId64 " pictures, the main sequence %" PRId64 "\n",
                  path, pictures, main_pictures);
  if (y4m)
    warn_about_y4m_end(vs, path, end, pictures);
  else if (size >= 0)
    warn_about_rest(vs, path, raw_rest(vs, size), pictures);
  note_opened_sequence(vs, kCompareSlot);
  return true;
}

#include "present/opening.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "model/decoded_source.h"
#include "model/doubtful_warnings.h"
#include "model/file_sources.h"
#include "model/geometry.h"
#include "model/pixel_formats.h"
#include "model/pixel_layout.h"
#include "model/sequence_changes.h"
#include "model/slots.h"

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

// The header's format, unless the code in force names the same planar layout through another
// overlay (-420 shows 4:2:0 through YV12).
void take_header_format(ViewerState& vs, const StreamFormat& header) {
  const bool same_planes = std::abs(vs.session.format_code) == header.format_code &&
                           layout_in_force(vs.session).packing == Packing::planar;
  if (!same_planes) vs.session.format_code = header.format_code;
  vs.session.file_layout = header.layout;
  vs.session.sample_bits = header.sample_bits;
}

// The header's frame rate, if it gives one. A file's rate of a frame in hours would leave
// playback looking dead: it is held at kSlowestY4mPeriodMs (the rate command may ask for any).
void take_header_rate(ViewerState& vs, OpeningNotes& notes, const StreamFormat& header) {
  if (header.rate_num == 0) return;
  vs.session.frame_rate = float(double(header.rate_num) / double(header.rate_den));
  const double period = 1000.0 * double(header.rate_den) / double(header.rate_num);
  notes.rate_held = period > double(kSlowestY4mPeriodMs);
  vs.session.frame_period_ms = notes.rate_held ? kSlowestY4mPeriodMs : int32_t(period);
}

void warn_about_end(ViewerState& vs, const char* path, const SourceEnd& end, int64_t pictures) {
  if (end.damaged_at >= 0)
    warn_doubtful(vs.run,
                  "Warning: %s has no Y4M frame line at byte %" PRId64
                  ": the pictures from %" PRId64 " on are not read\n",
                  path, end.damaged_at, pictures + 1);
  else if (end.bytes_left > 0)
    warn_doubtful(vs.run,
                  "Warning: %s is not a whole number of pictures: %" PRId64
                  " bytes follow picture %" PRId64 "\n",
                  path, end.bytes_left, pictures);
}

// Format words of the file name that could not be taken.
void warn_about_name_format(const NameGeometry& name, const char* path) {
  if (name.format_problem == NameFormatProblem::two_depths)
    std::fprintf(stderr,
                 "Warning: the name of %s gives two depths (%s): no format is taken from it\n",
                 path, name.format_token);
  else if (name.format_problem == NameFormatProblem::no_such_format)
    std::fprintf(stderr,
                 "Warning: the name of %s names a format kelo does not read (%s): no format is "
                 "taken from it\n",
                 path, name.format_token);
}

// Size, format, depth and frame rate from what the stream says of itself.
void take_stream_format(ViewerState& vs, OpeningNotes& notes, const StreamFormat& header,
                        bool size_given) {
  notes.header_overrode = size_given && (header.width != vs.session.plane_width[0] ||
                                         header.height != vs.session.plane_height[0] ||
                                         std::abs(vs.session.format_code) != header.format_code ||
                                         vs.session.sample_bits != header.sample_bits);
  vs.session.plane_width[0] = header.width;
  vs.session.plane_height[0] = header.height;
  take_header_format(vs, header);
  take_header_rate(vs, notes, header);
}

// The reason a compare source is refused beside the main sequence: its stream's pictures are
// of another geometry. nullptr when it fits.
const char* compare_mismatch(const ViewerState& vs, const StreamFormat* header, char* text,
                             size_t size) {
  if (header == nullptr) return nullptr;
  const PixelLayout& theirs_layout = *header->layout;
  const PixelLayout& ours_layout = layout_in_force(vs.session);
  if (header->width == vs.session.plane_width[0] && header->height == vs.session.plane_height[0] &&
      theirs_layout.x_div == ours_layout.x_div && theirs_layout.y_div == ours_layout.y_div &&
      theirs_layout.grey == ours_layout.grey && header->sample_bits == vs.session.sample_bits)
    return nullptr;
  char theirs[96], ours[96];
  describe(theirs, sizeof theirs, header->width, header->height, header->format_code, theirs_layout,
           header->sample_bits);
  describe(ours, sizeof ours, vs.session.plane_width[0], vs.session.plane_height[0],
           vs.session.format_code, ours_layout, vs.session.sample_bits);
  std::snprintf(text, size, "its %s pictures are %s, the main sequence's %s", header->container,
                theirs, ours);
  return text;
}

// The format a raw compare file is read in: what was given or is in its name, the main
// sequence's for the rest.
SourceFormat compare_source_format(const SessionState& session, const CompareFormatGiven& own) {
  if (!own.has_size && !own.has_format) return source_format_of(session);
  const bool format = own.has_format;
  return raw_source_format(
      own.has_size ? own.width : session.plane_width[0],
      own.has_size ? own.height : session.plane_height[0],
      format ? own.format_code : session.format_code,
      format ? (own.layout != nullptr ? *own.layout : numbered_layout(own.format_code))
             : layout_in_force(session),
      format ? own.sample_bits : session.sample_bits);
}

// What was given for the compare file, completed by the size and format of its name.
CompareFormatGiven with_name_geometry(const char* path, CompareFormatGiven own) {
  const NameGeometry named = geometry_from_name(path);
  if (!own.has_size && named.has_size) {
    own.has_size = true;
    own.width = named.width;
    own.height = named.height;
  }
  if (!own.has_format && named.has_format) {
    own.has_format = true;
    own.format_code = named.format->code;
    own.layout = named.format;
    own.sample_bits = named.format->bits;
  }
  return own;
}

// The geometry of a raw compare file read in a format of its own, as a stream tells its own.
StreamFormat raw_stream_format(const SourceFormat& format) {
  return stream_format_of(format, "raw");
}

// A stream that tells its own pictures (a Y4M header) is read by them: a size or format given
// for it that is not theirs is said not to be used.
void tell_given_format_unused(const char* path, const CompareFormatGiven& given,
                              const StreamFormat& theirs) {
  const PixelLayout* layout =
      given.layout != nullptr ? given.layout : &numbered_layout(given.format_code);
  const bool size_differs =
      given.has_size && (given.width != theirs.width || given.height != theirs.height);
  const bool format_differs =
      given.has_format &&
      (layout->x_div != theirs.layout->x_div || layout->y_div != theirs.layout->y_div ||
       layout->grey != theirs.layout->grey || layout->packing != Packing::planar ||
       given.sample_bits != theirs.sample_bits);
  if (!size_differs && !format_differs) return;
  char geometry[96];
  describe(geometry, sizeof geometry, theirs.width, theirs.height, theirs.format_code,
           *theirs.layout, theirs.sample_bits);
  std::fprintf(stderr, "The size or format given for %s is not used: its %s pictures are %s\n",
               path, theirs.container, geometry);
}

}  // namespace

std::string layout_size_refusal(const PixelLayout& layout, int32_t format_code, int32_t sample_bits,
                                uint32_t width, uint32_t height) {
  const bool packed = layout.packing == Packing::packed_pairs;
  const bool semi_planar = layout.packing == Packing::semi_planar;
  const char* name = pixel_format_name(format_code, layout, sample_bits);
  const std::string shown = name != nullptr ? name : std::to_string(format_code);
  if (packed && width % 2 != 0)
    return "Format " + shown + " needs an even width: " + std::to_string(width) +
           " cannot be opened";
  if (semi_planar && (width % 2 != 0 || height % 2 != 0))
    return "Format " + shown + " needs an even width and height: " + std::to_string(width) + "x" +
           std::to_string(height) + " cannot be opened";
  return "";
}

int64_t shown_picture_count(const ViewerState& vs, int slot) {
  const FrameSource* source = slot_source(vs.session, slot);
  const int64_t count = source != nullptr ? source->picture_count() : 0;
  return count == FrameSource::kUnknownCount ? 0 : count;
}

bool prepare_opening(ViewerState& vs, OpeningNotes& notes) {
  notes = OpeningNotes{};
  const bool size_given = !vs.session.size_from_name;
  vs.session.size_from_name = false;
  notes.given_width = vs.session.plane_width[0];
  notes.given_height = vs.session.plane_height[0];
  notes.given_code = vs.session.format_code;
  const char* path = vs.session.slot_name[kMainSlot];

  // A path that cannot be opened is reported by open_main_file, after the checks of the size.
  SourceOpening opening = open_frame_source(
      path, source_format_of(vs.session),
      size_given ? CompressedTrial::never : CompressedTrial::by_name_and_content_in_kelo);
  if (opening.content_refused) {
    refuse(path, opening.refusal.c_str());
    return false;
  }
  notes.source = std::move(opening.source);
  const StreamFormat* header = notes.source != nullptr ? notes.source->stream_format() : nullptr;
  if (header != nullptr) {
    take_stream_format(vs, notes, *header, size_given);
    return true;
  }
  if (size_given) {
    const NameGeometry named = geometry_from_name(path);
    if (vs.run.batch_mode && named.has_size &&
        (named.width != vs.session.plane_width[0] || named.height != vs.session.plane_height[0]))
      notes.contradicting_name = named;
    return true;
  }
  notes.name = geometry_from_name(path);
  notes.size_in_force_used = vs.run.batch_mode && !notes.name.has_size;
  if (notes.name.has_size) {
    vs.session.plane_width[0] = notes.name.width;
    vs.session.plane_height[0] = notes.name.height;
  }
  if (notes.name.has_format) {
    vs.session.format_code = notes.name.format->code;
    vs.session.file_layout = notes.name.format;
    vs.session.sample_bits = notes.name.format->bits;
  }
  return true;
}

namespace {

// A kept compare file whose pictures have their own geometry (a stream's, or one given for
// them) is closed when the main sequence's is no longer theirs: they would be read into planes of
// another size, and compared out of step.
void close_compare_file_of_another_geometry(ViewerState& vs) {
  const FrameSource* compare = slot_source(vs.session, kCompareSlot);
  if (compare == nullptr || !compare->has_own_format()) return;
  const StreamFormat raw_own = raw_stream_format(compare->format());
  const StreamFormat* own =
      compare->stream_format() != nullptr ? compare->stream_format() : &raw_own;
  char text[256];
  const char* mismatch = compare_mismatch(vs, own, text, sizeof text);
  if (mismatch == nullptr) return;
  std::fprintf(stderr, "Compare file %s is closed: %s\n", vs.session.slot_name[kCompareSlot],
               mismatch);
  release_slot(vs.session, kCompareSlot);
  release_slot(vs.session, kDifferenceSlot);
  if (vs.view.shown_slot == kCompareSlot || vs.view.shown_slot == kDifferenceSlot)
    vs.view.shown_slot = kMainSlot;
}

}  // namespace

bool open_main_file(ViewerState& vs, OpeningNotes& notes) {
  const char* path = vs.session.slot_name[kMainSlot];
  if (notes.source == nullptr) {
    SourceOpening opening = open_frame_source(path, source_format_of(vs.session));
    if (opening.source == nullptr) {
      refuse(path, opening.refusal.c_str());
      return false;
    }
    notes.source = std::move(opening.source);
  }
  vs.session.slot_source[kMainSlot] = std::move(notes.source);
  // A compare file kept by an _unclose opening is read at the new geometry as well.
  for (int slot : {kMainSlot, kCompareSlot})
    if (FrameSource* source = slot_source(vs.session, slot))
      source->follow_geometry(source_format_of(vs.session));
  close_compare_file_of_another_geometry(vs);
  note_opened_sequence(vs.session, kMainSlot);
  return true;
}

void report_opening(ViewerState& vs, const OpeningNotes& notes) {
  const char* path = vs.session.slot_name[kMainSlot];
  const FrameSource* source = slot_source(vs.session, kMainSlot);
  if (source == nullptr) return;
  char geometry[96];
  describe(geometry, sizeof geometry, vs.session.plane_width[0], vs.session.plane_height[0],
           vs.session.format_code, layout_in_force(vs.session), vs.session.sample_bits);
  const int64_t pictures = shown_picture_count(vs, kMainSlot);
  if (const StreamFormat* header = source->stream_format()) {
    if (!source->description().empty())
      std::fprintf(stderr, "%s\n", source->description().c_str());
    else
      std::fprintf(stderr, "%s is %s: %s from its header\n", path, header->container, geometry);
    if (notes.header_overrode)
      std::fprintf(stderr, "The size and format given (%ux%u %d) are not used\n", notes.given_width,
                   notes.given_height, int(notes.given_code));
    if (notes.rate_held)
      std::fprintf(stderr,
                   "Its header rate F%u:%u is slower than a frame in %d s: played at that pace\n",
                   header->rate_num, header->rate_den, kSlowestY4mPeriodMs / 1000);
  } else if (notes.name.has_size && notes.name.has_format) {
    std::fprintf(stderr, "Size %ux%u and format %s taken from the file name\n", notes.name.width,
                 notes.name.height, notes.name.format->name);
  } else if (notes.name.has_size) {
    std::fprintf(stderr, "Size %ux%u taken from the file name\n", notes.name.width,
                 notes.name.height);
  } else if (notes.name.has_format) {
    std::fprintf(stderr, "Format %s taken from the file name\n", notes.name.format->name);
  }
  if (source->stream_format() == nullptr) warn_about_name_format(notes.name, path);
  if (notes.size_in_force_used)
    warn_doubtful(vs.run, "Warning: no size given and none in the name of %s: %ux%u is used\n",
                  path, vs.session.plane_width[0], vs.session.plane_height[0]);
  if (notes.contradicting_name.has_size)
    warn_doubtful(vs.run, "Warning: the size given, %ux%u, is not the %ux%u in the name of %s\n",
                  vs.session.plane_width[0], vs.session.plane_height[0],
                  notes.contradicting_name.width, notes.contradicting_name.height, path);
  warn_about_end(vs, path, source->end(), pictures);
}

bool open_compare_file(ViewerState& vs, const CompareFormatGiven& given) {
  const char* path = vs.session.slot_name[kCompareSlot];
  vs.comparison.compare_ended = vs.comparison.compare_end_told = false;
  // The size in force is the main sequence's, not one given for this file: a compare file is
  // tried as compressed unless a size or format is given for it or in its name.
  const CompareFormatGiven own = with_name_geometry(path, given);
  const bool own_format = own.has_size || own.has_format;
  const SourceFormat asked = compare_source_format(vs.session, own);
  SourceOpening opening = open_frame_source(
      path, asked, own_format ? CompressedTrial::never : CompressedTrial::by_name_and_content);
  if (opening.source == nullptr) {
    refuse(path, opening.refusal.c_str());
    return false;
  }
  const StreamFormat raw_own = raw_stream_format(asked);
  const StreamFormat* theirs = opening.source->stream_format();
  if (theirs == nullptr && own_format) {
    const std::string odd = layout_size_refusal(*asked.layout, asked.format_code, asked.sample_bits,
                                                asked.width, asked.height);
    if (!odd.empty()) {
      refuse(path, odd.c_str());
      return false;
    }
    opening.source->keep_own_format();
    theirs = &raw_own;
  }
  char text[256];
  if (const char* mismatch = compare_mismatch(vs, theirs, text, sizeof text)) {
    refuse(path, mismatch);
    return false;
  }
  if (theirs != nullptr && theirs != &raw_own) tell_given_format_unused(path, given, *theirs);
  vs.session.slot_source[kCompareSlot] = std::move(opening.source);
  const FrameSource& source = *vs.session.slot_source[kCompareSlot];
  // A pipe's length cannot be told: nothing to hold against the other sequence's.
  const int64_t pictures = source.picture_count();
  const FrameSource* main = slot_source(vs.session, kMainSlot);
  const int64_t main_pictures = main != nullptr ? main->picture_count() : 0;
  if (pictures != FrameSource::kUnknownCount && main_pictures != FrameSource::kUnknownCount &&
      pictures != main_pictures)
    warn_doubtful(vs.run, "Warning: %s holds %" PRId64 " pictures, the main sequence %" PRId64 "\n",
                  path, pictures, main_pictures);
  warn_about_end(vs, path, source.end(), shown_picture_count(vs, kCompareSlot));
  note_opened_sequence(vs.session, kCompareSlot);
  return true;
}

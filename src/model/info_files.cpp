#include "model/info_files.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "model/frame_reader.h"
#include "model/geometry.h"
#include "model/text_input.h"

namespace {

constexpr char kHeaderEnd = '*';
constexpr char kRecordEnd = '\f';

int32_t clamp_to_int32(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return int32_t(value);
}

// In relative mode the reader applies no shift table and nothing counts how far the file has
// been moved. In field mode 0 every layout's read (planar, semi-planar or packed) takes one
// file picture (frame_bytes) and leaves the file right behind it, so the position itself names
// that picture; the other field modes move it otherwise, and there the frame number is the
// best guess.
int32_t record_from_file_position(const SessionState& session, int slot) {
  const FrameSource* source = slot_source(session, slot);
  const int64_t picture_bytes = int64_t(frame_bytes(session));
  if (source == nullptr || session.interlace_mode != 0 || picture_bytes <= 0)
    return session.frame_no;
  const int64_t standing = source->standing_index();
  if (standing < 0) return session.frame_no;
  return clamp_to_int32(standing);
}

// The record of the picture on screen in the shown slot. With no picture read (frame 0) there
// is none; slots 3 to 9 have no shift table and take none.
int32_t record_on_screen(const SessionState& session, int shown_slot) {
  if (session.frame_no <= 0) return 0;
  const int slot = shown_slot;
  if (slot < kMainSlot || slot > kDifferenceSlot) return session.frame_no;
  const int32_t count = session.shift_count[slot];
  if (count == 0) return session.frame_no;
  if (count < 0)
    return slot == kDifferenceSlot ? session.frame_no : record_from_file_position(session, slot);
  // The shift the read stage used for this picture, whose index was frame_no - 1.
  return clamp_to_int32(int64_t(session.frame_no) +
                        picture_shift(session, slot, session.frame_no - 1));
}

enum class Line { empty, text, end_of_file };

// Reads one line and its line feed. Its characters go to text[n...] as far as capacity allows
// (text may be nullptr); a carriage return before the line feed belongs to the line end.
Line read_line(std::FILE* file, char* text, size_t capacity, size_t& n) {
  int c = std::getc(file);
  if (c == EOF) return Line::end_of_file;
  const size_t start = n;
  size_t length = 0;
  bool last_was_cr = false;
  for (; c != EOF && c != '\n'; c = std::getc(file)) {
    ++length;
    last_was_cr = c == '\r';
    if (text != nullptr && n + 1 < capacity) text[n++] = char(c);
  }
  if (c == '\n' && last_was_cr) {
    const bool cr_stored = n - start == length;  // every character fitted, the CR too
    --length;
    if (cr_stored) --n;
  }
  return length == 0 ? Line::empty : Line::text;
}

// Reads one paragraph: lines up to an empty line (consumed) or the end of the file. With text,
// the lines are joined by line feeds and cut to fit capacity. The form feed that closes a record
// is an ordinary character here.
void read_paragraph(std::FILE* file, char* text, size_t capacity) {
  size_t n = 0;
  while (read_line(file, text, capacity, n) == Line::text)
    if (text != nullptr && n + 1 < capacity) text[n++] = '\n';
  if (text == nullptr) return;
  if (n > 0 && text[n - 1] == '\n') --n;
  text[n] = '\0';
}

}  // namespace

bool open_info_file(SessionState& session, const char* path) {
  if (path != nullptr) copy_text(session.info_path, path);
  if (session.info_file != nullptr) std::fclose(session.info_file);
  std::string refusal;
  session.info_file = open_text_input(session.info_path, kNoLimit, kInfoPipeMaxBytes, refusal);
  if (!refusal.empty())
    std::fprintf(stderr, "Info file %s not read: %s\n", session.info_path, refusal.c_str());
  session.info_offset = 0;
  // The first position takes no shift; the shift applies from the next sync_info.
  info_seek_record(session, session.frame_no);
  return refusal.empty();
}

namespace {

// One pass over the file in blocks, looking only for the asterisks and form feeds that bound
// the records. Record 1 starts at 0; a record's body starts after its asterisk.
bool index_records(std::FILE* file, InfoIndex& index) {
  index.header.assign(1, 0);
  index.body.clear();
  fseeko(file, 0, SEEK_SET);
  char block[1 << 16];
  int64_t block_start = 0;
  bool in_header = true;
  try {
    for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;
         block_start += int64_t(got)) {
      for (size_t i = 0; i < got;) {
        const char* hit = static_cast<const char*>(
            std::memchr(block + i, in_header ? kHeaderEnd : kRecordEnd, got - i));
        if (hit == nullptr) break;
        i = size_t(hit - block) + 1;
        (in_header ? index.body : index.header).push_back(block_start + int64_t(i));
        in_header = !in_header;
      }
    }
  } catch (const std::bad_alloc&) {  // records by the hundred million: no index
    index.header.clear();
    return false;
  }
  index.size = block_start;
  return true;
}

// The index of the open file, made when there is none for this file at its present size and
// time of change (notes appended while it is open are found). Null for a file that is not a
// regular file (it has no size to tell a change by) or whose index cannot be had.
const InfoIndex* current_index(SessionState& session) {
  struct stat info;
  if (fstat(fileno(session.info_file), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  InfoIndex& index = session.info_index;
  const int64_t changed = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  if (index.device == int64_t(info.st_dev) && index.inode == int64_t(info.st_ino) &&
      index.size == int64_t(info.st_size) && index.changed_ns == changed && !index.header.empty())
    return &index;
  if (!index_records(session.info_file, index)) return nullptr;
  index.device = int64_t(info.st_dev);
  index.inode = int64_t(info.st_ino);
  index.changed_ns = changed;
  if (index.size != int64_t(info.st_size)) index.size = -1;  // changed while read: not kept
  return &index;
}

}  // namespace

// The records before n are skipped by the index, or, for a file without one, by one pass that
// looks only for the asterisks and form feeds that bound them. A record n whose header runs to
// the end of the file keeps its offset; a record beyond the last (or n below 1) gives the end of
// the file as offset, and the file stands at its end.
void info_seek_record(SessionState& session, int32_t n) {
  std::FILE* file = session.info_file;
  if (file == nullptr) return;
  if (const InfoIndex* index = current_index(session)) {
    const int64_t records = int64_t(index->header.size());
    if (n >= 1 && n <= int64_t(index->body.size())) {
      session.info_offset = index->header[size_t(n - 1)];
      fseeko(file, off_t(index->body[size_t(n - 1)]), SEEK_SET);
      return;
    }
    session.info_offset = n >= 1 && n == records ? index->header[size_t(n - 1)] : index->size;
    fseeko(file, 0, SEEK_END);
    if (session.info_offset < 0) session.info_offset = ftello(file);
    return;
  }
  session.info_offset = 0;
  fseeko(file, 0, SEEK_SET);
  char block[1 << 16];
  int64_t block_start = 0;
  int64_t record = 1;
  bool in_header = true;
  for (;;) {
    const size_t got = std::fread(block, 1, sizeof block, file);
    if (got == 0) break;
    size_t i = 0;
    while (i < got) {
      const char* hit = static_cast<const char*>(
          std::memchr(block + i, in_header ? kHeaderEnd : kRecordEnd, got - i));
      if (hit == nullptr) break;
      i = size_t(hit - block) + 1;
      if (in_header && record == n) {
        fseeko(file, off_t(block_start + int64_t(i)), SEEK_SET);
        return;
      }
      if (!in_header) {
        session.info_offset = block_start + int64_t(i);
        ++record;
      }
      in_header = !in_header;
    }
    block_start += int64_t(got);
  }
  if (!(in_header && record == n)) session.info_offset = block_start;
  fseeko(file, 0, SEEK_END);
}

void sync_info(SessionState& session, int shown_slot) {
  if (session.info_file == nullptr) return;
  info_seek_record(session, record_on_screen(session, shown_slot));
}

void read_info_paragraph(const SessionState& session, int32_t k, char* text, size_t capacity) {
  if (capacity == 0) return;  // no room even for the zero
  text[0] = '\0';
  std::FILE* file = session.info_file;
  if (file == nullptr || k < 0) return;
  const off_t start = ftello(file);
  // Paragraph numbers can be far beyond the last paragraph: the end of the file stops the count.
  for (int32_t i = 0; i < k && !std::feof(file); ++i) read_paragraph(file, nullptr, 0);
  if (!std::feof(file)) read_paragraph(file, text, capacity);
  fseeko(file, start, SEEK_SET);
}

void print_info_header(const SessionState& session, const ViewState& view) {
  const char* name = view.shown_slot >= 0 && view.shown_slot < kSlotCount
                         ? session.slot_name[view.shown_slot]
                         : "";
  std::FILE* file = session.info_file;
  if (file == nullptr) {
    std::printf("frame %d %s zoom=%d %s\n", session.frame_no, name, shown_zoom(view),
                session.no_info_text);
    std::fflush(stdout);
    return;
  }
  const off_t start = ftello(file);
  std::printf("frame %d %s zoom=%d\n", session.frame_no, name, shown_zoom(view));
  fseeko(file, off_t(session.info_offset), SEEK_SET);
  for (int c = std::getc(file); c != EOF && c != kHeaderEnd; c = std::getc(file)) std::putchar(c);
  std::fflush(stdout);
  fseeko(file, start, SEEK_SET);
}

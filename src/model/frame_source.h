// Frame sources: where the main and the compare sequence (slots 0 and 1) take their pictures
// from. A source is opened from a path, tells the geometry and format of its pictures, how many
// it holds (when it can tell), whether it can go back, and reads a picture by its index (from 0)
// into a Picture. Everything about where the pictures lie in the file (byte positions, a Y4M
// header and frame lines, the bytes a pipe has already given) stays inside the source.
//
// The kinds: a raw file (pictures back to back from byte 0), a Y4M file (a header, then each
// picture after its frame line, indexed at the opening), a pipe (raw or Y4M, read strictly
// forward; the last picture it gave is kept, so that it can be given again) and a compressed
// file (decoded picture by picture).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "model/picture.h"

struct PixelLayout;  // model/pixel_layout.h

// The geometry and sample format of a source's pictures, and the bytes one picture takes in a
// raw file of them.
struct SourceFormat {
  uint32_t width = 0, height = 0;
  int32_t format_code = 420;
  const PixelLayout* layout = nullptr;  // how the samples lie in the file
  int32_t sample_bits = 8;
  uint64_t picture_bytes = 0;
};

// The format of raw pictures of a luma size in a layout at a depth: chroma sizes rounded down,
// as kelo's planes have them, and the bytes the layout's file picture takes.
SourceFormat raw_source_format(uint32_t width, uint32_t height, int32_t format_code,
                               const PixelLayout& layout, int32_t sample_bits);

// What a stream says about its own pictures (a Y4M header): it overrides the size and format
// the opening was given.
struct StreamFormat {
  const char* container = "";  // "Y4M": for the messages
  uint32_t width = 0, height = 0;
  int32_t format_code = 420;            // a planar code
  const PixelLayout* layout = nullptr;  // its planar row at its depth
  int32_t sample_bits = 8;
  uint32_t rate_num = 0, rate_den = 0;  // 0: no frame rate
};

// What a stream in `container` tells of pictures of the format: their geometry, no frame rate.
StreamFormat stream_format_of(const SourceFormat& format, const char* container);

enum class SourceReadStatus {
  whole,       // every sample of the picture arrived
  short_read,  // the source ran out inside the picture: the planes hold what came
  end,         // there is no picture at that index (or the framing before it is damaged)
  refused,     // the source cannot give that picture (a pipe asked to go back): see reason
};

struct SourceRead {
  SourceReadStatus status = SourceReadStatus::whole;
  std::string reason;   // refused: the sentence to print
  std::string warning;  // a line the numbers may not be what they seem by (damage), or ""
  bool whole() const { return status == SourceReadStatus::whole; }
};

// A file changed under the run since it was opened or last looked at.
struct SourceChange {
  int64_t opened_pictures = 0;  // the count at the opening
  int64_t pictures_now = 0;
};

// What follows the last whole picture, for the opening's warnings.
struct SourceEnd {
  int64_t damaged_at = -1;  // byte position of a frame line that is not one, or -1
  int64_t bytes_left = 0;   // bytes of a cut picture after the last whole one
};

class RawFileSource;
class DecodedSource;

// "NAME is a pipe: pictures before N cannot be read again": a pipe asked for a picture before
// the earliest (0-based) it can still give.
std::string pipe_goes_forward(const char* name, int64_t earliest);

class FrameSource {
 public:
  static constexpr int64_t kUnknownCount = -1;

  virtual ~FrameSource() = default;
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  // The path the source was opened from, for messages.
  const char* name() const { return name_.c_str(); }
  // "raw file", "Y4M file", "pipe": what the source is, for messages.
  virtual const char* kind() const = 0;
  const SourceFormat& format() const { return format_; }
  // What the stream says of its pictures itself, or nullptr when it says nothing (raw).
  virtual const StreamFormat* stream_format() const { return nullptr; }
  // The decoder's line for standard error at the opening (a compressed file or pipe), or "".
  virtual std::string description() const { return std::string(); }
  // The framing a save output of raw pictures leaves out ("Y4M header or frame lines"), or
  // nullptr when the source's pictures are raw already.
  virtual const char* framing() const { return nullptr; }

  // Whole pictures, or kUnknownCount (a pipe).
  virtual int64_t picture_count() const = 0;
  virtual bool random_access() const = 0;
  // What follows the last whole picture (nothing for a source that cannot tell).
  virtual SourceEnd end() const { return {}; }
  // The descriptor of the open file, to tell whether a path names it; -1 for none.
  virtual int descriptor() const = 0;
  // Notes the file as it is now (size, time of change, picture count), once opened.
  virtual void note_state() {}
  // Looks at the file again: when another program changed it since it was noted, the source
  // takes it as it is now (a Y4M file is indexed again), notes it and returns true. A pipe has
  // nothing to compare.
  virtual bool recheck(SourceChange*) { return false; }
  // True the first time `replaced` (the source's path names another file than the one open, or
  // none) holds since it last did not: a file replaced under its name is told once.
  bool newly_replaced(bool replaced) {
    const bool newly = replaced && !replaced_;
    replaced_ = replaced;
    return newly;
  }

  // Reads picture `index` (>= 0) into the picture, whose planes have the format's sizes, by the
  // field mode (model/read_methods.h). The source then stands just behind that picture.
  virtual SourceRead read(int64_t index, const Picture& picture, int32_t field_mode) = 0;
  // Reads the picture at which the source stands (relative reading), by the field mode.
  virtual SourceRead read_next(const Picture& picture, int32_t field_mode) = 0;
  // True when the field mode can be read from this source: the modes that take two pictures
  // from one block of two picture sizes (17, 18, 19, 34) find their member from a raw file's
  // byte position and read nothing from the other kinds.
  virtual bool reads_field_mode(int32_t field_mode) const;

  // False, with the reason, when picture `index` can no longer be read (a pipe past it).
  virtual bool can_read(int64_t index, std::string* reason) const;
  // Puts the source at picture `index` (>= 0) without reading; the caller has asked can_read.
  virtual void place(int64_t index) = 0;
  // Moves the source by a number of pictures from where it stands; a move before the first
  // picture is not made. The caller has asked can_read of the target.
  virtual void move(int64_t pictures) = 0;
  // The picture (from 0) at which the source stands: the next relative read's.
  virtual int64_t standing_index() const = 0;
  // Reads from now on go forward (a batch run's pass): a source may keep less for going back.
  virtual void expect_forward_reading() {}

  // Byte position in the file of the first sample of picture `index`, or -1 when the source
  // has none to tell.
  virtual int64_t sample_offset(int64_t index) const = 0;
  // The position-based operations of a raw file, or nullptr for other kinds.
  virtual RawFileSource* raw_file() { return nullptr; }
  // The decoder of a compressed file (model/decoded_source.h), or nullptr for other kinds.
  virtual const DecodedSource* decoded() const { return nullptr; }
  // Raw pictures take the geometry of a reopened main sequence (an _unclose opening keeps the
  // compare file); a stream that tells its own keeps it, and so do raw pictures read in a format
  // given for them (keep_own_format).
  void follow_geometry(const SourceFormat& format) {
    if (stream_format() == nullptr && !own_format_) format_ = format;
  }
  void keep_own_format() { own_format_ = true; }
  bool has_own_format() const { return own_format_ || stream_format() != nullptr; }

 protected:
  FrameSource(std::string name, const SourceFormat& format)
      : name_(std::move(name)), format_(format) {}
  std::string name_;
  SourceFormat format_;
  bool own_format_ = false;

 private:
  bool replaced_ = false;
};

// A source that stands at a picture index it keeps itself, not at a position in its file: a
// pipe or a compressed file. Its read sets standing_ just behind the picture read.
class IndexStandingSource : public FrameSource {
 public:
  SourceRead read_next(const Picture& picture, int32_t field_mode) override {
    return read(standing_, picture, field_mode);
  }
  void place(int64_t index) override { standing_ = index; }
  void move(int64_t pictures) override {
    if (standing_ + pictures >= 0) standing_ += pictures;
  }
  int64_t standing_index() const override { return standing_; }

 protected:
  using FrameSource::FrameSource;
  int64_t standing_ = 0;
};

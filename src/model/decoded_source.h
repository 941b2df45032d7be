// The frame source of a compressed video file: its pictures decoded (model/decoded_video.h) by
// index, in display order. The stream tells its geometry, format, depth and frame rate; every
// index can be read at any time, so going back, "go" and shifts land on exactly that picture.
//
// The field modes read a decoded picture as they read a raw file of that one picture: a field is
// every other row of it. The modes that take two pictures from one block of two picture sizes
// (17, 18, 19, 34) read nothing, as in a Y4M file.
//
// A file that another program rewrites while it is open is indexed again (recheck); a file
// that no longer opens, or now holds pictures of another geometry, leaves no picture to read.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "model/decoded_video.h"
#include "model/frame_source.h"

class DecodedSource final : public IndexStandingSource {
 public:
  // Takes the open video; `file` is the path opened for reading, held for descriptor(). The
  // messages go by `name`, the path is opened again by `path` (/dev/stdin for "-").
  DecodedSource(std::unique_ptr<DecodedVideo> video, std::FILE* file, std::string name,
                std::string path);
  ~DecodedSource() override;

  const char* kind() const override { return "compressed file"; }
  const StreamFormat* stream_format() const override { return &stream_; }
  const char* framing() const override { return "container or compression"; }
  const DecodedSource* decoded() const override { return this; }
  // The decoder's line for standard error (describe_decoded_video).
  std::string description() const override;
  int64_t picture_count() const override { return video_ ? video_->picture_count() : 0; }
  bool random_access() const override { return true; }
  int descriptor() const override { return fileno(file_); }
  void note_state() override;
  bool recheck(SourceChange* change) override;
  SourceRead read(int64_t index, const Picture& picture, int32_t field_mode) override;
  void expect_forward_reading() override {
    if (video_) video_->expect_forward_reading();  // none after a change of geometry
  }
  int64_t sample_offset(int64_t) const override { return -1; }

 private:
  // A picture in a field mode: decoded whole into frame_bytes_, then read by the mode.
  SourceRead read_fields(int64_t index, const Picture& picture, int32_t field_mode);

  std::unique_ptr<DecodedVideo> video_;  // nullptr once a rewrite left nothing to read
  std::FILE* file_;
  std::string path_;
  StreamFormat stream_;
  std::vector<uint8_t> frame_bytes_;
  int64_t seen_size_ = -1, seen_changed_ns_ = -1, opened_pictures_ = 0;
};

// Opens `path`, for which no size or format was given, as compressed video when
// try_as_compressed_video says so; returns false, leaving both alone, when it does not. Taken,
// but its pictures cannot be read: no source, and the refusal names the file.
// The source and its messages go by `name` ("-" for /dev/stdin), or by the path without one.
bool open_decoded_source(const char* path, std::unique_ptr<FrameSource>& source,
                         std::string& refusal, const char* name = nullptr,
                         ProbePlace place = ProbePlace::apart_while_unloaded);

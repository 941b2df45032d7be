// The frame source of a compressed video file: its pictures decoded (model/decoded_video.h) by
// index, in display order. The stream tells its geometry, format, depth and frame rate; every
// index can be read at any time, so going back, "go" and shifts land on exactly that picture.
//
// Only field mode 0 reads a picture: the other modes take their fields from the bytes of a
// file of raw pictures, which a compressed file has not, and read nothing here.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "model/decoded_video.h"
#include "model/frame_source.h"

class DecodedSource final : public FrameSource {
 public:
  // Takes the open video; `file` is the path opened for reading, held for descriptor().
  DecodedSource(std::unique_ptr<DecodedVideo> video, std::FILE* file, std::string name);
  ~DecodedSource() override;

  const char* kind() const override { return "compressed file"; }
  const StreamFormat* stream_format() const override { return &stream_; }
  const char* framing() const override { return "container or compression"; }
  const DecodedSource* decoded() const override { return this; }
  // The decoder's line for standard error (describe_decoded_video).
  std::string description() const;
  int64_t picture_count() const override { return video_->picture_count(); }
  bool random_access() const override { return true; }
  int descriptor() const override { return fileno(file_); }
  SourceRead read(int64_t index, const Picture& picture, int32_t field_mode) override;
  SourceRead read_next(const Picture& picture, int32_t field_mode) override {
    return read(standing_, picture, field_mode);
  }
  bool reads_field_mode(int32_t field_mode) const override { return field_mode == 0; }
  void place(int64_t index) override { standing_ = index; }
  void move(int64_t pictures) override {
    if (standing_ + pictures >= 0) standing_ += pictures;
  }
  int64_t standing_index() const override { return standing_; }
  void expect_forward_reading() override { video_->expect_forward_reading(); }
  int64_t sample_offset(int64_t) const override { return -1; }

 private:
  std::unique_ptr<DecodedVideo> video_;
  std::FILE* file_;
  StreamFormat stream_;
  int64_t standing_ = 0;
};

// Opens `path`, for which no size or format was given, as compressed video when
// try_as_compressed_video says so; returns false, leaving both alone, when it does not. Taken,
// but its pictures cannot be read: no source, and the refusal names the file.
bool open_decoded_source(const char* path, std::unique_ptr<FrameSource>& source,
                         std::string& refusal);

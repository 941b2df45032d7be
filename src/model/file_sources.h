// The frame sources of files and pipes: raw files, Y4M files, and pipes of either, and the
// opening that tells them apart (the interface is model/frame_source.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "model/frame_source.h"
#include "model/y4m_index.h"

// A raw file: pictures of format().picture_bytes back to back from byte 0, read by byte
// position, which the field modes and the shifts of the read methods rely on.
class RawFileSource final : public FrameSource {
 public:
  RawFileSource(std::FILE* file, std::string name, const SourceFormat& format);
  ~RawFileSource() override;

  const char* kind() const override { return "raw file"; }
  int64_t picture_count() const override;
  bool random_access() const override { return true; }
  SourceEnd end() const override;
  int descriptor() const override { return fileno(file_); }
  void note_state() override;
  bool recheck(SourceChange* change) override;
  SourceRead read(int64_t index, const Picture& picture, int32_t field_mode) override;
  SourceRead read_next(const Picture& picture, int32_t field_mode) override;
  bool reads_field_mode(int32_t) const override { return true; }
  void place(int64_t index) override;
  void move(int64_t pictures) override;
  int64_t standing_index() const override;
  int64_t sample_offset(int64_t index) const override;
  RawFileSource* raw_file() override { return this; }

  std::FILE* file() const { return file_; }
  // Bytes in the file now; -1 when they cannot be told.
  int64_t size() const;
  // Byte position of picture `index`.
  int64_t position_of(int64_t index) const { return int64_t(format_.picture_bytes) * index; }
  // Leaves the file just behind picture `index`, as a read of it would (the reads in bands).
  void stand_behind(int64_t index);

 private:
  std::FILE* file_;
  int64_t seen_size_ = -1, seen_changed_ns_ = -1, opened_pictures_ = 0;
};

// Indexes the pictures of a Y4M file whose header has `header_bytes` bytes and whose pictures
// have `picture_bytes` bytes of samples, up to the end of the file or the first damaged frame
// line (what follows the last whole picture is returned). Leaves the file at its start.
SourceEnd index_y4m_pictures(std::FILE* file, int64_t header_bytes, uint64_t picture_bytes,
                             Y4mPictureIndex& pictures);

// Opening a source. Refusals come in two kinds: the path cannot be opened as a sequence (the
// system's text, "is a directory", "is not a regular file or pipe"), or its content cannot be
// read (a damaged Y4M header, ...); the reason says which in words.
struct SourceOpening {
  std::unique_ptr<FrameSource> source;
  std::string refusal;
  bool content_refused = false;  // the file opened, but what it holds is refused
};

// Whether an opening tries a regular file as compressed video (try_as_compressed_video): never,
// or by its name and content, as a file for which no size or format was given; and where its
// content is probed (ProbePlace, decoded_video.h).
enum class CompressedTrial { never, by_name_and_content, by_name_and_content_in_kelo };

// Opens path "rb" as a sequence of the asked format: a compressed file the trial takes is
// decoded (model/decoded_source.h), a Y4M file or pipe takes the geometry of its header;
// otherwise the pictures are raw ones of the asked format.
SourceOpening open_frame_source(const char* path, const SourceFormat& asked,
                                CompressedTrial trial = CompressedTrial::never);

// The same over a stream that is already open (taken over: the source closes it): a seekable
// stream as a raw or a Y4M file, anything else as a pipe, which the trial may take as compressed
// video (model/piped_video.h). "-" opens the standard input.
SourceOpening frame_source_over(std::FILE* file, const char* name, const SourceFormat& asked,
                                CompressedTrial trial = CompressedTrial::never);

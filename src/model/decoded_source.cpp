#include "model/decoded_source.h"

#include "model/pixel_formats.h"
#include "model/pixel_layout.h"
#include "model/worker_pool.h"

namespace {

StreamFormat stream_format_of(const DecodedVideoInfo& info) {
  StreamFormat format;
  format.container = "decoded";  // "its decoded pictures are ..."
  format.width = info.width;
  format.height = info.height;
  format.format_code = info.layout->code;
  format.layout = info.layout;
  format.sample_bits = info.layout->bits;
  if (info.rate_numerator > 0 && info.rate_denominator > 0) {
    format.rate_num = uint32_t(info.rate_numerator);
    format.rate_den = uint32_t(info.rate_denominator);
  }
  return format;
}

SourceFormat source_format_of(const DecodedVideo& video) {
  const PictureGeometry geometry = video.geometry();
  SourceFormat format;
  format.width = video.info().width;
  format.height = video.info().height;
  format.format_code = video.layout().code;
  format.layout = &video.layout();
  format.sample_bits = video.layout().bits;
  format.picture_bytes = video.layout().file_picture_bytes(geometry);
  return format;
}

}  // namespace

DecodedSource::DecodedSource(std::unique_ptr<DecodedVideo> video, std::FILE* file, std::string name)
    : FrameSource(std::move(name), source_format_of(*video)),
      video_(std::move(video)),
      file_(file),
      stream_(stream_format_of(video_->info())) {}

DecodedSource::~DecodedSource() { std::fclose(file_); }

std::string DecodedSource::description() const {
  return describe_decoded_video(name_, video_->info());
}

// Past the last picture is the end, as in any file; a picture that cannot be decoded ends the
// sequence there too, with the decoder's message naming the file and the frame.
SourceRead DecodedSource::read(int64_t index, const Picture& picture, int32_t field_mode) {
  SourceRead result;
  if (index < 0 || index >= picture_count() || field_mode != 0) {
    result.status = SourceReadStatus::end;
    standing_ = picture_count();
    return result;
  }
  std::string error;
  if (!video_->read(index, picture, error, &result.warning)) {
    result.status = SourceReadStatus::end;
    result.warning = error;
    standing_ = picture_count();
    return result;
  }
  standing_ = index + 1;
  return result;
}

bool open_decoded_source(const char* path, std::unique_ptr<FrameSource>& source,
                         std::string& refusal) {
  std::string error;
  DecodeOptions options;
  options.threads = asked_thread_count();  // --threads N decodes with N threads as well
  bool tried = false;
  std::unique_ptr<DecodedVideo> video = open_if_compressed_video(path, options, tried, error);
  if (!tried) return false;
  std::FILE* file = video != nullptr ? std::fopen(path, "rb") : nullptr;
  if (file == nullptr) {
    refusal = error.empty() ? std::string(path) + ": cannot be opened again" : error;
    return true;
  }
  // Decoders round subsampled chroma sizes up; kelo's planes round down, so such pictures do not
  // fit the planes they would be read into.
  const DecodedVideoInfo& info = video->info();
  if (chroma_rounds_up(*info.layout, info.width, info.height)) {
    std::fclose(file);
    refusal = std::string(path) + ": compressed pictures of an odd size have chroma planes " +
              "rounded up: not read";
    return true;
  }
  source = std::make_unique<DecodedSource>(std::move(video), file, path);
  return true;
}

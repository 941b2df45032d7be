/*
 * Serves the pictures of a DecodedVideo through the frame source interface. open_decoded_source
 * probes a path and builds the source, which then owns both the video and a second, plain handle
 * on the file. Reads in mode 0 decode straight into the caller's planes; the other modes decode
 * into a buffer first and pick their rows from there. note_state stamps the file, and recheck
 * later compares that stamp and opens the video again when it differs. A failed reopening leaves
 * no video, which the other methods have to allow for.
 */
#include "model/decoded_source.h"

#include <sys/stat.h>

#include "model/pixel_formats.h"
#include "model/pixel_layout.h"
#include "model/read_methods.h"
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

// The base is initialised first, so `*video` is still there for source_format_of. After the move
// only video_ may be used, and stream_ can read it because it is declared after video_.
DecodedSource::DecodedSource(std::unique_ptr<DecodedVideo> video, std::FILE* file, std::string name,
                             std::string path)
    : IndexStandingSource(std::move(name), source_format_of(*video)),
      video_(std::move(video)),
      file_(file),
      path_(std::move(path)),
      stream_(stream_format_of(video_->info())) {}

DecodedSource::~DecodedSource() { std::fclose(file_); }

std::string DecodedSource::description() const {
  return video_ ? describe_decoded_video(name_, video_->info()) : name_ + ": no pictures";
}

// Past the last picture is the end, as in any file; a picture that cannot be decoded ends the
// sequence there too, with the decoder's message naming the file and the frame.
SourceRead DecodedSource::read(int64_t index, const Picture& picture, int32_t field_mode) {
  SourceRead result;
  // picture_count() is 0 without a video, so this test also keeps the code below from using a null
  // video_.
  if (index < 0 || index >= picture_count() || !reads_field_mode(field_mode)) {
    result.status = SourceReadStatus::end;
    standing_ = picture_count();
    return result;
  }
  if (field_mode != 0) return read_fields(index, picture, field_mode);
  std::string error;
  if (!video_->read(index, picture, error, &result.warning)) {
    result.status = SourceReadStatus::end;
    result.warning = error;
    standing_ = picture_count();
    return result;
  }
  // The place after the picture just read: reading index 4 leaves 5. A field mode gets it through
  // the nested read in mode 0.
  standing_ = index + 1;
  return result;
}

SourceRead DecodedSource::read_fields(int64_t index, const Picture& picture, int32_t field_mode) {
  const PictureGeometry geometry = video_->geometry();
  Picture frame;
  frame.bit_depth = picture.bit_depth;
  frame_bytes_.resize(size_t(planar_file_bytes(geometry)));
  size_t at = 0;
  for (int p = 0; p < 3; ++p) {
    // Rows and planes are packed without padding, as in a raw file. With one-byte samples and
    // planes of 640x480, 320x240 and 320x240, they start at 0, 307200 and 384000.
    const size_t row_bytes = size_t(geometry.width[p]) * size_t(geometry.sample_bytes);
    frame.plane[p] = {frame_bytes_.data() + at, geometry.width[p], geometry.height[p], row_bytes};
    at += row_bytes * geometry.height[p];
  }
  SourceRead result = read(index, frame, 0);
  // The caller's picture is still untouched here, and the decoder's message goes back with the
  // result.
  if (result.status != SourceReadStatus::whole) return result;
  const ReadResult fields = read_picture_from_memory(frame_bytes_.data(), frame_bytes_.size(),
                                                     *format_.layout, field_mode, picture);
  if (fields == ReadResult::short_read) result.status = SourceReadStatus::short_read;
  return result;
}

namespace {

struct FileStamp {
  int64_t size = -1, changed_ns = -1;
};

FileStamp stamp_of(std::FILE* file) {
  struct stat info {};
  // A pipe or a failed fstat gives the size -1, which recheck takes as nothing to compare, just as
  // before the first note_state.
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return {int64_t(info.st_size), int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// Only what decides the planes is compared: the number of pictures, the codec and the rate may
// differ after a rewrite.
bool same_pictures(const DecodedVideoInfo& a, const DecodedVideoInfo& b) {
  return a.width == b.width && a.height == b.height && a.layout == b.layout;
}

}  // namespace

void DecodedSource::note_state() {
  const FileStamp stamp = stamp_of(file_);
  seen_size_ = stamp.size;
  seen_changed_ns_ = stamp.changed_ns;
  // recheck reports this as the count before the change and does not update it. If 100 is noted
  // and rewrites then give 120 and 150, the changes are {100, 120} and {100, 150}, unless
  // note_state runs in between.
  opened_pictures_ = picture_count();
}

// The packet index names the old file's packets: the file is opened and indexed again. Pictures
// of another geometry would not fit the planes read into, so then none are read.
bool DecodedSource::recheck(SourceChange* change) {
  if (seen_size_ < 0) return false;
  const FileStamp now = stamp_of(file_);
  if (now.size == seen_size_ && now.changed_ns == seen_changed_ns_) return false;
  // Stored before the reopening, so a file that fails to open is not tried again until its stamp
  // changes once more.
  seen_size_ = now.size;
  seen_changed_ns_ = now.changed_ns;
  std::string error;
  DecodeOptions options;
  options.threads = asked_thread_count();
  std::unique_ptr<DecodedVideo> reopened = DecodedVideo::open(path_, error, options);
  if (reopened != nullptr && video_ != nullptr && same_pictures(reopened->info(), video_->info())) {
    video_ = std::move(reopened);
  } else {
    if (reopened != nullptr)
      error = describe_decoded_video(name_, reopened->info()) +
              ": not the geometry it opened with, no picture is read";
    std::fprintf(stderr, "%s\n", error.c_str());
    // From here picture_count() is 0, so every read answers with the end.
    video_.reset();
  }
  *change = {opened_pictures_, picture_count()};
  return true;
}

bool open_decoded_source(const char* path, std::unique_ptr<FrameSource>& source,
                         std::string& refusal, const char* name, ProbePlace place) {
  std::string error;
  DecodeOptions options;
  options.threads = asked_thread_count();  // --threads N decodes with N threads as well
  bool tried = false;
  std::unique_ptr<DecodedVideo> video =
      open_if_compressed_video(path, options, tried, error, place);
  if (!tried) return false;
  std::FILE* file = video != nullptr ? std::fopen(path, "rb") : nullptr;
  if (file == nullptr) {
    // A null file stands for two failures: an empty error is taken to mean that the video opened
    // and only fopen failed.
    refusal = error.empty() ? std::string(path) + ": cannot be opened again" : error;
    return true;
  }
  // Decoders round subsampled chroma sizes up; kelo's planes round down, so such pictures do not
  // fit the planes they would be read into.
  const DecodedVideoInfo& info = video->info();
  // In 4:2:0 a picture 101 wide has 51 chroma samples a row from the decoder, but a plane of 50
  // here.
  if (chroma_rounds_up(*info.layout, info.width, info.height)) {
    // No source owns the file yet, so it is closed by hand; the video goes with its unique_ptr.
    std::fclose(file);
    refusal = std::string(path) + ": compressed pictures of an odd size have chroma planes " +
              "rounded up: not read";
    return true;
  }
  source =
      std::make_unique<DecodedSource>(std::move(video), file, name != nullptr ? name : path, path);
  return true;
}

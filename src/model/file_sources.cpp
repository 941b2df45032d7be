#include "model/file_sources.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "model/decoded_source.h"
#include "model/geometry.h"
#include "model/path_names.h"
#include "model/piped_video.h"
#include "model/pixel_formats.h"
#include "model/pixel_layout.h"
#include "model/read_methods.h"
#include "model/y4m.h"

namespace {

SourceRead result_of(ReadResult read) {
  SourceRead result;
  if (read == ReadResult::short_read) result.status = SourceReadStatus::short_read;
  return result;
}

SourceRead status(SourceReadStatus status) {
  SourceRead result;
  result.status = status;
  return result;
}

// Bytes of the samples of a picture as the slots hold it.
uint64_t bytes_of(const Picture& picture) {
  uint64_t samples = 0;
  for (int p = 0; p < 3; ++p) samples += picture[p].samples();
  return samples * uint64_t(picture.bytes_per_sample());
}

// Reads up to `size` bytes from where the file stands and puts the file back there.
size_t peek(std::FILE* file, uint8_t* buffer, size_t size) {
  const off_t start = ftello(file);
  const size_t got = std::fread(buffer, 1, size, file);
  fseeko(file, start, SEEK_SET);
  return got;
}

int64_t file_size(std::FILE* file) {
  struct stat info {};
  if (fstat(fileno(file), &info) != 0) return -1;
  return int64_t(info.st_size);
}

// Size and time of change of a regular file; size -1 for anything else.
struct FileState {
  int64_t size = -1, changed_ns = -1;
};

FileState state_of(std::FILE* file) {
  struct stat info {};
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return {int64_t(info.st_size), int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// The planar row of a Y4M header: its planes at its depth (C420p10: yuv420p10le), or at 8
// bits where no row has the depth (C420p11: yuv420p's planes, read at 11 bits).
const PixelLayout& header_layout(const Y4mHeader& header) {
  const PixelLayout& family = numbered_layout(header.format_code);
  const PixelLayout* deeper = layout_at_depth(family, header.sample_bits);
  return deeper != nullptr ? *deeper : family;
}

// Y4M writers round subsampled chroma sizes up (a 175-wide 4:2:0 picture has 88-wide chroma);
// kelo's planes round down, so such pictures would be read out of step with their file. A size
// that cannot be opened at all is refused for that, whatever its parity, by the opening's size
// check.
const char* refusal_of_y4m_size(const Y4mHeader& header) {
  if (picture_sides_are_valid(header.width, header.height) &&
      chroma_rounds_up(header_layout(header), header.width, header.height))
    return "Y4M pictures of an odd size have chroma planes rounded up: not read";
  return nullptr;
}

// The format of a Y4M header's pictures, their bytes as its row counts them.
SourceFormat source_format_of(const Y4mHeader& header) {
  return raw_source_format(header.width, header.height, header.format_code, header_layout(header),
                           header.sample_bits);
}

StreamFormat stream_format_of(const Y4mHeader& header) {
  StreamFormat format = stream_format_of(source_format_of(header), "Y4M");
  format.rate_num = header.rate_num;
  format.rate_den = header.rate_den;
  return format;
}

// True when two Y4M headers describe pictures of one geometry.
bool same_pictures(const StreamFormat& a, const StreamFormat& b) {
  return a.width == b.width && a.height == b.height && a.sample_bits == b.sample_bits &&
         a.layout->x_div == b.layout->x_div && a.layout->y_div == b.layout->y_div &&
         a.layout->grey == b.layout->grey;
}

const char* kY4mFraming = "Y4M header or frame lines";

std::string missing_frame_line(const char* name, int64_t position) {
  char text[400];
  std::snprintf(text, sizeof text, "No Y4M frame line in %s at byte %" PRId64 ": no picture read",
                name, position);
  return text;
}

// Frame lines in blocks read from the file: a file of small pictures is read once, in large
// blocks scanned in memory; a file of large pictures is read a line's worth at each frame line.
class FrameLineScan {
 public:
  FrameLineScan(std::FILE* file, int64_t file_size, uint64_t picture_bytes)
      : file_(file),
        file_size_(file_size),
        buffer_(picture_bytes <= kBlockBytes / 16 ? kBlockBytes : kY4mMaxLineBytes) {}

  // The length of the frame line at a position, or 0 where there is none (parse_y4m_frame_line
  // of the bytes there).
  size_t frame_line_at(int64_t position) {
    const int64_t wanted = std::min<int64_t>(int64_t(kY4mMaxLineBytes), file_size_ - position);
    if (position < start_ || start_ + int64_t(held_) - position < wanted) {
      start_ = position;
      fseeko(file_, off_t(position), SEEK_SET);
      held_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    }
    const size_t at = size_t(position - start_);
    return parse_y4m_frame_line(buffer_.data() + at, held_ - at);
  }

 private:
  static constexpr size_t kBlockBytes = size_t(1) << 20;
  std::FILE* file_;
  int64_t file_size_;
  std::vector<uint8_t> buffer_;
  int64_t start_ = 0;  // file position of the buffer's first byte
  size_t held_ = 0;
};

// A Y4M file: the position of every whole picture's frame line and samples is indexed when it
// is opened, up to the end of the file or the first damaged frame line.
class Y4mFileSource final : public FrameSource {
 public:
  Y4mFileSource(std::FILE* file, std::string name, const Y4mHeader& header)
      : FrameSource(std::move(name), source_format_of(header)),
        file_(file),
        stream_(stream_format_of(header)),
        header_bytes_(int64_t(header.header_bytes)) {
    end_ = index_y4m_pictures(file_, header_bytes_, format_.picture_bytes, pictures_);
  }
  ~Y4mFileSource() override { std::fclose(file_); }

  const char* kind() const override { return "Y4M file"; }
  const StreamFormat* stream_format() const override { return &stream_; }
  const char* framing() const override { return kY4mFraming; }
  int64_t picture_count() const override { return pictures_.count(); }
  bool random_access() const override { return true; }
  SourceEnd end() const override { return end_; }
  int descriptor() const override { return fileno(file_); }
  void note_state() override {
    seen_ = state_of(file_);
    opened_pictures_ = picture_count();
  }
  bool recheck(SourceChange* change) override;

  SourceRead read(int64_t index, const Picture& picture, int32_t field_mode) override {
    if (index < 0) return read_next(picture, field_mode);
    place(index);
    return read_here(index, picture, field_mode);
  }
  SourceRead read_next(const Picture& picture, int32_t field_mode) override {
    return read_here(standing_index(), picture, field_mode);
  }
  void place(int64_t index) override {
    if (index >= 0) fseeko(file_, off_t(position_of(index)), SEEK_SET);
  }
  void move(int64_t pictures) override {
    const int64_t here = ftello(file_);
    if (here < 0) return;
    const int64_t target = pictures_.nearest(here) + pictures;
    if (target >= 0) place(target);
  }
  int64_t standing_index() const override {
    const int64_t here = ftello(file_);
    return here < 0 ? -1 : pictures_.nearest(here);
  }
  int64_t sample_offset(int64_t index) const override {
    if (index >= 0 && index < pictures_.count()) return pictures_.picture_data(index);
    return -1;
  }

 private:
  // A picture's frame line; past the last whole picture, the end of the file, where the read
  // comes short.
  int64_t position_of(int64_t index) const {
    if (index < pictures_.count()) return pictures_.frame_line(index);
    return file_size(file_);
  }

  // Reads picture `index`, at whose frame line the file stands.
  SourceRead read_here(int64_t index, const Picture& picture, int32_t field_mode);

  std::FILE* file_;
  StreamFormat stream_;
  int64_t header_bytes_;
  Y4mPictureIndex pictures_;
  SourceEnd end_;
  FileState seen_;
  int64_t opened_pictures_ = 0;
};

// Before the planes of a picture the frame line is read and passed over. Where the bytes are no
// frame line there is no picture: the end of the file, or damage, which is told.
SourceRead Y4mFileSource::read_here(int64_t index, const Picture& picture, int32_t field_mode) {
  const int64_t position = ftello(file_);
  uint8_t line[kY4mMaxLineBytes];
  const size_t got = peek(file_, line, sizeof line);
  const size_t line_bytes = parse_y4m_frame_line(line, got);
  if (line_bytes == 0) {
    SourceRead none = status(SourceReadStatus::end);
    if (got > 0) none.warning = missing_frame_line(name(), position);
    fseeko(file_, 0, SEEK_END);  // a relative read that follows comes short too
    return none;
  }
  fseeko(file_, off_t(position + int64_t(line_bytes)), SEEK_SET);
  return result_of(read_picture(file_, *format_.layout, field_mode, index, picture));
}

// The index would name the wrong bytes of a changed file: it is made again, for a header that
// still gives these pictures (otherwise no picture is left to read). The position is kept.
bool Y4mFileSource::recheck(SourceChange* change) {
  if (seen_.size < 0) return false;
  const FileState now = state_of(file_);
  if (now.size == seen_.size && now.changed_ns == seen_.changed_ns) return false;
  const off_t here = ftello(file_);
  std::fflush(file_);  // what the stream holds may be the file's old bytes
  fseeko(file_, 0, SEEK_SET);
  uint8_t bytes[kY4mMaxLineBytes];
  const size_t got = peek(file_, bytes, sizeof bytes);
  Y4mHeader header;
  if (starts_as_y4m(bytes, got) && parse_y4m_header(bytes, got, header) == nullptr &&
      same_pictures(stream_format_of(header), stream_)) {
    header_bytes_ = int64_t(header.header_bytes);
    end_ = index_y4m_pictures(file_, header_bytes_, format_.picture_bytes, pictures_);
  } else {
    pictures_.start(header_bytes_, format_.picture_bytes, 0);
    end_ = SourceEnd{};
  }
  fseeko(file_, here, SEEK_SET);
  seen_ = now;
  *change = {opened_pictures_, picture_count()};
  return true;
}

// A pipe, raw or Y4M, read strictly forward: nothing is sought and no byte is read twice. The
// bytes that told whether it is Y4M are kept and taken as the start of the stream. The bytes of
// the last picture given are kept, so that it can be given again (a compare file attached, the
// batch pass starting at the picture the opening read); pictures before it are refused.
class PipeSource final : public IndexStandingSource {
 public:
  PipeSource(std::FILE* file, std::string name, const SourceFormat& format,
             std::vector<uint8_t> start, const Y4mHeader* header)
      : IndexStandingSource(std::move(name),
                            header != nullptr ? source_format_of(*header) : format),
        file_(file),
        start_(std::move(start)),
        y4m_(header != nullptr) {
    if (y4m_) {
      stream_ = stream_format_of(*header);
      consumed_ = int64_t(header->header_bytes);
    }
  }
  ~PipeSource() override { std::fclose(file_); }

  const char* kind() const override { return "pipe"; }
  const StreamFormat* stream_format() const override { return y4m_ ? &stream_ : nullptr; }
  const char* framing() const override { return y4m_ ? kY4mFraming : nullptr; }
  int64_t picture_count() const override { return kUnknownCount; }
  bool random_access() const override { return false; }
  int descriptor() const override { return fileno(file_); }
  bool can_read(int64_t index, std::string* reason) const override;

  SourceRead read(int64_t index, const Picture& picture, int32_t field_mode) override;
  int64_t sample_offset(int64_t index) const override {
    if (!y4m_) return int64_t(format_.picture_bytes) * index;
    return index == kept_index_ ? kept_offset_ : -1;
  }

 private:
  size_t pull(uint8_t* data, size_t bytes);
  SourceReadStatus fetch(uint64_t picture_bytes);
  bool pass_frame_line();
  SourceRead give_kept(const Picture& picture, int32_t field_mode) const;

  std::FILE* file_;
  std::vector<uint8_t> start_;  // bytes read to tell the kind, not yet taken
  size_t start_taken_ = 0;
  bool y4m_;
  StreamFormat stream_;
  int64_t consumed_ = 0;  // bytes of the stream taken so far (Y4M: the header's too)
  bool ended_ = false;
  std::string warning_;  // the damage met, told with the read that met it
  int64_t next_ = 0;     // the index of the picture the stream holds next
  std::vector<uint8_t> kept_;
  size_t kept_bytes_ = 0;
  int64_t kept_index_ = -1;
  int64_t kept_offset_ = -1;
};

bool PipeSource::can_read(int64_t index, std::string* reason) const {
  const int64_t earliest = kept_index_ >= 0 ? kept_index_ : next_;
  if (index < 0 || index >= earliest) return true;
  if (reason != nullptr) *reason = pipe_goes_forward(name(), earliest);
  return false;
}

size_t PipeSource::pull(uint8_t* data, size_t bytes) {
  size_t done = std::min(bytes, start_.size() - start_taken_);
  std::memcpy(data, start_.data() + start_taken_, done);
  start_taken_ += done;
  while (done < bytes) {
    const size_t got = std::fread(data + done, 1, bytes - done, file_);
    if (got == 0) break;
    done += got;
  }
  consumed_ += int64_t(done);
  return done;
}

// A frame line, byte by byte up to its line end, so that nothing after it is taken.
bool PipeSource::pass_frame_line() {
  const int64_t position = consumed_;
  uint8_t line[kY4mMaxLineBytes];
  size_t got = 0;
  while (got < sizeof line && pull(line + got, 1) == 1)
    if (line[got++] == '\n') break;
  if (parse_y4m_frame_line(line, got) != 0) return true;
  if (got > 0) warning_ = missing_frame_line(name(), position);
  ended_ = true;  // nothing after damage is read
  return false;
}

// The next picture of the stream into kept_.
SourceReadStatus PipeSource::fetch(uint64_t picture_bytes) {
  if (ended_ || (y4m_ && !pass_frame_line())) return SourceReadStatus::end;
  if (kept_.size() < picture_bytes) kept_.resize(size_t(picture_bytes));
  const int64_t offset = consumed_;
  const size_t got = pull(kept_.data(), size_t(picture_bytes));
  if (got == 0) {
    ended_ = true;
    return SourceReadStatus::end;
  }
  kept_bytes_ = got;
  kept_index_ = next_++;
  kept_offset_ = offset;
  if (got < picture_bytes) {
    ended_ = true;
    return SourceReadStatus::short_read;
  }
  return SourceReadStatus::whole;
}

// The kept bytes go through the read method as a file of one picture would.
SourceRead PipeSource::give_kept(const Picture& picture, int32_t field_mode) const {
  return result_of(
      read_picture_from_memory(kept_.data(), kept_bytes_, *format_.layout, field_mode, picture));
}

SourceRead PipeSource::read(int64_t index, const Picture& picture, int32_t field_mode) {
  SourceRead refusal;
  if (!can_read(index, &refusal.reason)) {
    refusal.status = SourceReadStatus::refused;
    return refusal;
  }
  standing_ = index + 1;
  if (index == kept_index_) return give_kept(picture, field_mode);
  const uint64_t picture_bytes = bytes_of(picture);
  while (next_ <= index) {
    const SourceReadStatus got = fetch(picture_bytes);
    // A picture cut short before the one asked for: the stream ended before it.
    if (got == SourceReadStatus::end ||
        (got == SourceReadStatus::short_read && kept_index_ < index)) {
      SourceRead none = status(SourceReadStatus::end);
      none.warning = std::move(warning_);
      warning_.clear();
      return none;
    }
  }
  return give_kept(picture, field_mode);
}

// The bytes at the start of a stream: the Y4M signature, and when it is there the header line
// up to its line end. Returns nullptr, or why the header is refused.
const char* read_stream_start(std::FILE* file, std::vector<uint8_t>& start, bool& is_y4m,
                              Y4mHeader& header) {
  start.resize(kY4mSignatureLength);
  start.resize(std::fread(start.data(), 1, start.size(), file));
  is_y4m = starts_as_y4m(start.data(), start.size());
  if (!is_y4m) return nullptr;
  while (start.size() < kY4mMaxLineBytes && start.back() != '\n') {
    const int c = std::getc(file);
    if (c == EOF) break;
    start.push_back(uint8_t(c));
  }
  return parse_y4m_header(start.data(), start.size(), header);
}

bool starts_as_y4m_file(std::FILE* file) {
  uint8_t bytes[kY4mSignatureLength];
  return starts_as_y4m(bytes, peek(file, bytes, sizeof bytes));
}

SourceOpening refused_content(std::FILE* file, const char* reason, bool header) {
  std::fclose(file);
  SourceOpening opening;
  opening.content_refused = true;
  if (header)
    opening.refusal = std::string("damaged Y4M header: ") + reason;
  else
    opening.refusal = reason;
  return opening;
}

}  // namespace

RawFileSource::RawFileSource(std::FILE* file, std::string name, const SourceFormat& format)
    : FrameSource(std::move(name), format), file_(file) {}

RawFileSource::~RawFileSource() { std::fclose(file_); }

int64_t RawFileSource::size() const { return file_size(file_); }

int64_t RawFileSource::picture_count() const {
  const int64_t bytes = int64_t(format_.picture_bytes);
  const int64_t file_bytes = size();
  return file_bytes > 0 && bytes > 0 ? file_bytes / bytes : 0;
}

SourceEnd RawFileSource::end() const {
  SourceEnd end;
  const int64_t bytes = int64_t(format_.picture_bytes);
  const int64_t file_bytes = size();
  if (file_bytes > 0 && bytes > 0) end.bytes_left = file_bytes % bytes;
  return end;
}

SourceRead RawFileSource::read(int64_t index, const Picture& picture, int32_t field_mode) {
  place(index);
  return result_of(read_picture(file_, *format_.layout, field_mode, index, picture));
}

SourceRead RawFileSource::read_next(const Picture& picture, int32_t field_mode) {
  return result_of(read_picture(file_, *format_.layout, field_mode, standing_index(), picture));
}

void RawFileSource::note_state() {
  const FileState state = state_of(file_);
  seen_size_ = state.size;
  seen_changed_ns_ = state.changed_ns;
  opened_pictures_ = state.size >= 0 ? picture_count() : 0;
}

bool RawFileSource::recheck(SourceChange* change) {
  if (seen_size_ < 0) return false;
  const FileState now = state_of(file_);
  if (now.size == seen_size_ && now.changed_ns == seen_changed_ns_) return false;
  const off_t here = ftello(file_);
  std::fflush(file_);  // what the stream holds may be the file's old bytes
  fseeko(file_, here, SEEK_SET);
  seen_size_ = now.size;
  seen_changed_ns_ = now.changed_ns;
  *change = {opened_pictures_, now.size >= 0 ? picture_count() : 0};
  return true;
}

SourceEnd index_y4m_pictures(std::FILE* file, int64_t header_bytes, uint64_t picture_bytes,
                             Y4mPictureIndex& pictures) {
  SourceEnd end;
  const int64_t size = file_size(file);
  const int64_t most_pictures =
      size > header_bytes
          ? (size - header_bytes) / int64_t(kY4mShortestFrameLineBytes + picture_bytes)
          : 0;
  pictures.start(header_bytes, picture_bytes, most_pictures);
  FrameLineScan scan(file, size, picture_bytes);
  int64_t position = header_bytes;
  while (position < size) {
    const size_t line_bytes = scan.frame_line_at(position);
    if (line_bytes == 0) {
      end.damaged_at = position;
      break;
    }
    const int64_t picture_end = position + int64_t(line_bytes) + int64_t(picture_bytes);
    if (picture_end > size) {
      end.bytes_left = size - position;
      break;
    }
    pictures.append(line_bytes);
    position = picture_end;
  }
  fseeko(file, 0, SEEK_SET);
  return end;
}

void RawFileSource::place(int64_t index) {
  if (index >= 0) fseeko(file_, off_t(position_of(index)), SEEK_SET);
}

void RawFileSource::move(int64_t pictures) {
  const int64_t here = ftello(file_);
  if (here < 0) return;
  const int64_t delta = pictures * int64_t(format_.picture_bytes);
  if (here + delta >= 0) fseeko(file_, off_t(here + delta), SEEK_SET);
}

int64_t RawFileSource::standing_index() const {
  const int64_t here = ftello(file_);
  const int64_t bytes = int64_t(format_.picture_bytes);
  if (here < 0) return -1;
  return bytes > 0 ? here / bytes : 0;
}

int64_t RawFileSource::sample_offset(int64_t index) const { return position_of(index); }

void RawFileSource::stand_behind(int64_t index) {
  fseeko(file_, off_t(position_of(index + 1)), SEEK_SET);
}

SourceOpening frame_source_over(std::FILE* file, const char* name, const SourceFormat& asked,
                                CompressedTrial trial) {
  SourceOpening opening;
  const bool seekable = ftello(file) >= 0;
  Y4mHeader header;
  if (seekable) {
    uint8_t bytes[kY4mMaxLineBytes];
    const size_t got = peek(file, bytes, sizeof bytes);
    if (!starts_as_y4m(bytes, got)) {
      opening.source = std::make_unique<RawFileSource>(file, name, asked);
      return opening;
    }
    if (const char* damage = parse_y4m_header(bytes, got, header))
      return refused_content(file, damage, true);
    if (const char* odd = refusal_of_y4m_size(header)) return refused_content(file, odd, false);
    opening.source = std::make_unique<Y4mFileSource>(file, name, header);
    return opening;
  }
  std::vector<uint8_t> start;
  bool is_y4m = false;
  if (const char* damage = read_stream_start(file, start, is_y4m, header))
    return refused_content(file, damage, true);
  if (is_y4m) {
    if (const char* odd = refusal_of_y4m_size(header)) return refused_content(file, odd, false);
    start.clear();  // the header is taken: the pictures start after it
  } else if (trial != CompressedTrial::never) {
    PipedVideoTrial piped = try_piped_video(file, name, start);
    if (!piped.refusal.empty()) return refused_content(file, piped.refusal.c_str(), false);
    if (piped.source != nullptr) {
      opening.source = std::move(piped.source);
      return opening;
    }
  }
  opening.source =
      std::make_unique<PipeSource>(file, name, asked, std::move(start), is_y4m ? &header : nullptr);
  return opening;
}

namespace {

// How long the opening of a FIFO waits for a writer before it says so.
constexpr auto kWriterWaitBeforeTelling = std::chrono::seconds(1);

// Opens a file for reading. The opening of a FIFO waits until a program opens it for writing:
// when none has within a second, standard error says what kelo waits for (it waited without a
// word). The teller takes no signal, so that an end signal interrupts the opening itself.
std::FILE* open_for_reading(const char* path) {
  struct stat info {};
  if (stat(path, &info) != 0 || !S_ISFIFO(info.st_mode)) return std::fopen(path, "rb");
  std::mutex mutex;
  std::condition_variable done;
  bool opened = false;
  std::thread teller;
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  try {
    teller = std::thread([&] {
      std::unique_lock<std::mutex> lock(mutex);
      if (!done.wait_for(lock, kWriterWaitBeforeTelling, [&] { return opened; }))
        std::fprintf(stderr,
                     "Waiting for a writer on %s: a FIFO opens once a program opens it "
                     "for writing\n",
                     path);
    });
  } catch (const std::system_error&) {
    // No thread: the opening waits as it did, without a word.
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  std::FILE* file = std::fopen(path, "rb");
  const int opening_errno = errno;
  {
    std::lock_guard<std::mutex> lock(mutex);
    opened = true;
  }
  done.notify_one();
  if (teller.joinable()) teller.join();
  errno = opening_errno;
  return file;
}

}  // namespace

SourceOpening open_frame_source(const char* path, const SourceFormat& asked,
                                CompressedTrial trial) {
  SourceOpening opening;
  std::FILE* file = open_for_reading(path_to_open(path));
  if (file == nullptr) {
    opening.refusal = std::strerror(errno);
    return opening;
  }
  // A directory opens for reading and "holds" as many bytes as its file system says; devices
  // other than pipes have no pictures to count or seek.
  struct stat info {};
  const char* refusal = nullptr;
  if (fstat(fileno(file), &info) != 0)
    refusal = std::strerror(errno);
  else if (S_ISDIR(info.st_mode))
    refusal = "is a directory";
  else if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode))
    refusal = "is not a regular file or pipe";
  if (refusal != nullptr) {
    std::fclose(file);
    opening.refusal = refusal;
    return opening;
  }
  // Only a regular file is probed (the bytes a pipe gives are read once), and never a Y4M
  // file, which kelo reads itself.
  const ProbePlace place = trial == CompressedTrial::by_name_and_content_in_kelo
                               ? ProbePlace::in_kelo
                               : ProbePlace::apart_while_unloaded;
  if (trial != CompressedTrial::never && S_ISREG(info.st_mode) && !starts_as_y4m_file(file) &&
      open_decoded_source(path_to_open(path), opening.source, opening.refusal, path, place)) {
    std::fclose(file);
    opening.content_refused = opening.source == nullptr;
    return opening;
  }
  return frame_source_over(file, path, asked, trial);
}

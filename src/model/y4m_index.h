// Where the pictures of a Y4M file lie: the position of each whole picture's frame line and
// samples. Writers put the same frame line before every picture (ffmpeg: "FRAME\n"), so while
// every frame line has the length of the first, the positions follow from one formula and
// nothing is kept per picture. From the first picture whose frame line has another length on,
// each picture's frame-line position is kept: 8 bytes a picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The shortest frame line, "FRAME\n".
constexpr size_t kY4mShortestFrameLineBytes = 6;

class Y4mPictureIndex {
 public:
  // Empties the index for pictures of `picture_bytes` samples whose first frame line starts at
  // `first_line` (just after the header). `most_pictures` bounds the pictures that can follow;
  // it only sizes the table once one is needed.
  void start(int64_t first_line, uint64_t picture_bytes, int64_t most_pictures);

  // Adds the next whole picture: its frame line of `line_bytes` starts where the last one ended.
  void append(size_t line_bytes);

  int64_t count() const { return regular_count_ + int64_t(table_.size()); }
  // Where the frame line of picture `index` (0 to count() - 1) starts.
  int64_t frame_line(int64_t index) const;
  // Where the samples of picture `index` (0 to count() - 1) start.
  int64_t picture_data(int64_t index) const;
  // Where the last whole picture ends (the first frame line's position when there is none).
  int64_t end() const { return end_; }
  // The picture whose frame line is nearest to a position (the later one of two as near); 0
  // before the first, count() at or past the last picture's end.
  int64_t nearest(int64_t position) const;
  // Frame-line positions kept one by one (0 while every frame line has the first one's length).
  size_t kept_positions() const { return table_.size(); }

 private:
  // The first picture whose frame line starts at or after a position; count() when none does.
  int64_t first_at_or_after(int64_t position) const;

  int64_t first_line_ = 0;
  uint64_t picture_bytes_ = 0;
  int64_t most_pictures_ = 0;
  int64_t stride_ = 0;          // frame line and samples of each regular picture
  int64_t regular_count_ = 0;   // pictures from the first whose frame lines have one length
  std::vector<int64_t> table_;  // frame lines of the pictures after them
  int64_t end_ = 0;
};

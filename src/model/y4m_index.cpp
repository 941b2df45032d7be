/*
 * Maps picture numbers to byte positions and back. A call to start comes first, then append for
 * each picture in file order, since each position is taken from the running end_. Lookups compute
 * positions within the leading run of equal strides and read table_ beyond it.
 */
#include "model/y4m_index.h"

#include <algorithm>

void Y4mPictureIndex::start(int64_t first_line, uint64_t picture_bytes, int64_t most_pictures) {
  *this = Y4mPictureIndex{};
  first_line_ = end_ = first_line;
  picture_bytes_ = picture_bytes;
  most_pictures_ = most_pictures;
}

void Y4mPictureIndex::append(size_t line_bytes) {
  const int64_t stride = int64_t(line_bytes) + int64_t(picture_bytes_);
  if (regular_count_ == 0) stride_ = stride;
  // Once the table has an entry, even a picture of the regular stride goes there, so index -
  // regular_count_ stays its slot.
  if (table_.empty() && stride == stride_) {
    ++regular_count_;
  } else {
    // Sized once for every picture that can still follow: no copies as the table grows.
    if (table_.empty()) table_.reserve(size_t(std::max<int64_t>(most_pictures_ - count(), 1)));
    table_.push_back(end_);
  }
  end_ += stride;
}

int64_t Y4mPictureIndex::frame_line(int64_t index) const {
  if (index < regular_count_) return first_line_ + index * stride_;
  return table_[size_t(index - regular_count_)];
}

int64_t Y4mPictureIndex::picture_data(int64_t index) const {
  const int64_t picture_end = index + 1 < count() ? frame_line(index + 1) : end_;
  // Counting back from the picture's end skips its frame line, whatever its length.
  return picture_end - int64_t(picture_bytes_);
}

int64_t Y4mPictureIndex::first_at_or_after(int64_t position) const {
  if (regular_count_ > 0 && position <= frame_line(regular_count_ - 1)) {
    if (position <= first_line_) return 0;
    // Rounds up: with first_line_ 100 and stride_ 50, position 101 gives (1 + 49) / 50 = 1.
    return (position - first_line_ + stride_ - 1) / stride_;
  }
  return regular_count_ +
         int64_t(std::lower_bound(table_.begin(), table_.end(), position) - table_.begin());
}

int64_t Y4mPictureIndex::nearest(int64_t position) const {
  const int64_t after = first_at_or_after(position);
  if (after == 0) return 0;
  if (after == count()) return count();
  const int64_t next = frame_line(after), before = frame_line(after - 1);
  return next - position <= position - before ? after : after - 1;
}

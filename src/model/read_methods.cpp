#include "model/read_methods.h"

#include <sys/types.h>

#include <algorithm>
#include <initializer_list>

#include "model/parallel_read.h"

namespace {

size_t plane_samples(const Picture& picture, int p) { return picture[p].samples(); }

uint64_t picture_bytes(const Picture& picture) {
  return uint64_t(plane_samples(picture, 0)) + plane_samples(picture, 1) +
         plane_samples(picture, 2);
}

void skip(std::FILE* file, int64_t bytes) {
  if (bytes != 0) fseeko(file, off_t(bytes), SEEK_CUR);
}

// The row orders of the split and field-block reads. A plane of H rows has a top field of
// (H + 1) / 2 rows (frame rows 0, 2, 4, ...) and a bottom field of H / 2 rows, so an odd
// height is read as two unequal fields: every plane takes exactly its H rows from the file and
// the next plane starts in step.
enum class RowOrder {
  split_top_above,     // mode 1: frame rows in, top field stacked above the bottom field
  split_bottom_above,  // mode 2: frame rows in, bottom field stacked above the top field
  weave_top_first,     // mode 16: top field's rows, then the bottom field's, woven
  weave_bottom_first,  // mode 32: bottom field's rows, then the top field's, woven
  stack_bottom_first,  // mode 33: bottom field's rows, then the top field's, top field above
};

// The picture row that file row i of a plane of the given height goes to.
uint32_t destination_row(RowOrder order, uint32_t i, uint32_t height) {
  const uint32_t top_rows = (height + 1) / 2;
  const uint32_t bottom_rows = height / 2;
  switch (order) {
    case RowOrder::split_top_above:
      return i % 2 == 0 ? i / 2 : top_rows + i / 2;
    case RowOrder::split_bottom_above:
      return i % 2 == 1 ? i / 2 : bottom_rows + i / 2;
    case RowOrder::weave_top_first:
      return i < top_rows ? 2 * i : 2 * (i - top_rows) + 1;
    case RowOrder::weave_bottom_first:
      return i < bottom_rows ? 2 * i + 1 : 2 * (i - bottom_rows);
    case RowOrder::stack_bottom_first:
      return i < bottom_rows ? top_rows + i : i - bottom_rows;
  }
  return i;
}

ReadResult read_reordered_rows(std::FILE* file, RowOrder order, const Picture& picture) {
  for (int p = 0; p < 3; ++p) {
    const size_t width = picture[p].width;
    const uint32_t height = picture[p].height;
    if (width == 0 || height == 0) continue;
    for (uint32_t i = 0; i < height; ++i) {
      uint8_t* row = picture[p].data + size_t(destination_row(order, i, height)) * width;
      if (std::fread(row, 1, width, file) < width) return ReadResult::short_read;
    }
  }
  return ReadResult::whole;
}

// True when the file stands at the second member of a pair of pictures: its position, counted
// in picture sizes, is odd. The absolute reader puts it at (picture index + shift) pictures and
// a relative read finds it wherever the movement left it; either way the position is what says
// which member the next bytes hold.
bool stands_at_second_member(std::FILE* file, uint64_t picture_size, int64_t picture_index) {
  const off_t position = ftello(file);
  if (position < 0 || picture_size == 0) return picture_index % 2 != 0;
  return (uint64_t(position) / picture_size) % 2 == 1;
}

// Modes 17 and 34. Each plane of the file holds 2H rows of W bytes, and the picture takes every
// other one: rows 0, 2, 4, ... (the top field) or rows 1, 3, 5, ... (the bottom field).
ReadResult read_alternate_lines(std::FILE* file, bool bottom_field_first, int64_t picture_index,
                                const Picture& picture) {
  const uint64_t picture_size = picture_bytes(picture);
  const bool second = stands_at_second_member(file, picture_size, picture_index);
  if (second) skip(file, -int64_t(picture_size));
  for (int p = 0; p < 3; ++p) {
    const size_t width = picture[p].width;
    const uint32_t height = picture[p].height;
    if (width == 0 || height == 0) continue;
    const bool bottom_field = bottom_field_first != second;
    if (bottom_field) skip(file, int64_t(width));
    uint8_t* plane = picture[p].data;
    for (uint32_t k = 0; k < height; ++k) {
      // Each row is read together with the row after it, which the next row's read then
      // overwrites; the last row alone stops at its own end so that nothing lands past the
      // picture.
      const size_t bytes = k + 1 < height ? 2 * width : width;
      if (std::fread(plane + size_t(k) * width, 1, bytes, file) < bytes)
        return ReadResult::short_read;
    }
    // Both fields leave the plane's 2H rows behind them.
    if (!bottom_field) skip(file, int64_t(width));
  }
  if (!second) skip(file, -int64_t(picture_size));
  return ReadResult::whole;
}

// Modes 18 and 19: Y1 Y2 U1 U2 V1 V2, each a whole plane.
ReadResult read_paired_planes(std::FILE* file, bool second_member_first, int64_t picture_index,
                              const Picture& picture) {
  const uint64_t picture_size = picture_bytes(picture);
  const bool second = stands_at_second_member(file, picture_size, picture_index);
  if (second) skip(file, -int64_t(picture_size));
  const bool take_later_plane = second_member_first != second;
  for (int p = 0; p < 3; ++p) {
    const size_t bytes = plane_samples(picture, p);
    if (bytes == 0) continue;
    if (take_later_plane) skip(file, int64_t(bytes));
    if (std::fread(picture[p].data, 1, bytes, file) < bytes) return ReadResult::short_read;
    if (!take_later_plane) skip(file, int64_t(bytes));
  }
  if (!second) skip(file, -int64_t(picture_size));
  return ReadResult::whole;
}

// Where the four bytes of each pixel pair go in a packed 4:2:2 layout.
struct PairOrder {
  int y0, u, y1, v;  // byte offsets inside the pair
};

// The offsets of a layout's order of four samples ("UYVY": U at 0, Y at 1 and 3, V at 2).
PairOrder pair_order(const char* order) {
  PairOrder offsets{0, 1, 2, 3};
  bool first_y = true;
  for (int at = 0; at < 4 && order[at] != '\0'; ++at) {
    if (order[at] == 'U') offsets.u = at;
    if (order[at] == 'V') offsets.v = at;
    if (order[at] == 'Y') {
      (first_y ? offsets.y0 : offsets.y1) = at;
      first_y = false;
    }
  }
  return offsets;
}

// Packed pixel pairs (U Y V Y for -411 and uyvy422, Y U Y V, Y V Y U) in raster order. With an
// odd width the pairs run across row ends and the file holds more U, V (and one more Y) samples
// than the planes; those are dropped, so that nothing is written past a plane's samples.
ReadResult read_pairs_in_order(std::FILE* file, PairOrder order, const Picture& picture) {
  const uint64_t luma = plane_samples(picture, 0);
  const uint64_t u_samples = plane_samples(picture, 1);
  const uint64_t v_samples = plane_samples(picture, 2);
  uint8_t* const y = picture[0].data;
  uint8_t* const u = picture[1].data;
  uint8_t* const v = picture[2].data;
  const uint64_t total = (luma + 1) / 2 * 4;

  uint8_t chunk[16384];
  uint64_t done = 0;
  while (done < total) {
    const size_t want = size_t(std::min<uint64_t>(sizeof chunk, total - done));
    const size_t got = std::fread(chunk, 1, want, file);
    // Chunks start on a pair boundary; a short read may end inside a pair.
    const uint64_t first_pair = done / 4;
    for (size_t j = 0; j < got; ++j) {
      const uint64_t pair = first_pair + j / 4;
      const int at = int(j % 4);
      if (at == order.u) {
        if (pair < u_samples) u[pair] = chunk[j];
      } else if (at == order.v) {
        if (pair < v_samples) v[pair] = chunk[j];
      } else if (at == order.y0) {
        if (2 * pair < luma) y[2 * pair] = chunk[j];
      } else if (2 * pair + 1 < luma) {
        y[2 * pair + 1] = chunk[j];
      }
    }
    done += got;
    if (got < want) return ReadResult::short_read;
  }
  return ReadResult::whole;
}

// nv12 and nv21: the Y plane whole, then the chroma samples in pairs, U first (nv12) or V first
// (nv21). The opening gives these layouts even sizes only, so the pairs fill both chroma planes
// exactly.
//
// With samples of more than 8 bits each sample takes two bytes, little-endian, with its value
// `shift` bits above bit 0 (p010le: 10 bits shifted left by 6, as ffmpeg writes it); the slots
// get the value itself.
ReadResult read_pairs_after_luma(std::FILE* file, bool v_first, int shift, const Picture& picture) {
  const size_t bytes = size_t(picture.bytes_per_sample());
  const size_t luma = plane_samples(picture, 0) * bytes;
  if (std::fread(picture[0].data, 1, luma, file) < luma) return ReadResult::short_read;
  if (bytes == 1) shift = 0;
  if (shift > 0) {
    uint8_t* y = picture[0].data;
    for (size_t i = 0; i < luma; i += 2) {
      const uint16_t value = uint16_t((y[i] | y[i + 1] << 8) >> shift);
      y[i] = uint8_t(value);
      y[i + 1] = uint8_t(value >> 8);
    }
  }
  const uint64_t pairs = std::min(plane_samples(picture, 1), plane_samples(picture, 2));
  uint8_t* const first = picture[v_first ? 2 : 1].data;
  uint8_t* const second = picture[v_first ? 1 : 2].data;
  const size_t pair_bytes = 2 * bytes;
  uint8_t chunk[16384];
  uint64_t done = 0;  // pairs stored
  while (done < pairs) {
    const size_t want = size_t(std::min<uint64_t>(sizeof chunk / pair_bytes, pairs - done));
    const size_t got = std::fread(chunk, 1, pair_bytes * want, file);
    const size_t whole = got / pair_bytes;
    for (size_t k = 0; k < whole; ++k) {
      const uint8_t* in = chunk + k * pair_bytes;
      uint8_t* out_first = first + (done + k) * bytes;
      uint8_t* out_second = second + (done + k) * bytes;
      if (bytes == 1) {
        *out_first = in[0];
        *out_second = in[1];
      } else {
        const uint16_t u = uint16_t((in[0] | in[1] << 8) >> shift);
        const uint16_t v = uint16_t((in[2] | in[3] << 8) >> shift);
        out_first[0] = uint8_t(u);
        out_first[1] = uint8_t(u >> 8);
        out_second[0] = uint8_t(v);
        out_second[1] = uint8_t(v >> 8);
      }
    }
    done += whole;
    if (got < pair_bytes * want) return ReadResult::short_read;
  }
  return ReadResult::whole;
}

// Samples of two bytes are read by the byte methods over planes twice as wide: every method
// moves whole rows (or whole planes), so a row of W two-byte samples is a row of 2W bytes.
Picture byte_view(const Picture& picture) {
  Picture bytes = picture;
  for (PlaneView& plane : bytes.plane) plane.width *= 2;
  bytes.bit_depth = 8;
  return bytes;
}

}  // namespace

ReadResult read_whole_planes(std::FILE* file, const Picture& picture) {
  FileSpan spans[3];
  int count = 0;
  for (int p = 0; p < 3; ++p) {
    const size_t bytes = plane_samples(picture, p);
    if (bytes == 0) continue;  // grey formats: no chroma samples, never short
    spans[count++] = {picture[p].data, bytes};
  }
  return read_spans(file, spans, count) ? ReadResult::whole : ReadResult::short_read;
}

bool has_read_method(const PixelLayout& layout, int32_t interlace_mode) {
  if (layout.packing != Packing::planar) return true;
  // The modes of the switch in read_planar.
  for (int32_t mode : {0x00, 0x01, 0x02, 0x10, 0x20, 0x21, 0x11, 0x22, 0x12, 0x13})
    if (interlace_mode == mode) return true;
  return false;
}

ReadResult read_picture(std::FILE* file, const PixelLayout& layout, int32_t interlace_mode,
                        int64_t picture_index, const Picture& picture) {
  return layout.read(file, layout, interlace_mode, picture_index, picture);
}

ReadResult read_picture_from_memory(const uint8_t* bytes, size_t size, const PixelLayout& layout,
                                    int32_t interlace_mode, const Picture& picture) {
  // fmemopen reads the buffer only, for a stream opened "rb".
  std::FILE* file = size > 0 ? fmemopen(const_cast<uint8_t*>(bytes), size, "rb") : nullptr;
  if (file == nullptr) return ReadResult::short_read;
  const ReadResult result = read_picture(file, layout, interlace_mode, 0, picture);
  std::fclose(file);
  return result;
}

ReadResult read_semi_planar(std::FILE* file, const PixelLayout& layout, int32_t, int64_t,
                            const Picture& picture) {
  return read_pairs_after_luma(file, layout.order[0] == 'V', layout.value_shift, picture);
}

ReadResult read_packed_pairs(std::FILE* file, const PixelLayout& layout, int32_t, int64_t,
                             const Picture& picture) {
  return read_pairs_in_order(file, pair_order(layout.order), picture);
}

ReadResult read_planar(std::FILE* file, const PixelLayout& layout, int32_t interlace_mode,
                       int64_t picture_index, const Picture& picture) {
  if (picture.bytes_per_sample() == 2)
    return read_planar(file, layout, interlace_mode, picture_index, byte_view(picture));
  switch (interlace_mode) {
    case 0x00:
      return read_whole_planes(file, picture);
    case 0x01:
      return read_reordered_rows(file, RowOrder::split_top_above, picture);
    case 0x02:
      return read_reordered_rows(file, RowOrder::split_bottom_above, picture);
    case 0x10:
      return read_reordered_rows(file, RowOrder::weave_top_first, picture);
    case 0x20:
      return read_reordered_rows(file, RowOrder::weave_bottom_first, picture);
    case 0x21:
      return read_reordered_rows(file, RowOrder::stack_bottom_first, picture);
    case 0x11:
      return read_alternate_lines(file, false, picture_index, picture);
    case 0x22:
      return read_alternate_lines(file, true, picture_index, picture);
    case 0x12:
      return read_paired_planes(file, false, picture_index, picture);
    case 0x13:
      return read_paired_planes(file, true, picture_index, picture);
    default:
      return ReadResult::not_read;
  }
}

uint64_t planar_file_bytes(const PictureGeometry& geometry) {
  uint64_t samples = 0;
  for (int p = 0; p < 3; ++p) samples += uint64_t(geometry.width[p]) * geometry.height[p];
  return samples * uint64_t(geometry.sample_bytes);
}

uint64_t semi_planar_file_bytes(const PictureGeometry& geometry) {
  const uint64_t luma = uint64_t(geometry.width[0]) * geometry.height[0];
  const uint64_t pairs = std::min(uint64_t(geometry.width[1]) * geometry.height[1],
                                  uint64_t(geometry.width[2]) * geometry.height[2]);
  return (luma + 2 * pairs) * uint64_t(geometry.sample_bytes);
}

uint64_t packed_pair_file_bytes(const PictureGeometry& geometry) {
  const uint64_t luma = uint64_t(geometry.width[0]) * geometry.height[0];
  return (luma + 1) / 2 * 4 * uint64_t(geometry.sample_bytes);
}

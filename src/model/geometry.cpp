/*
 * Derives what follows from the session's luma size, format code and sample depth, and checks
 * sizes before they are used. derive_geometry stores the chroma sizes in the session, and
 * frame_bytes reads them back, so it must run again after the luma size or format changes and
 * before source_format_of or frame_offset.
 */
#include "model/geometry.h"

#include <cstdint>
#include <cstdio>

void derive_geometry(SessionState& session, ViewState& view) {
  const PixelLayout& layout = layout_in_force(session);
  const uint32_t chroma_w = layout.grey ? 0 : session.plane_width[0] / uint32_t(layout.x_div);
  const uint32_t chroma_h = layout.grey ? 0 : session.plane_height[0] / uint32_t(layout.y_div);
  // Grey layouts get chroma planes of size 0, which frame_bytes then passes on as they are.
  for (int p = 1; p < kPlaneCount; ++p) {
    session.plane_width[p] = chroma_w;
    session.plane_height[p] = chroma_h;
  }
  session.chroma_x_div = layout.x_div;
  session.chroma_y_div = layout.y_div;
  session.overlay_fourcc = overlay_of_code(session.format_code);
  view.bitc = layout.grey ? 1 : 7;
}

int sample_bytes(const SessionState& session) { return session.sample_bits > 8 ? 2 : 1; }

uint64_t frame_bytes(const SessionState& session) {
  PictureGeometry geometry{};
  for (int p = 0; p < kPlaneCount; ++p) {
    geometry.width[p] = session.plane_width[p];
    geometry.height[p] = session.plane_height[p];
  }
  geometry.sample_bytes = sample_bytes(session);
  return layout_in_force(session).file_picture_bytes(geometry);
}

SourceFormat source_format_of(const SessionState& session) {
  SourceFormat format;
  format.width = session.plane_width[0];
  format.height = session.plane_height[0];
  format.format_code = session.format_code;
  format.layout = &layout_in_force(session);
  format.sample_bits = session.sample_bits;
  format.picture_bytes = frame_bytes(session);
  return format;
}

// frame_no counts the pictures already read, so this is the start of the last one, shifts ignored:
// with pictures of 100 bytes, frame_no 3 gives 200. Before the first read, frame_no 0 gives a
// negative offset.
int64_t frame_offset(const SessionState& session) {
  return int64_t(frame_bytes(session)) * (int64_t(session.frame_no) - 1);
}

bool picture_sides_are_valid(uint32_t width, uint32_t height) {
  return width >= 1 && height >= 1 && width <= kMaxPictureSide && height <= kMaxPictureSide;
}

bool picture_size_is_valid(const SessionState& session) {
  return picture_sides_are_valid(session.plane_width[0], session.plane_height[0]);
}

// Checks only that both values fit 32 bits; zero and negative sizes pass and are left to
// picture_sides_are_valid. On failure neither output is touched.
bool size_of_scanned(long long w, long long h, int32_t& width, int32_t& height) {
  if (w < INT32_MIN || w > INT32_MAX || h < INT32_MIN || h > INT32_MAX) return false;
  width = int32_t(w);
  height = int32_t(h);
  return true;
}

bool scan_size_text(const char* text, int32_t& width, int32_t& height, SizeLetter letter) {
  // Scanned in 64 bits so that 4294967648 is refused as out of range instead of wrapping to 352.
  long long w = 0, h = 0;
  const int scanned = letter == SizeLetter::lower_x
                          ? std::sscanf(text, kLowerXSizeScanFormat, &w, &h)
                          : std::sscanf(text, kSizeScanFormat, &w, &h);
  return scanned == 2 && size_of_scanned(w, h, width, height);
}

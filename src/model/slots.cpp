#include "model/slots.h"

#include <cstdlib>
#include <cstring>

#include "model/geometry.h"

size_t plane_buffer_bytes(uint32_t width, uint32_t height) {
  return size_t(width) * (size_t(height) + kSpareRows);
}

namespace {

// Plane buffers start on a page boundary: the kernel copies file data from the page cache into
// a page-aligned buffer much faster than into one a few bytes past a boundary (as calloc's
// large blocks are), and the vector kernels find every row start of an aligned width aligned.
constexpr size_t kPlaneAlignment = 4096;

// Zero-filled, whole pages (at least one). Null when the memory is not there.
uint8_t* allocate_plane(size_t bytes) {
  if (bytes > SIZE_MAX - kPlaneAlignment) return nullptr;
  const size_t pages = bytes > 0 ? (bytes + kPlaneAlignment - 1) / kPlaneAlignment : 1;
  void* buffer = std::aligned_alloc(kPlaneAlignment, pages * kPlaneAlignment);
  if (buffer != nullptr) std::memset(buffer, 0, pages * kPlaneAlignment);
  return static_cast<uint8_t*>(buffer);
}

void free_planes(SessionState& session, int slot) {
  for (PlaneView& plane : session.slot_plane[slot].plane) std::free(plane.data);
  session.slot_plane[slot] = Picture{};
}

bool made_for_present_geometry(const SessionState& session, const Picture& picture) {
  if (picture.bit_depth != session.sample_bits) return false;
  for (int p = 0; p < kPlaneCount; ++p)
    if (picture[p].width != session.plane_width[p] || picture[p].height != session.plane_height[p])
      return false;
  return true;
}

}  // namespace

int alloc_slot(SessionState& session, int slot) {
  free_planes(session, slot);
  Picture& picture = session.slot_plane[slot];
  for (int p = 0; p < kPlaneCount; ++p) {
    // Grey formats have chroma planes of no samples; a block of one page keeps "a slot has all
    // three buffers or none" true without special cases.
    const uint32_t row_bytes = session.plane_width[p] * uint32_t(sample_bytes(session));
    const size_t bytes = plane_buffer_bytes(row_bytes, session.plane_height[p]);
    uint8_t* buffer = allocate_plane(bytes);
    if (buffer == nullptr) {
      std::fprintf(stderr, "Cannot allocate %zu bytes for slot %d\n", bytes, slot + 1);
      free_planes(session, slot);
      return -1;
    }
    picture[p] = {buffer, session.plane_width[p], session.plane_height[p], row_bytes};
  }
  picture.bit_depth = session.sample_bits;
  return 0;
}

void release_slot(SessionState& session, int slot) {
  free_planes(session, slot);
  if (session.slot_file[slot] != nullptr) {
    std::fclose(session.slot_file[slot]);
    session.slot_file[slot] = nullptr;
  }
  if (slot == kMainSlot || slot == kCompareSlot) session.slot_source[slot].reset();
}

Picture slot_picture(const SessionState& session, int slot) {
  if (!slot_has_planes(session, slot)) return Picture{};
  const Picture& picture = session.slot_plane[slot];
  return made_for_present_geometry(session, picture) ? picture : Picture{};
}

bool slot_kept_from_other_geometry(const SessionState& session, int slot) {
  return slot_has_planes(session, slot) &&
         !made_for_present_geometry(session, session.slot_plane[slot]);
}

#include "model/slots.h"

#include <cstdlib>

size_t plane_buffer_bytes(uint32_t width, uint32_t height) {
  return size_t(width) * (size_t(height) + kSpareRows);
}

namespace {

void free_planes(ViewerState& vs, int slot) {
  for (int p = 0; p < kPlaneCount; ++p) {
    std::free(vs.slot_plane[slot][p]);
    vs.slot_plane[slot][p] = nullptr;
    vs.slot_plane_width[slot][p] = 0;
    vs.slot_plane_height[slot][p] = 0;
  }
}

}  // namespace

int alloc_slot(ViewerState& vs, int slot) {
  free_planes(vs, slot);
  for (int p = 0; p < kPlaneCount; ++p) {
    // Grey formats have chroma planes of no samples; a one-byte block keeps "a slot has all
    // three buffers or none" true without special cases.
    const size_t bytes = plane_buffer_bytes(vs.plane_width[p], vs.plane_height[p]);
    uint8_t* buffer = static_cast<uint8_t*>(std::calloc(bytes > 0 ? bytes : 1, 1));
    if (buffer == nullptr) {
      std::fprintf(stderr, "Cannot allocate %zu bytes for slot %d\n", bytes, slot + 1);
      free_planes(vs, slot);
      return -1;
    }
    vs.slot_plane[slot][p] = buffer;
    vs.slot_plane_width[slot][p] = vs.plane_width[p];
    vs.slot_plane_height[slot][p] = vs.plane_height[p];
  }
  return 0;
}

void release_slot(ViewerState& vs, int slot) {
  free_planes(vs, slot);
  if (vs.slot_file[slot] != nullptr) {
    std::fclose(vs.slot_file[slot]);
    vs.slot_file[slot] = nullptr;
  }
}

bool slot_matches_geometry(const ViewerState& vs, int slot) {
  for (int p = 0; p < kPlaneCount; ++p)
    if (vs.slot_plane_width[slot][p] != vs.plane_width[p] ||
        vs.slot_plane_height[slot][p] != vs.plane_height[p])
      return false;
  return true;
}

// The ten frame-buffer slots: making and freeing their plane buffers.
#pragma once

#include <cstddef>

#include "model/viewer_state.h"

// Bytes of a plane buffer for a plane of the given size: its rows and the spare rows below.
size_t plane_buffer_bytes(uint32_t width, uint32_t height);

// Allocates the slot's three plane buffers for the current geometry, zero-filled, replacing
// (and freeing) whatever the slot held. Returns 0; on an allocation failure it prints a message
// on standard error, leaves the slot without buffers and returns -1. Name and file stay.
int alloc_slot(ViewerState& vs, int slot);

// Frees the slot's buffers and closes its file. The name stays. Harmless on an empty slot.
void release_slot(ViewerState& vs, int slot);

// True when the slot's buffers were made for the current plane sizes.
bool slot_matches_geometry(const ViewerState& vs, int slot);

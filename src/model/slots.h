// The ten frame-buffer slots: making and freeing their plane buffers.
#pragma once

#include <cstddef>

#include "model/session_state.h"

// Bytes of a plane buffer for a plane of the given size: its rows and the spare rows below.
size_t plane_buffer_bytes(uint32_t width, uint32_t height);

// Allocates the slot's three plane buffers for the current geometry, zero-filled, replacing
// (and freeing) whatever the slot held. Returns 0; on an allocation failure it prints a message
// on standard error, leaves the slot without buffers and returns -1. Name and file stay.
int alloc_slot(SessionState& session, int slot);

// Frees the slot's buffers and closes its file. The name stays. Harmless on an empty slot.
void release_slot(SessionState& session, int slot);

// The slot's picture, for every stage that reads or writes it: its three planes when the slot
// has buffers made for the present plane sizes; an empty picture when it has none, when the
// buffers were made for another geometry (a slot kept by an _unclose opening), or for a slot
// number outside 0 to 9.
Picture slot_picture(const SessionState& session, int slot);

// True when the slot has buffers, made for another geometry than the present one.
bool slot_kept_from_other_geometry(const SessionState& session, int slot);

// What is open and where the viewer stands in it: the geometry and sample layout of the
// sequences, the frame-buffer slots and the frame sources behind slots 0 and 1, the frame index
// with its shifts and field mode, the save output and the info file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "model/frame_source.h"
#include "model/picture.h"

constexpr int kSlotCount = 10;
// Rows of slack below every plane buffer: readers and fills that run a little past the picture
// land here instead of in the next allocation.
constexpr int kSpareRows = 16;
// Text fields that hold file names and command lines: at most 299 characters and the zero.
constexpr int kNameSize = 300;
constexpr int kShiftTableSize = 1000;

// Copies text into a fixed field, cutting it to fit; returns false when it had to be cut.
template <size_t N>
bool copy_text(char (&field)[N], const char* text) {
  size_t i = 0;
  for (; text[i] != '\0' && i + 1 < N; ++i) field[i] = text[i];
  field[i] = '\0';
  return text[i] == '\0';
}

// Slot roles.
constexpr int kMainSlot = 0;
constexpr int kCompareSlot = 1;
constexpr int kDifferenceSlot = 2;  // also owns the save output file
constexpr int kFilterSlot = 3;
constexpr int kFilterMaskSlot = 4;

// Four-character code with the first character in the low byte, as SDL overlays use.
constexpr uint32_t make_fourcc(const char (&code)[5]) {
  return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 |
         uint32_t(uint8_t(code[2])) << 16 | uint32_t(uint8_t(code[3])) << 24;
}

struct PixelLayout;  // model/pixel_layout.h

// Where the records of the info file start, found in one pass (model/info_files.cpp); made
// again when the file is another or has changed.
struct InfoIndex {
  std::vector<int64_t> header;  // record k + 1: where its header starts
  std::vector<int64_t> body;    // record k + 1: just after its asterisk, when it has one
  int64_t device = -1, inode = -1, size = -1, changed_ns = -1;
};

struct SessionState {
  // Geometry: the Y size and format code are inputs, the rest comes from derive_geometry.
  int32_t format_code = 420;
  uint32_t plane_width[kPlaneCount] = {176, 88, 88};
  uint32_t plane_height[kPlaneCount] = {144, 72, 72};
  int32_t chroma_x_div = 2;
  int32_t chroma_y_div = 2;
  uint32_t overlay_fourcc = make_fourcc("IYUV");
  // How the samples lie in the sequence files: the pixel-layout row a format name (or a file
  // name or a Y4M header) chose; nullptr after a number, which chooses its code's row (8-bit
  // samples). The depth in force is sample_bits: the row's, or for planar rows another that a
  // Y4M header gives (C420p11, or the 10 bits of a C420p10 file opened as -420).
  const PixelLayout* file_layout = nullptr;
  int32_t sample_bits = 8;
  // The next opening takes its size (and format) from the file name: none was given.
  bool size_from_name = false;

  // Frame-buffer slots. A slot has all three plane buffers or none; each buffer keeps the plane
  // size it was made for, so that no reader or writer can run past it (slot_picture hands the
  // planes out only while that size is the present one).
  char slot_name[kSlotCount][kNameSize] = {};
  // Slot 2's file is the save output; the main and the compare sequence (slots 0 and 1) are
  // read through their frame sources, never through slot_file (which stays empty for them).
  std::FILE* slot_file[kSlotCount] = {};
  Picture slot_plane[kSlotCount] = {};
  std::unique_ptr<FrameSource> slot_source[2];

  // Frame reader.
  int32_t frame_no = 0;
  int32_t shift_count[4] = {};  // >= 0 absolute mode with that many shifts, < 0 relative mode
  int32_t shift_table[3][kShiftTableSize] = {};
  // Field mode: input kind * 16 + output kind.
  int32_t interlace_mode = 0;
  float frame_rate = 25.0f;
  int32_t frame_period_ms = 40;

  int32_t save_slot = 0;  // < 0: nothing is saved
  // Set once a save output could not be opened, was refused or failed to take a picture: the run
  // did not save what it was asked to (a batch run ends with a failure status).
  int32_t save_failed = 0;

  // Info text files.
  char info_path[kNameSize] = {};
  std::FILE* info_file = nullptr;
  int64_t info_offset = 0;
  InfoIndex info_index;
  const char* no_info_text = "nothing info";
};

// True when the slot has its three plane buffers.
inline bool slot_has_planes(const SessionState& session, int slot) {
  return slot >= 0 && slot < kSlotCount && !session.slot_plane[slot].empty();
}

// True once a main sequence is open (its file is what the viewer reads from).
inline bool sequence_is_open(const SessionState& session) {
  return session.slot_source[kMainSlot] != nullptr;
}

// The frame source of slot 0 or 1, or nullptr (none open, or another slot).
inline FrameSource* slot_source(const SessionState& session, int slot) {
  return slot == kMainSlot || slot == kCompareSlot ? session.slot_source[slot].get() : nullptr;
}

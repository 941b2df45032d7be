// Info files of arbitrary content: the info command's opening, record seeking with any record
// number, sync_info with the shown slot's shifts, paragraphs for any cell, the header printout,
// and the captions (type 6 above all) with the pointer anywhere over the window.
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "fuzz_support.h"
#include "model/file_sources.h"
#include "model/geometry.h"
#include "model/info_files.h"
#include "model/slots.h"
#include "model/viewer_state.h"
#include "present/caption.h"

namespace {

constexpr int kWindowSide = 256;
constexpr int32_t kRecordNumbers[] = {1, 2, 3, 0, -1, 1000};
constexpr int32_t kGridSizes[] = {16, 8, 1, 0, -1, 3, 100};
constexpr int32_t kShiftCounts[] = {0, 1, 2, -1, -2, 1000};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quiet_standard_output();
  start_dummy_video(kWindowSide, kWindowSide);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  auto state = std::make_unique<ViewerState>();
  ViewerState& vs = *state;
  vs.session.plane_width[0] = uint32_t(in.in_range(1, 64));
  vs.session.plane_height[0] = uint32_t(in.in_range(1, 64));
  vs.session.format_code = in.flag() ? 420 : 400;
  derive_geometry(vs.session, vs.view);
  vs.view.zoom = in.in_range(1, 3);
  vs.view.grid_w = in.pick_or_any(kGridSizes);
  vs.view.grid_h = in.pick_or_any(kGridSizes);
  vs.session.frame_no = in.flag() ? in.in_range(-1, 4) : in.int16();
  vs.view.shown_slot = in.in_range(0, 9);
  const int shift_slot = vs.view.shown_slot < 3 ? vs.view.shown_slot : 0;
  vs.session.shift_count[shift_slot] = in.pick_or_any(kShiftCounts);
  for (int i = 0; i < 3; ++i) vs.session.shift_table[shift_slot][i] = in.int16();
  const int32_t record = in.pick_or_any(kRecordNumbers);
  const int32_t paragraph = in.flag() ? in.in_range(0, 8) : in.int32();
  const int pointer_x = in.byte(), pointer_y = in.byte();
  const int caption_type = in.flag() ? 6 : in.in_range(-1, 7);
  const bool with_sequence = in.flag();

  // The info command on a file of the remaining bytes.
  MemoryPath info = memory_path(in.rest(), in.rest_size());
  // A main sequence file (for sync_info in relative mode) standing anywhere in the same bytes.
  std::FILE* sequence = nullptr;
  if (with_sequence) {
    sequence = std::fopen(info.path.c_str(), "rb");
    if (sequence != nullptr) {
      std::fseek(sequence, long(in.rest_size() / 2), SEEK_SET);
      vs.session.slot_source[kMainSlot] =
          std::make_unique<RawFileSource>(sequence, info.path, source_format_of(vs.session));
    }
    alloc_slot(vs.session, kMainSlot);
  }
  open_info_file(vs.session, info.path.c_str());

  info_seek_record(vs.session, record);
  read_info_paragraph(vs.session, paragraph, vs.view.caption_text, sizeof vs.view.caption_text);
  if (std::memchr(vs.view.caption_text, '\0', sizeof vs.view.caption_text) == nullptr)
    __builtin_trap();
  print_info_header(vs.session, vs.view);
  sync_info(vs.session, vs.view.shown_slot);
  SDL_WarpMouse(Uint16(pointer_x), Uint16(pointer_y));
  SDL_PumpEvents();
  vs.view.caption_type = caption_type;
  build_caption(vs);
  if (std::memchr(vs.view.caption_text, '\0', sizeof vs.view.caption_text) == nullptr)
    __builtin_trap();
  print_info_header(vs.session, vs.view);

  if (vs.session.info_file != nullptr) std::fclose(vs.session.info_file);
  for (int slot = 0; slot < kSlotCount; ++slot) release_slot(vs.session, slot);
  close_memory_path(info);
  return 0;
}

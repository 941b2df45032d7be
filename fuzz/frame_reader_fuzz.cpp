// The frame pipeline on arbitrary files: random geometry, format code, field mode, shift tables,
// picture index and stage settings, then a few next_frame calls with the files moved between
// them as the movement operations move them. Every stage runs: read methods, filters,
// comparison, save.
#include <sys/types.h>

#include <cstdio>
#include <memory>

#include "fuzz_input.h"
#include "fuzz_support.h"
#include "model/file_sources.h"
#include "model/formats.h"
#include "model/geometry.h"
#include "model/pixel_formats.h"
#include "model/slots.h"
#include "model/viewer_state.h"
#include "present/frame_pipeline.h"

namespace {

constexpr int32_t kFormatCodes[] = {420, -420, 422, -422, 411, -411, 400, -400, 444, -444, 421};
constexpr int32_t kFieldModes[] = {0, 1, 2, 16, 17, 18, 19, 32, 33, 34, 3, 15, 20, 35, -1};
constexpr int32_t kShiftCounts[] = {0, 1, 2, 3, -1, -2, 1000, 1001};
constexpr int32_t kGridSizes[] = {16, 8, 4, 3, 2, 1, 0, -1, -16, 5, 7, 48, 64, 200};

void set_shifts(ViewerState& vs, FuzzInput& in) {
  for (int slot = 0; slot < 3; ++slot) {
    vs.session.shift_count[slot] = in.pick_or_any(kShiftCounts);
    const int entries = in.in_range(0, 4);
    for (int i = 0; i < entries; ++i)
      vs.session.shift_table[slot][i] = in.flag() ? in.int8() : in.int32();
  }
}

void set_stages(ViewerState& vs, FuzzInput& in) {
  vs.filters.filter_type = in.in_range(0, 3);
  for (int i = 0; i < 3; ++i) vs.filters.params[i] = in.int8();
  vs.filters.param_count = 3;
  vs.view.grid_w = in.pick_or_any(kGridSizes);
  vs.view.grid_h = in.pick_or_any(kGridSizes);
  vs.comparison.cmp_mode = in.in_range(-1, 2);
  vs.comparison.metric_type = in.in_range(-2, 9);
  vs.comparison.metric_print = in.in_range(0, 2);
  vs.comparison.metric_balance = in.int8();
  for (int i = 0; i < 4; ++i) vs.comparison.metric_window[i] = in.flag() ? in.int8() : in.int16();
  vs.comparison.metric_count = in.in_range(-1, 3);
  for (int p = 0; p < kPlaneCount; ++p) vs.comparison.metric_sum[p] = in.int16();
}

// Moves between reads, as stepping back, reload, go and the shift keys do.
void move(ViewerState& vs, FuzzInput& in) {
  switch (in.in_range(0, 5)) {
    case 1:  // back
      for (int slot = 0; slot < 2; ++slot)
        if (FrameSource* source = slot_source(vs.session, slot)) source->move(-2);
      vs.session.frame_no -= 2;
      break;
    case 2:  // reload
      if (FrameSource* source = slot_source(vs.session, kMainSlot)) source->move(-1);
      vs.session.frame_no -= 1;
      break;
    case 3:  // go to any picture, also before the first
      vs.session.frame_no = in.int8();
      break;
    case 4:  // a shift key: relative mode
      vs.session.shift_count[in.in_range(0, 1)] = -1 - in.in_range(0, 1);
      break;
    case 5:  // another field mode between reads
      vs.session.interlace_mode = in.pick_or_any(kFieldModes);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quiet_standard_output();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  auto state = std::make_unique<ViewerState>();
  ViewerState& vs = *state;
  vs.session.plane_width[0] = uint32_t(in.in_range(1, 48));
  vs.session.plane_height[0] = uint32_t(in.in_range(1, 48));
  vs.session.format_code = in.pick_or_any(kFormatCodes);
  derive_geometry(vs.session, vs.view);
  vs.session.interlace_mode = in.pick_or_any(kFieldModes);
  vs.session.frame_no = in.flag() ? in.in_range(-2, 5) : in.int16();
  set_shifts(vs, in);
  set_stages(vs, in);
  const bool compare = in.flag();
  const bool save = in.flag();
  vs.session.save_slot = in.in_range(-2, 11);
  const int scratch_slot = in.in_range(4, 10);  // 10: none
  // Named layouts (nv12, packed 4:2:2, ...) at any size, and the main file read as Y4M.
  const PixelLayoutRows rows = pixel_layouts();
  const int row = in.in_range(-1, int(rows.end() - rows.begin()) - 1);  // -1: the code's row
  vs.session.file_layout = row < 0 ? nullptr : rows.begin() + row;
  vs.session.sample_bits = in.flag() ? 8 : in.in_range(9, 16);
  const bool y4m = in.flag();
  const int calls = in.in_range(1, 6);
  std::string moves;
  for (int i = 0; i < 3 * calls; ++i) moves.push_back(char(in.byte()));

  const size_t main_size = in.take(size_t(in.int16() & 0x7fff));
  const uint8_t* main_bytes = in.rest() - main_size;
  // As Y4M when the bytes have a whole header; otherwise (or when not asked) as a raw file.
  if (y4m)
    if (std::FILE* file = memory_file(main_bytes, main_size))
      vs.session.slot_source[kMainSlot] =
          frame_source_over(file, "main", source_format_of(vs.session)).source;
  if (vs.session.slot_source[kMainSlot] == nullptr)
    if (std::FILE* file = memory_file(main_bytes, main_size))
      vs.session.slot_source[kMainSlot] =
          std::make_unique<RawFileSource>(file, "main", source_format_of(vs.session));
  alloc_slot(vs.session, kMainSlot);
  if (compare) {
    if (std::FILE* file = memory_file(in.rest(), in.rest_size()))
      vs.session.slot_source[kCompareSlot] =
          std::make_unique<RawFileSource>(file, "compare", source_format_of(vs.session));
    alloc_slot(vs.session, kCompareSlot);
    alloc_slot(vs.session, kDifferenceSlot);
  }
  if (save) vs.session.slot_file[kDifferenceSlot] = std::fopen("/dev/null", "wb");
  if (scratch_slot < kSlotCount) alloc_slot(vs.session, scratch_slot);

  FuzzInput move_input(reinterpret_cast<const uint8_t*>(moves.data()), moves.size());
  for (int i = 0; i < calls; ++i) {
    if (!next_frame(vs).read) break;
    move(vs, move_input);
  }
  for (int slot = 0; slot < kSlotCount; ++slot) release_slot(vs.session, slot);
  return 0;
}

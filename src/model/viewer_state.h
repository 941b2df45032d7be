// The single state record of the viewer. Every subsystem reads and writes its fields; the
// operations of the model, presentation, analysis and control folders take it by reference.
// The stages themselves (reader, composition, metrics, comparison, filters, captions, save) work
// on pictures (picture.h) that the slots hand out (slot_picture in slots.h).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "model/frame_source.h"
#include "model/metric_result.h"
#include "model/picture.h"

constexpr int kSlotCount = 10;
// Rows of slack below every plane buffer: readers and fills that run a little past the picture
// land here instead of in the next allocation.
constexpr int kSpareRows = 16;
// Text fields that hold file names and command lines: at most 299 characters and the zero.
constexpr int kNameSize = 300;
constexpr int kCaptionSize = 32032;
constexpr int kShiftTableSize = 1000;
constexpr int kParamTableSize = 256;
constexpr int kExternSlots = 4;

struct MetricLog;  // the per-frame metric log (analysis/metric_log.h)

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

// The outputs of the run (model/output_claims.h).
enum class OutputKind { save_output, log, plot, snapshot };

// The object that writes an output, by its address: the metric log that writes a log and its
// plot, the batch run's log. Only compared, never followed.
using OutputWriter = const void*;

// A name an output is still to write.
struct OutputClaim {
  OutputKind kind;
  OutputWriter writer;
  std::string name;
  const char* option;  // "--log" or "--plot" when the name came from that option, else nullptr
};

struct ViewerState {
  // Geometry: the Y size and format code are inputs, the rest comes from derive_geometry.
  int32_t format_code = 420;
  uint32_t plane_width[kPlaneCount] = {176, 88, 88};
  uint32_t plane_height[kPlaneCount] = {144, 72, 72};
  int32_t chroma_x_div = 2;
  int32_t chroma_y_div = 2;
  uint32_t overlay_fourcc = make_fourcc("IYUV");
  int32_t bitc = 7;  // visible planes: bit 0 Y, bit 1 U, bit 2 V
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
  int32_t save_slot = 0;  // < 0: nothing is saved
  // Set once a save output could not be opened, was refused or failed to take a picture: the run
  // did not save what it was asked to (a batch run ends with a failure status).
  int32_t save_failed = 0;
  // The standard output kelo started with, kept for a log written to it ("--log -") while
  // kelo's own lines go to standard error; -1 when the standard output is kelo's.
  int log_output_fd = -1;

  // Field mode: input kind * 16 + output kind.
  int32_t interlace_mode = 0;

  // Video output.
  SDL_Surface* screen = nullptr;
  SDL_Overlay* overlay = nullptr;
  // The part of the overlay inside the window, shown instead of the whole overlay when the
  // display rectangle reaches past the window (present/display_clip.h); made on demand.
  SDL_Overlay* clip_overlay = nullptr;
  // Where the video system cannot show the overlay with the conversion asked for, kelo converts
  // the part inside the window itself into this RGB picture and blits it (present/window_rgb.h);
  // rgb_window_failed says that the last such display could not be had and the overlay was
  // shown as the video system converts it.
  SDL_Surface* rgb_picture = nullptr;
  int32_t rgb_window_failed = 0;
  int32_t video_bpp = 0;
  uint32_t video_flags = 0;
  int32_t zoom = 1;
  int32_t min_zoom = 1;
  SDL_Rect display_rect = {0, 0, 0, 0};

  // Display.
  int32_t shown_slot = 0;
  int32_t grid_on = 0;
  int32_t grid_w = 16;
  int32_t grid_h = 16;

  // Caption.
  int32_t caption_type = 0;
  char caption_text[kCaptionSize] = {};

  // Metric engine and comparison stage.
  int32_t metric_type = 0;
  int32_t metric_print = 0;
  int32_t metric_balance = 0;
  int32_t metric_window[4] = {};  // x0, y0, x1, y1
  // The result of the last frame compared: the values of the metric measured (those of the last
  // frame measured while the metric type measures nothing; the PSNR of the running sums after a
  // sum conversion), shown by the metric lines, the averages and the captions.
  MetricResult metric_result;
  double metric_sum[kPlaneCount] = {};
  int32_t metric_count = 0;
  int32_t cmp_mode = 0;
  int32_t first_diff_frame[kPlaneCount] = {};
  // The compare sequence ran out at the last read: its picture is stale and is not added to
  // the running sums; told once until a whole compare picture is read again.
  bool compare_ended = false;
  bool compare_end_told = false;
  // The start-up's own read of frame 1 with a --compare file is compared before any script
  // has chosen a metric: hold_next_comparison keeps that comparison out of the running sums and
  // held_frame names the frame it held (0 once another comparison ran). A metric command that
  // then chooses a metric measures the held frame, still on screen, and adds it to the sums as
  // the provisional frame, whose values the next comparison of that same frame replaces: the
  // averages have each frame once, measured with the chosen metric.
  bool hold_next_comparison = false;
  int32_t held_frame = 0;
  int32_t provisional_frame = 0;
  double provisional_value[kPlaneCount] = {};

  // Filters.
  int32_t filter_type = 0;
  int32_t params[kParamTableSize] = {};
  int32_t param_count = 0;
  float fparams[kParamTableSize] = {};
  int32_t fparam_count = 0;

  // Scripts, keys and playback.
  char cfg_path[kNameSize] = {};
  char extern_cmd[kExternSlots][kNameSize] = {};
  char extern_cfg[kExternSlots][kNameSize] = {};
  int32_t quit_flag = 0;
  SDL_Event event = {};
  float frame_rate = 25.0f;
  int32_t frame_period_ms = 40;

  // Batch runs and the metric log. In a batch run commands report every refusal on standard
  // error, also arguments that do not scan, and count it: the run then ends with status 2.
  bool batch_mode = false;
  int32_t command_failures = 0;
  // Warnings that the numbers may not be what they seem (model/doubtful_warnings.h): with
  // --strict a batch run fails after any.
  int32_t doubtful_warnings = 0;
  MetricLog* metric_log = nullptr;  // recorded by the comparison stage while a log is open

  // What the viewer reads besides the sequences and the info file (the streams of the runs under
  // way, outermost first: scripts, the menu file, the console), and the names outputs still have
  // to write (model/output_claims.h): nothing is written onto any of them.
  std::vector<std::FILE*> running_scripts;
  std::vector<OutputClaim> output_claims;

  // Info text files.
  char info_path[kNameSize] = {};
  std::FILE* info_file = nullptr;
  int64_t info_offset = 0;
  // Where the records of the info file start, found in one pass (model/info_files.cpp); made
  // again when the file is another or has changed.
  struct InfoIndex {
    std::vector<int64_t> header;  // record k + 1: where its header starts
    std::vector<int64_t> body;    // record k + 1: just after its asterisk, when it has one
    int64_t device = -1, inode = -1, size = -1, changed_ns = -1;
  } info_index;
  const char* no_info_text = "nothing info";

  // Viewing aids: the gain of the amplified difference (compare mode 3), the readout drawn
  // over the picture, and the YUV to RGB conversion of snapshots.
  double diff_gain = 16.0;
  int32_t readout_on = 0;
  int32_t rgb_matrix = 601;    // 601 or 709
  int32_t rgb_full_range = 0;  // 0: Y 16..235 and chroma 16..240; 1: 0..255

  // The view. Above 1, zoom_out shows the picture at 1/zoom_out of its size (zoom is then 1).
  // Sample (0, 0) lands at window pixel (view_x, view_y): 0, or negative once a picture larger
  // than the window has been panned. The screen's size is taken at the first opening, when the
  // video driver tells one; windows stay within it (a limit of 0 or below: none).
  int32_t zoom_out = 1;
  int32_t view_x = 0;
  int32_t view_y = 0;
  int32_t screen_limit_w = 0;
  int32_t screen_limit_h = 0;
  int32_t window_zoom = 1;  // the scale the present window was made for
  int32_t window_zoom_out = 1;
};

// True when the slot has its three plane buffers.
inline bool slot_has_planes(const ViewerState& vs, int slot) {
  return slot >= 0 && slot < kSlotCount && !vs.slot_plane[slot].empty();
}

// The zoom that captions and printouts show: zoom, or -n for a reduction to 1/n.
inline int32_t shown_zoom(const ViewerState& vs) {
  return vs.zoom_out > 1 ? -vs.zoom_out : vs.zoom;
}

// True once a main sequence is open (its file is what the viewer reads from).
inline bool sequence_is_open(const ViewerState& vs) { return vs.slot_source[kMainSlot] != nullptr; }

// The frame source of slot 0 or 1, or nullptr (none open, or another slot).
inline FrameSource* slot_source(const ViewerState& vs, int slot) {
  return slot == kMainSlot || slot == kCompareSlot ? vs.slot_source[slot].get() : nullptr;
}

// Copies text into a fixed field, cutting it to fit; returns false when it had to be cut.
template <size_t N>
bool copy_text(char (&field)[N], const char* text) {
  size_t i = 0;
  for (; text[i] != '\0' && i + 1 < N; ++i) field[i] = text[i];
  field[i] = '\0';
  return text[i] == '\0';
}

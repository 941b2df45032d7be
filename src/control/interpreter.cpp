#include "control/interpreter.h"

#include <sys/types.h>

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "analysis/amplified_difference.h"
#include "analysis/compare.h"
#include "analysis/metric_log.h"
#include "analysis/vmaf_metric.h"
#include "control/end_signals.h"
#include "control/frame_steps.h"
#include "control/metric_logging.h"
#include "control/playback.h"
#include "control/report_names.h"
#include "control/standard_output.h"
#include "model/geometry.h"
#include "model/info_files.h"
#include "model/output_claims.h"
#include "model/pixel_formats.h"
#include "model/save_output.h"
#include "model/slots.h"
#include "model/text_input.h"
#include "present/compose.h"
#include "present/display_conversion.h"
#include "present/opening.h"
#include "present/readout.h"
#include "present/snapshot.h"
#include "present/two_slot_layout.h"
#include "present/video.h"
#include "present/view_modes.h"
#include "present/zoom.h"

namespace {

// Text buffers of the commands; each holds one character less than its size.
constexpr size_t kWordSize = 256;         // a command word
constexpr size_t kStepsMessageSize = 80;  // the label of a steps header
constexpr size_t kShellLineSize = 1024;   // a ? command line
// cfg scripts may run one another; a script that runs itself stops at this depth instead of
// exhausting the stack (and the open files).
constexpr int kMaxScriptDepth = 16;
// The runs of a nest go on after a refused cfg, so a script that runs itself twice or three
// times would start 2^16 or 3^16 scripts: one run from outside starts at most this many.
constexpr int kMaxScriptsPerRun = 1000;

// ---------------------------------------------------------------------------------------------
// Reading from the stream. Words and numbers follow the scanf conversions named beside each
// reader, so that a script reads the same whichever command it feeds.

// The white space of "%s" and of the blank in a scanf format.
bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// "%[^\n;]": every character up to a line end or ";", blanks included; the end is left in the
// stream. Nothing is stored when no character stands before the end. Text longer than the buffer
// is consumed to its end all the same.
Text read_to_line_end(std::FILE* in, char* buffer, size_t size) {
  size_t length = 0;
  bool cut = false;
  int c;
  while ((c = std::fgetc(in)) != EOF && c != '\n' && c != ';') {
    if (length + 1 < size)
      buffer[length++] = char(c);
    else
      cut = true;
  }
  if (c != EOF) std::ungetc(c, in);
  if (length == 0 && !cut) return Text::none;
  buffer[length] = '\0';
  return cut ? Text::too_long : Text::read;
}

// The blank of a scanf format: any white space, line ends included.
void skip_white_space(std::FILE* in) {
  int c;
  do c = std::fgetc(in);
  while (is_space(c));
  if (c != EOF) std::ungetc(c, in);
}

// The argument readers note here when an argument of the present command is missing or does not
// fit its format, and where its text stands; a batch run reports that after the command, while
// other runs keep the field's value in silence.
struct UnscannedArgument {
  bool noted = false;
  int64_t position = -1;  // -1 when the stream cannot tell
};
UnscannedArgument unscanned;

void note_unscanned(std::FILE* in) {
  if (unscanned.noted) return;
  unscanned.noted = true;
  unscanned.position = ftello(in);
}

// The next character that is not the space character (consumed).
int next_non_space(std::FILE* in) {
  int c;
  do c = std::fgetc(in);
  while (c == ' ');
  return c;
}

// Numbers: the value is stored only when one was read, so that a field keeps its value when the
// text does not fit the format.
bool read_decimal(std::FILE* in, int32_t& value) {  // "%d"
  int read = 0;
  if (std::fscanf(in, "%d", &read) != 1) return note_unscanned(in), false;
  value = read;
  return true;
}

bool read_integer(std::FILE* in, int32_t& value) {  // "%i": also 0x hexadecimal and 0 octal
  int read = 0;
  if (std::fscanf(in, "%i", &read) != 1) return note_unscanned(in), false;
  value = read;
  return true;
}

bool read_float(std::FILE* in, float& value) {  // "%f"
  float read = 0;
  if (std::fscanf(in, "%f", &read) != 1) return note_unscanned(in), false;
  value = read;
  return true;
}

// "%dx%d": both numbers or neither are stored, and a number beyond 32 bits counts as none
// ("4294967297x2" would wrap to 1x2). scan_size notes nothing: for "reopen" a text that is no
// size is no error.
bool scan_size(std::FILE* in, int32_t& width, int32_t& height) {
  long long w = 0, h = 0;
  return std::fscanf(in, kSizeScanFormat, &w, &h) == 2 && size_of_scanned(w, h, width, height);
}

bool read_size(std::FILE* in, int32_t& width, int32_t& height) {
  return scan_size(in, width, height) || (note_unscanned(in), false);
}

// "%s" for a required word: the end of the stream instead of the word is noted.
Text read_word_argument(std::FILE* in, char* buffer, size_t size) {
  const Text text = read_word(in, buffer, size);
  if (text == Text::none) note_unscanned(in);
  return text;
}

// The format of a sequence: code, layout and depth, set together.
struct SampleFormat {
  int32_t code;
  const PixelLayout* layout;  // nullptr: the code's row
  int32_t bits;
};

SampleFormat sample_format_of(const ViewerState& vs) {
  return {vs.session.format_code, vs.session.file_layout, vs.session.sample_bits};
}

void set_sample_format(ViewerState& vs, const SampleFormat& format) {
  vs.session.format_code = format.code;
  vs.session.file_layout = format.layout;
  vs.session.sample_bits = format.bits;
}

// The format argument of open and reopen: a number as "%d" reads it, or a word that names a
// pixel format ("nv12"). Characters are taken only while they begin a known name, so a word
// that begins like none stays in the stream as it did before names were known. When the word
// names no format, the known names are listed on standard error, the format stays as it was and
// false is returned: the caller ends the run after the opening, as the word left in the way of
// the next ";" always did.
bool read_format(std::FILE* in, SampleFormat& format) {
  skip_white_space(in);
  const int first = std::fgetc(in);
  if (first != EOF) std::ungetc(first, in);
  if (first == '+' || first == '-' || (first >= '0' && first <= '9') || first == EOF) {
    if (read_decimal(in, format.code)) {
      format.layout = nullptr;
      format.bits = 8;
    }
    return true;
  }
  char word[kWordSize] = {};
  size_t length = 0;
  for (int c = std::fgetc(in); c != EOF; c = std::fgetc(in)) {
    word[length] = char(c);
    if (is_space(c) || length + 1 >= sizeof word || !begins_pixel_format_name(word, length + 1)) {
      std::ungetc(c, in);
      break;
    }
    ++length;
  }
  word[length] = '\0';
  if (parse_format_argument(word, format.code, format.layout, format.bits)) return true;
  print_pixel_format_names(stderr);
  return false;
}

// A list: values while another argument follows and a value can be read. The first `capacity`
// go to the table (which may be null with capacity 0); the return value counts every value
// read, so a count above the capacity tells of values that were dropped.
template <typename T>
int read_list(std::FILE* in, T* table, int capacity, bool (*read_value)(std::FILE*, T&)) {
  int count = 0;
  T value{};
  while (has_argument(in) && read_value(in, value)) {
    if (count < capacity) table[count] = value;
    ++count;
  }
  return count;
}

// ---------------------------------------------------------------------------------------------
// Commands.

enum class After {
  next_command,  // the end-of-command test decides whether the run goes on
  end_run,       // the command ended the run
};

struct Run {
  ViewerState& vs;
  std::FILE* in;
  int depth;  // 0 for a run started from outside, one more for each cfg nesting
  // Scripts started by cfg since the run from outside began; past kMaxScriptsPerRun every run of
  // the nest ends.
  int* scripts_started;
};

RunEnd execute_run(ViewerState& vs, std::FILE* in, int depth, int* scripts_started);
void report_commands_not_run(ViewerState& vs, std::FILE* in, const char* source);

// A failure of the user's command that has been reported (by the operation that failed): the
// run ends, and a batch run counts it so that it ends with status 2.
After failed(Run& run) {
  ++run.vs.run.command_failures;
  return After::end_run;
}

// Refusals are failures of the user's command: a message, and the run ends. The messages go to
// standard output, or to standard error where they always went there; a batch run writes them
// all on standard error, where it reports every failure.
After refuse(Run& run, std::FILE* stream, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(run.vs.run.batch_mode ? stderr : stream, format, arguments);
  va_end(arguments);
  return failed(run);
}

After refuse_without_sequence(Run& run, const char* keyword) {
  return refuse(run, stdout, "Command %s needs an open sequence: open one first\n", keyword);
}

After refuse_text_too_long(Run& run, const char* keyword, size_t size) {
  return refuse(run, stdout, "Command %s: text longer than %d characters is refused\n", keyword,
                int(size - 1));
}

After refuse_full_list(Run& run, const char* keyword, int capacity) {
  return refuse(run, stdout, "Command %s keeps at most %d values: the rest is dropped\n", keyword,
                capacity);
}

// A list read into a table and its count field; values past the table are dropped with a
// message that ends the run.
template <typename T>
After read_table(Run& run, const char* keyword, T* table, int capacity, int32_t& count_field,
                 bool (*read_value)(std::FILE*, T&)) {
  const int count = read_list(run.in, table, capacity, read_value);
  count_field = count < capacity ? count : capacity;
  return count > capacity ? refuse_full_list(run, keyword, capacity) : After::next_command;
}

// Before any sequence is open there is no picture: fields are stored, nothing is drawn.
void redraw(ViewerState& vs) {
  if (sequence_is_open(vs.session)) show_frame(vs);
}

// True when the word continues with the suffix right after the keyword.
bool has_suffix(const char* word, const char* keyword, const char* suffix) {
  return std::strncmp(word + std::strlen(keyword), suffix, std::strlen(suffix)) == 0;
}

// Opening a main sequence: everything is released, or with "_unclose" only slot 0 and the
// overlay, so that the compare file, the save output and the scratch slots stay.
void release_for_opening(ViewerState& vs, bool keep_other_slots) {
  if (keep_other_slots) {
    free_overlay(vs);
    release_slot(vs.session, kMainSlot);
  } else {
    close_sequence(vs);
  }
}

After command_key(Run& run, const char*) {
  skip_line(run.in);
  return After::end_run;
}

After command_reload(Run& run, const char*) {
  if (!sequence_is_open(run.vs.session)) return refuse_without_sequence(run, "reload");
  // A source that cannot go back has said why.
  return reload_frame(run.vs) ? After::next_command : failed(run);
}

After command_go(Run& run, const char*) {
  int32_t target = run.vs.session.frame_no;  // without a number the frame on screen is shown again
  read_decimal(run.in, target);
  if (!sequence_is_open(run.vs.session)) return refuse_without_sequence(run, "go");
  if (target < 1) {
    return refuse(run, stdout, "Command go needs a frame number of 1 or more\n");
  }
  // A source that cannot go back has said why; the frame on screen stays.
  return go_to_frame(run.vs, target) ? After::next_command : failed(run);
}

After command_play(Run& run, const char*) {
  int32_t stop_rule = 0, last_frame = 0;
  if (has_argument(run.in) && read_decimal(run.in, stop_rule) && has_argument(run.in))
    read_decimal(run.in, last_frame);
  if (!sequence_is_open(run.vs.session)) return refuse_without_sequence(run, "play");
  play(run.vs, stop_rule, last_frame);
  return After::next_command;
}

After command_grid(Run& run, const char*) {
  ViewerState& vs = run.vs;
  int32_t width = vs.view.grid_w, height = vs.view.grid_h, type = vs.view.grid_on;
  read_size(run.in, width, height);
  if (has_argument(run.in)) read_decimal(run.in, type);
  // The grid drawing and the cell captions divide by the cell sizes.
  if (width < 1 || height < 1) {
    return refuse(run, stdout, "Command grid needs cells of at least 1x1\n");
  }
  vs.view.grid_w = width;
  vs.view.grid_h = height;
  vs.view.grid_on = type;
  redraw(vs);
  return After::next_command;
}

// The size of "reopen" is scanned without asking has_argument: the scan passes blanks and line
// ends to the next word and leaves the size as it was when that word is no size.
After command_reopen(Run& run, const char* word) {
  ViewerState& vs = run.vs;
  int32_t width = int32_t(vs.session.plane_width[0]), height = int32_t(vs.session.plane_height[0]);
  // A format name is looked for only on the command's own line: the size scan may pass line
  // ends, and a command word on the next line is no format.
  const bool on_same_line = has_argument(run.in);
  if (scan_size(run.in, width, height)) {
    vs.session.plane_width[0] = uint32_t(width);
    vs.session.plane_height[0] = uint32_t(height);
  }
  SampleFormat format = sample_format_of(vs);
  bool format_known = true;
  if (on_same_line && has_argument(run.in))
    format_known = read_format(run.in, format);
  else if (has_argument(run.in))
    read_decimal(run.in, format.code);
  set_sample_format(vs, format);
  end_metric_log_before_another_sequence(vs);
  release_for_opening(vs, has_suffix(word, "reopen", "_unclose"));
  // The first frame of a reopened sequence is read without filtering.
  const int32_t filter_type = vs.filters.filter_type;
  vs.filters.filter_type = 0;
  const int opened = open_sequence_shown(vs);
  vs.filters.filter_type = filter_type;
  return opened == 0 && format_known ? After::next_command : failed(run);
}

After command_open(Run& run, const char* word) {
  ViewerState& vs = run.vs;
  char name[kNameSize];
  const Text text = read_word_argument(run.in, name, sizeof name);
  int32_t width = int32_t(vs.session.plane_width[0]), height = int32_t(vs.session.plane_height[0]);
  SampleFormat format = sample_format_of(vs);
  bool format_known = true;
  bool size_read = false;
  if (has_argument(run.in) && (size_read = read_size(run.in, width, height)) &&
      has_argument(run.in))
    format_known = read_format(run.in, format);
  if (text == Text::too_long) return refuse_text_too_long(run, "open", sizeof name);
  if (text == Text::read) copy_text(vs.session.slot_name[kMainSlot], name);
  vs.session.plane_width[0] = uint32_t(width);
  vs.session.plane_height[0] = uint32_t(height);
  set_sample_format(vs, format);
  vs.session.size_from_name = !size_read;
  end_metric_log_before_another_sequence(vs);
  release_for_opening(vs, has_suffix(word, "open", "_unclose"));
  return open_sequence_shown(vs) == 0 && format_known ? After::next_command : failed(run);
}

After command_caption(Run& run, const char*) {
  read_decimal(run.in, run.vs.view.caption_type);
  return After::next_command;
}

// has_argument, which leaves the blanks before no argument where they were when the stream can
// go back (a script, -e): "cmp a.yuv ;" leaves " ;" as it always did.
bool argument_follows(std::FILE* in) {
  const off_t start = ftello(in);
  const bool follows = has_argument(in);
  if (!follows && start >= 0) fseeko(in, start, SEEK_SET);
  return follows;
}

// "cmp <file>" as always, or "cmp <file> <width>x<height> [<format>]": the size and format of
// the compare file's own pictures (a raw file in another layout of the same planar pictures).
After command_cmp(Run& run, const char*) {
  ViewerState& vs = run.vs;
  char name[kNameSize];
  const Text text = read_word_argument(run.in, name, sizeof name);
  CompareFormatGiven given;
  bool format_known = true;
  if (text == Text::read && argument_follows(run.in)) {
    int32_t width = 0, height = 0;
    if (!scan_size(run.in, width, height) ||
        !picture_sides_are_valid(uint32_t(width), uint32_t(height)))
      return refuse(run, stdout, "Command cmp needs <width>x<height> after the file name\n");
    given.has_size = true;
    given.width = uint32_t(width);
    given.height = uint32_t(height);
    if (has_argument(run.in)) {
      SampleFormat format = sample_format_of(vs);
      format_known = read_format(run.in, format);
      given.has_format = format_known;
      given.format_code = format.code;
      given.layout = format.layout;
      given.sample_bits = format.bits;
    }
  }
  if (text == Text::too_long) return refuse_text_too_long(run, "cmp", sizeof name);
  // The compare buffers are made for the main sequence's geometry: without one there is none.
  if (!sequence_is_open(vs.session)) return refuse_without_sequence(run, "cmp");
  if (!format_known) return failed(run);  // the known names are listed
  if (text == Text::read) copy_text(vs.session.slot_name[kCompareSlot], name);
  return attach_compare_sequence(vs, given) ? After::next_command : failed(run);
}

After command_mode(Run& run, const char*) {
  read_decimal(run.in, run.vs.comparison.cmp_mode);
  return After::next_command;
}

After command_zero(Run& run, const char*) {
  zero_statistics(run.vs);
  return After::next_command;
}

int peek_char(std::FILE* in) {
  const int c = std::fgetc(in);
  if (c != EOF) std::ungetc(c, in);
  return c;
}

// The characters of the stream from here on for which `takes` holds, up to size - 1 of them;
// false when there were more.
template <typename Takes>
bool read_while(std::FILE* in, std::string& text, size_t size, Takes takes) {
  text.clear();
  for (int c = std::fgetc(in); c != EOF; c = std::fgetc(in)) {
    if (!takes(c)) {
      std::ungetc(c, in);
      break;
    }
    if (text.size() + 1 >= size) return false;
    text += char(c);
  }
  return true;
}

// Whether a word of this first character may name a metric chosen by name (the metrics with a
// code keep their numbers alone: "metric psnr" stays an argument that does not scan). Only such
// words are read as a name (a stream that cannot go back, the console, keeps any other word as it
// always did).
bool may_begin_named_metric(int c) {
  for (const MetricCode& row : metrics_chosen_by_name())
    if (row.extractor->name[0] == std::tolower(c)) return true;
  return false;
}

// "metric vmaf [MODEL]": the metric by its name (any case), and for VMAF optionally its model, a
// built-in name or a model file (vmaf_metric.h), which is refused when it does not read. False,
// with the stream where it stood when it can go back, for a word that names no such metric.
bool read_named_metric(Run& run, After& after) {
  const off_t start = ftello(run.in);
  std::string word, model;
  const bool fits = read_while(run.in, word, kNameSize, [](int c) { return std::isalnum(c) != 0; });
  for (char& c : word) c = char(std::tolower(static_cast<unsigned char>(c)));
  const MetricCode* chosen = fits ? metric_chosen_by_name(word.c_str()) : nullptr;
  if (chosen == nullptr) {
    if (start >= 0) fseeko(run.in, start, SEEK_SET);
    return false;
  }
  const MetricExtractor* extractor = chosen->extractor;
  after = After::next_command;
  const int next = has_argument(run.in) ? peek_char(run.in) : EOF;
  if (extractor->needs_previous && next != EOF && std::isdigit(next) == 0 && next != '-' &&
      next != '+') {
    if (!read_while(run.in, model, kNameSize,
                    [](int c) { return !is_space(c) && c != ';' && c != '!'; })) {
      after = refuse_text_too_long(run, "metric", kNameSize);
      return true;
    }
    std::string error;
    if (!choose_vmaf_model(model, error)) {
      after = refuse(run, stdout, "Command metric: %s\n", error.c_str());
      return true;
    }
  }
  run.vs.comparison.named_metric = chosen;
  return true;
}

// "metric CODE [print [balance [x0 y0 x1 y1]]]", or the metric by its name in place of the code.
After command_metric(Run& run, const char*) {
  ViewerState& vs = run.vs;
  const MetricCode* const earlier = chosen_metric(vs.comparison);
  After named = After::next_command;
  const bool by_name = has_argument(run.in) && may_begin_named_metric(peek_char(run.in)) &&
                       read_named_metric(run, named);
  if (by_name && named != After::next_command) return named;
  // A typed code is the metric, whatever was chosen by name before.
  if (!by_name && read_decimal(run.in, vs.comparison.metric_type))
    vs.comparison.named_metric = nullptr;
  // Optional and positional: each one is tried only after the one before it was read.
  int32_t* const optional[] = {&vs.comparison.metric_print,     &vs.comparison.metric_balance,
                               &vs.comparison.metric_window[0], &vs.comparison.metric_window[1],
                               &vs.comparison.metric_window[2], &vs.comparison.metric_window[3]};
  for (int32_t* field : optional)
    if (!has_argument(run.in) || !read_decimal(run.in, *field)) break;
  if (chosen_metric(vs.comparison) != earlier)
    tell_metric_failure(vs.session, measure_held_frame(vs.session, vs.comparison));
  return After::next_command;
}

After command_filter(Run& run, const char*) {
  read_decimal(run.in, run.vs.filters.filter_type);
  return After::next_command;
}

After command_params(Run& run, const char*) {
  return read_table(run, "params", run.vs.filters.params, kParamTableSize,
                    run.vs.filters.param_count, read_integer);
}

After command_fparams(Run& run, const char*) {
  return read_table(run, "fparams", run.vs.filters.fparams, kParamTableSize,
                    run.vs.filters.fparam_count, read_float);
}

After command_view(Run& run, const char*) {
  ViewerState& vs = run.vs;
  int32_t number = 0;
  read_decimal(run.in, number);
  if (has_argument(run.in)) read_decimal(run.in, vs.view.bitc);
  const bool names_slot = number >= 1 && number <= kSlotCount;
  if (!sequence_is_open(vs.session))
    return names_slot ? refuse_without_sequence(run, "view") : After::next_command;
  if (names_slot && slot_has_planes(vs.session, number - 1)) vs.view.shown_slot = number - 1;
  redraw(vs);
  return After::next_command;
}

After command_new(Run& run, const char*) {
  ViewerState& vs = run.vs;
  int32_t number = 0;
  if (!read_decimal(run.in, number)) return After::next_command;
  if (number > kSlotCount)
    return refuse(run, stdout, "Command new needs a slot number up to %d\n", kSlotCount);
  if (!sequence_is_open(vs.session)) return refuse_without_sequence(run, "new");
  const int slot = number <= 0 ? kSlotCount - 1 : number - 1;  // 0 and below: the tenth slot
  if (alloc_slot(vs.session, slot) != 0) return failed(run);
  // The comparison writes slot 2 whenever slot 1 has buffers.
  if (slot == kCompareSlot && !slot_has_planes(vs.session, kDifferenceSlot) &&
      alloc_slot(vs.session, kDifferenceSlot) != 0) {
    release_slot(vs.session, kCompareSlot);
    return failed(run);
  }
  return After::next_command;
}

After command_zoom(Run& run, const char*) {
  ViewerState& vs = run.vs;
  int32_t scale = vs.view.zoom;
  read_decimal(run.in, scale);
  if (scale < 1) return refuse(run, stdout, "Command zoom needs a scale of 1 or more\n");
  const bool was_reduced = vs.view.zoom_out > 1;  // by fit, shrink or the wheel
  vs.view.zoom = scale;
  vs.view.zoom_out = 1;
  // Only scales up to 8 resize the window; larger ones draw inside the window as it is.
  if (sequence_is_open(vs.session) && (vs.view.zoom > vs.view.min_zoom || was_reduced) &&
      vs.view.zoom < 9)
    apply_zoom(vs);
  return After::next_command;
}

After command_rate(Run& run, const char*) {
  ViewerState& vs = run.vs;
  read_float(run.in, vs.session.frame_rate);
  if (vs.session.frame_rate > 0) {
    const double period = 1000.0 / double(vs.session.frame_rate);
    vs.session.frame_period_ms = period < double(INT32_MAX) ? int32_t(period) : INT32_MAX;
  }
  return After::next_command;
}

After command_interlace(Run& run, const char*) {
  int input = 0, output = 0;
  if (std::fscanf(run.in, "%d %d", &input, &output) == 2)
    run.vs.session.interlace_mode = int32_t(uint32_t(input) << 4 | uint32_t(output));
  else
    note_unscanned(run.in);
  return After::next_command;
}

After command_shifts(Run& run, const char*) {
  ViewerState& vs = run.vs;
  int32_t row = 0;
  if (!read_integer(run.in, row)) return After::next_command;
  const bool valid = row >= 1 && row <= 3;
  if (!valid) {
    // The shifts of a refused row are read all the same, so that the run stops after them.
    read_list<int32_t>(run.in, nullptr, 0, read_integer);
    return refuse(run, stdout, "Command shifts needs a row from 1 to 3\n");
  }
  return read_table(run, "shifts", vs.session.shift_table[row - 1], kShiftTableSize,
                    vs.session.shift_count[row - 1], read_integer);
}

After command_extern(Run& run, const char* word) {
  ViewerState& vs = run.vs;
  int slot = 0;
  if (has_suffix(word, "extern", "_ctrl"))
    slot = has_suffix(word, "extern_ctrl", "_shift") ? 3 : 1;
  else if (has_suffix(word, "extern", "_shift"))
    slot = 2;
  char script[kNameSize], command[kNameSize];
  const Text script_text = read_word_argument(run.in, script, sizeof script);
  if (script_text == Text::none) return After::next_command;
  skip_white_space(run.in);
  const Text command_text = read_to_line_end(run.in, command, sizeof command);
  if (script_text == Text::too_long || command_text == Text::too_long)
    return refuse_text_too_long(run, "extern", kNameSize);
  copy_text(vs.run.extern_cfg[slot], script);
  if (command_text == Text::read) copy_text(vs.run.extern_cmd[slot], command);
  return After::next_command;
}

After command_shell(Run& run, const char*) {
  char line[kShellLineSize];
  const Text text = read_to_line_end(run.in, line, sizeof line);
  // A cut command line is not the one that was asked for: it is not run.
  if (text == Text::too_long) return refuse_text_too_long(run, "?", sizeof line);
  if (text == Text::none) return After::next_command;
  run_shell_line(line);  // a command that fails is not reported
  return After::next_command;
}

After command_cfg(Run& run, const char*) {
  ViewerState& vs = run.vs;
  char name[kNameSize];
  std::FILE* script = nullptr;
  // The name is asked for again until a file opens; the end of the stream ends the asking.
  // A batch run asks nothing: a name that does not open ends the run.
  while (script == nullptr) {
    const Text text = read_word_argument(run.in, name, sizeof name);
    if (text == Text::none) return After::end_run;
    if (text == Text::too_long) {
      refuse_text_too_long(run, "cfg", sizeof name);
    } else {
      copy_text(vs.run.cfg_path, name);
      std::string refusal;
      script = open_text_input(name, kScriptMaxBytes, kScriptMaxBytes, refusal);
      if (script != nullptr) break;
      if (!refusal.empty()) {
        // A device or an oversized file would feed the run without end: it is not run.
        std::fprintf(stderr, "Config file %s not run: %s\n", name, refusal.c_str());
        if (vs.run.batch_mode) return failed(run);
      }
    }
    std::fprintf(stderr, "incorrect config file %s, enter correct file name\n", name);
    if (vs.run.batch_mode) return failed(run);
  }
  if (run.depth + 1 >= kMaxScriptDepth) {
    std::fclose(script);
    return refuse(run, stderr, "Config file %s not run: scripts nest at most %d deep\n", name,
                  kMaxScriptDepth);
  }
  if (*run.scripts_started >= kMaxScriptsPerRun) {
    std::fclose(script);
    if (*run.scripts_started == kMaxScriptsPerRun)
      refuse(run, stderr, "Config file %s not run: one run starts at most %d scripts\n", name,
             kMaxScriptsPerRun);
    *run.scripts_started = kMaxScriptsPerRun + 1;  // reported once; every run of the nest ends
    return After::end_run;
  }
  ++*run.scripts_started;
  const int32_t failures = vs.run.command_failures;
  execute_run(vs, script, run.depth + 1, run.scripts_started);
  unscanned = UnscannedArgument{};  // the nested run has reported its own
  if (vs.run.batch_mode && vs.run.command_failures == failures && vs.run.quit_flag == 0)
    report_commands_not_run(vs, script, name);
  std::fclose(script);
  return *run.scripts_started > kMaxScriptsPerRun ? After::end_run : After::next_command;
}

After command_info(Run& run, const char*) {
  char name[kNameSize];
  const Text text = read_word_argument(run.in, name, sizeof name);
  if (text == Text::too_long) return refuse_text_too_long(run, "info", sizeof name);
  // Without a word the field keeps its name, and that file is opened again. A file that does
  // not open leaves none, as always; one that opens but is not read is a failure of the command.
  if (!open_info_file(run.vs.session, text == Text::read ? name : nullptr)) return failed(run);
  return After::next_command;
}

After command_save(Run& run, const char*) {
  ViewerState& vs = run.vs;
  int32_t number = 0;
  const bool has_number = read_decimal(run.in, number);
  char name[kNameSize];
  Text text = Text::none;
  if (has_argument(run.in)) text = read_word(run.in, name, sizeof name);
  if (text == Text::too_long) return refuse_text_too_long(run, "save", sizeof name);
  // Checked before anything changes: opening for writing would already empty the file.
  if (text == Text::read) {
    const OutputConflict conflict =
        find_output_conflict(vs.session, vs.run, name, OutputKind::save_output, nullptr);
    if (conflict.found()) {
      vs.session.save_failed = 1;
      return refuse(run, stdout, "%s", refusal_message("save", name, conflict, "saved").c_str());
    }
  }
  // 0 and below give -1: no saving (and INT32_MIN - 1 would overflow).
  if (has_number && number <= kSlotCount) vs.session.save_slot = number <= 0 ? -1 : number - 1;
  if (text == Text::read && !open_save_output(vs.session, name)) return failed(run);
  // The save output holds planes only: a Y4M main sequence is not saved as Y4M.
  const FrameSource* main = slot_source(vs.session, kMainSlot);
  if (text == Text::read && main != nullptr && main->framing() != nullptr)
    std::fprintf(stderr, "%s gets raw pictures: no %s\n", name, main->framing());
  return After::next_command;
}

After command_steps(Run& run, const char*) {
  int32_t count = 0;
  if (!read_decimal(run.in, count)) return After::next_command;
  char message[kStepsMessageSize];
  // A label longer than its buffer is cut: it only heads the lines that follow.
  const bool has_message =
      has_argument(run.in) && read_to_line_end(run.in, message, sizeof message) != Text::none;
  // The blanks before a ";" belong to no label: "steps 9 n ; quit" is the "n" form.
  if (has_message)
    for (size_t end = std::strlen(message); end > 0 && message[end - 1] == ' ';)
      message[--end] = '\0';
  if (!sequence_is_open(run.vs.session)) return refuse_without_sequence(run, "steps");
  if (!run_steps(run.vs, count, has_message ? message : nullptr)) return After::end_run;
  return After::next_command;
}

After command_story(Run& run, const char*) {
  int32_t ignored = 0;
  read_decimal(run.in, ignored);
  return After::next_command;
}

After command_help(Run&, const char*) {
  print_help();
  return After::next_command;
}

After command_quit(Run& run, const char*) {
  const bool logged = end_metric_log(run.vs);
  end_if_signalled(run.vs);
  // A batch run goes on to its measurement: quit ends only its commands (a log that could not
  // be written counts as a failed command there).
  if (run.vs.run.batch_mode) {
    run.vs.run.quit_flag = 1;
    if (!logged) ++run.vs.run.command_failures;
  }
  // The end of the process flushes and closes the open files. A log that could not be written,
  // or lines lost on standard output, make it no success (a batch run looks at them itself).
  const bool whole = run.vs.run.batch_mode || (standard_output_kept() && logged);
  quit_handler(whole ? 0 : 2);
  return After::end_run;
}

// Commands of the viewing aids.

After command_gain(Run& run, const char*) {
  float gain = float(run.vs.comparison.diff_gain);
  read_float(run.in, gain);
  // NaN fails both tests.
  if (!(gain > 0 && gain <= kMaxDifferenceGain)) {
    return refuse(run, stdout, "Command gain needs a factor above 0 and up to %g\n",
                  kMaxDifferenceGain);
  }
  run.vs.comparison.diff_gain = gain;
  return After::next_command;
}

After command_snapshot(Run& run, const char*) {
  ViewerState& vs = run.vs;
  char name[kNameSize];
  Text text = Text::none;
  if (has_argument(run.in)) text = read_word(run.in, name, sizeof name);
  if (text == Text::too_long) return refuse_text_too_long(run, "snapshot", sizeof name);
  if (!sequence_is_open(vs.session)) return refuse_without_sequence(run, "snapshot");
  const std::string path = text == Text::read ? std::string(name) : default_snapshot_name(vs);
  const OutputConflict conflict =
      find_output_conflict(vs.session, vs.run, path, OutputKind::snapshot, nullptr);
  if (conflict.found())
    return refuse(run, stdout, "%s", refusal_message("snapshot", path, conflict).c_str());
  std::string error;
  if (!write_snapshot(vs, path.c_str(), &error)) {
    return refuse(run, stdout, "Snapshot %s not written: %s\n", path.c_str(), error.c_str());
  }
  int width = 0, height = 0;
  snapshot_size(vs, &width, &height);
  std::printf("Snapshot of frame %d written to %s (%dx%d, %s)\n", vs.session.frame_no, path.c_str(),
              width, height, conversion_name(snapshot_conversion(vs)));
  return After::next_command;
}

// "matrix 601" or "matrix 709", optionally followed by "full" or "limited" (the range stays as
// it was without one).
After command_matrix(Run& run, const char*) {
  ViewerState& vs = run.vs;
  int32_t matrix = vs.view.rgb_matrix;
  read_decimal(run.in, matrix);
  char range[kWordSize];
  Text text = Text::none;
  if (has_argument(run.in)) text = read_word(run.in, range, sizeof range);
  const bool range_known =
      text == Text::none || std::strcmp(range, "full") == 0 || std::strcmp(range, "limited") == 0;
  if ((matrix != 601 && matrix != 709) || !range_known) {
    return refuse(run, stdout, "Command matrix needs 601 or 709, then full or limited\n");
  }
  vs.view.rgb_matrix = matrix;
  if (text == Text::read) vs.view.rgb_full_range = std::strcmp(range, "full") == 0 ? 1 : 0;
  // The window follows: the video system's overlay where it can show the conversion (the
  // overlay is made anew for a new one), else kelo's own conversion of the window's picture.
  const ColourConversion wanted = snapshot_conversion(vs);
  const ColourConversion before = overlay_conversion(vs);
  set_display_conversion(wanted);
  if (sequence_is_open(vs.session)) {
    if (!same_conversion(before, overlay_conversion(vs)))
      apply_zoom(vs);
    else
      display_overlay(vs);
  }
  const ColourConversion shown = display_conversion(vs);
  if (!same_conversion(shown, wanted))
    std::printf("The window keeps %s; snapshots use %s\n", conversion_name(shown),
                conversion_name(wanted));
  return After::next_command;
}

// "readout" turns the readout over the picture on or off, "readout 1" and "readout 0" set it.
After command_readout(Run& run, const char*) {
  ViewerState& vs = run.vs;
  int32_t on = vs.view.readout_on != 0 ? 0 : 1;
  if (has_argument(run.in)) read_decimal(run.in, on);
  std::string reason;
  if (on != 0 && !readout_font_available(&reason)) {
    return refuse(run, stdout, "Command readout cannot draw: %s\n", reason.c_str());
  }
  vs.view.readout_on = on != 0 ? 1 : 0;
  redraw(vs);
  return After::next_command;
}

// "log <file> [<metrics>]" starts a log of the metrics (comma-separated, psnr,ssim when none are
// given) for every frame compared from now on; "log" alone ends it and writes the file.
After command_log(Run& run, const char*) {
  ViewerState& vs = run.vs;
  if (!has_argument(run.in)) return end_metric_log(vs) ? After::next_command : failed(run);
  char name[kNameSize], list[kNameSize] = "psnr,ssim";
  const Text text = read_word(run.in, name, sizeof name);
  Text list_text = Text::none;
  if (has_argument(run.in)) list_text = read_word(run.in, list, sizeof list);
  if (text == Text::too_long || list_text == Text::too_long)
    return refuse_text_too_long(run, "log", sizeof name);
  const std::string path = name;
  const ReportKind kind = report_kind_of_name(path);
  if (kind != ReportKind::csv_log && kind != ReportKind::json_log)
    return refuse(run, stdout, "Command log needs a file name ending in .csv or .json\n");
  std::vector<const MetricExtractor*> metrics;
  std::string bad_name;
  if (!parse_metric_list(list, metrics, bad_name))
    return refuse(run, stdout, "Command log: \"%s\" is no metric (%s)\n", bad_name.c_str(),
                  metric_names_joined(", ").c_str());
  // The open log ends here and is written: its own name is no conflict.
  const OutputConflict conflict =
      find_output_conflict(vs.session, vs.run, path, OutputKind::log, vs.comparison.metric_log);
  if (conflict.found())
    return refuse(run, stdout, "%s", refusal_message("log", path, conflict).c_str());
  start_metric_log(vs, metrics, path, "");
  return After::next_command;
}

// "plot <file>" writes the plot of the log so far.
After command_plot(Run& run, const char*) {
  char name[kNameSize];
  const Text text = read_word_argument(run.in, name, sizeof name);
  if (text == Text::too_long) return refuse_text_too_long(run, "plot", sizeof name);
  if (text == Text::none) return After::next_command;
  if (run.vs.comparison.metric_log == nullptr)
    return refuse(run, stdout, "Command plot needs a log: start one with log <file>\n");
  return write_plot_file(run.vs, *run.vs.comparison.metric_log, name) ? After::next_command
                                                                      : failed(run);
}

After command_fit(Run& run, const char*) {
  if (!sequence_is_open(run.vs.session)) return refuse_without_sequence(run, "fit");
  fit_picture(run.vs);
  return After::next_command;
}

After command_shrink(Run& run, const char*) {
  int32_t n = 0;
  read_decimal(run.in, n);
  if (n < 1 || n > 256)
    return refuse(run, stdout, "Command shrink needs a divisor from 1 to 256\n");
  if (!sequence_is_open(run.vs.session)) return refuse_without_sequence(run, "shrink");
  shrink_picture(run.vs, n);
  return After::next_command;
}

// Commands of the views of two slots and the flicker.

After refuse_pair_without_picture(Run& run, const char* keyword) {
  const int side = pair_slot_without_picture(run.vs);
  return refuse(run, stdout, "Command %s: slot %d has no picture (pair chooses the slots)\n",
                keyword, run.vs.view.pair_slots[side] + 1);
}

// A view of two slots from its command: no argument switches it on and off.
After enter_two_slot_view(Run& run, const char* keyword, int32_t view) {
  if (!sequence_is_open(run.vs.session)) return refuse_without_sequence(run, keyword);
  if (view != kOneSlotView && pair_slot_without_picture(run.vs) >= 0)
    return refuse_pair_without_picture(run, keyword);
  set_two_slot_view(run.vs, view);
  return After::next_command;
}

// "split" on or off; "split 0" off, "split 1" a vertical divider, "split 2" a horizontal one,
// each optionally with the divider's window pixel (-1: the middle).
After command_split(Run& run, const char*) {
  ViewerState& vs = run.vs;
  int32_t mode = split_view(vs.view) ? 0 : vs.view.split_horizontal + 1;
  int32_t divider = -1;
  if (has_argument(run.in)) read_decimal(run.in, mode);
  if (has_argument(run.in)) read_decimal(run.in, divider);
  if (mode < 0 || mode > 2 || divider < -1)
    return refuse(run, stdout,
                  "Command split needs 0 (off), 1 (a vertical divider) or 2 (a horizontal one), "
                  "then a window pixel or -1 (the middle)\n");
  if (mode != 0) {
    vs.view.split_horizontal = mode - 1;
    vs.view.divider = divider;
  }
  return enter_two_slot_view(run, "split", mode == 0 ? kOneSlotView : kSplitView);
}

// "beside" on or off; "beside 0" off, "beside 1" arranged by the picture and the screen,
// "beside 2" left and right, "beside 3" top and bottom.
After command_beside(Run& run, const char*) {
  ViewerState& vs = run.vs;
  int32_t mode = side_by_side(vs.view) ? 0 : vs.view.beside_wanted + 1;
  if (has_argument(run.in)) read_decimal(run.in, mode);
  if (mode < 0 || mode > 3)
    return refuse(run, stdout,
                  "Command beside needs 0 (off), 1 (arranged by the picture), 2 (left and "
                  "right) or 3 (top and bottom)\n");
  if (mode != 0) vs.view.beside_wanted = mode - 1;
  return enter_two_slot_view(run, "beside", mode == 0 ? kOneSlotView : kSideBySideView);
}

// "pair <a> <b>": the slots (numbered as their keys, 1 to 10) of the two-slot views and the
// flicker.
After command_pair(Run& run, const char*) {
  ViewerState& vs = run.vs;
  int32_t first = 0, second = 0;
  read_decimal(run.in, first);
  read_decimal(run.in, second);
  if (first < 1 || first > kSlotCount || second < 1 || second > kSlotCount)
    return refuse(run, stdout, "Command pair needs two slots from 1 to %d\n", kSlotCount);
  const int32_t before[2] = {vs.view.pair_slots[0], vs.view.pair_slots[1]};
  vs.view.pair_slots[0] = first - 1;
  vs.view.pair_slots[1] = second - 1;
  if (!sequence_is_open(vs.session)) return After::next_command;
  if (pair_slot_without_picture(vs) >= 0) {
    const After refused = refuse_pair_without_picture(run, "pair");
    vs.view.pair_slots[0] = before[0];
    vs.view.pair_slots[1] = before[1];
    return refused;
  }
  if (vs.view.two_slot_view != kOneSlotView) redraw(vs);
  return After::next_command;
}

// "flicker <ms>": the window alternates between the pair's slots every ms milliseconds (10 to
// 60000); "flicker 0" stops.
After command_flicker(Run& run, const char*) {
  ViewerState& vs = run.vs;
  int32_t period = -1;
  read_decimal(run.in, period);
  if (period != 0 && (period < 10 || period > 60000))
    return refuse(run, stdout, "Command flicker needs a period from 10 to 60000 ms, or 0 (off)\n");
  if (period == 0) {
    vs.view.flicker_ms = 0;
    return After::next_command;
  }
  if (!sequence_is_open(vs.session)) return refuse_without_sequence(run, "flicker");
  if (pair_slot_without_picture(vs) >= 0) return refuse_pair_without_picture(run, "flicker");
  if (vs.view.two_slot_view != kOneSlotView) set_two_slot_view(vs, kOneSlotView);
  vs.view.flicker_ms = period;
  flicker_step(vs);
  return After::next_command;
}

// "strict": from here on a batch run fails after a warning that the numbers may not be what
// they seem, as with --strict. The window has no status to fail with: it says so and goes on,
// so that a script run in both forms still runs there.
After command_strict(Run& run, const char*) {
  RunState& state = run.vs.run;
  if (!state.batch_mode) {
    std::printf("Command strict has effect in a batch run only\n");
    return After::next_command;
  }
  if (state.strict_from_warning < 0) state.strict_from_warning = state.doubtful_warnings;
  return After::next_command;
}

struct Keyword {
  const char* name;
  After (*execute)(Run& run, const char* word);
};

// Tested in this order. No keyword is a prefix of another, so at most one matches a word.
constexpr Keyword kKeywords[] = {
    {"key", command_key},
    {"reload", command_reload},
    {"go", command_go},
    {"play", command_play},
    {"grid", command_grid},
    {"reopen", command_reopen},
    {"open", command_open},
    {"caption", command_caption},
    {"cmp", command_cmp},
    {"mode", command_mode},
    {"zero", command_zero},
    {"metric", command_metric},
    {"filter", command_filter},
    {"params", command_params},
    {"fparams", command_fparams},
    {"view", command_view},
    {"new", command_new},
    {"zoom", command_zoom},
    {"rate", command_rate},
    {"interlace", command_interlace},
    {"shifts", command_shifts},
    {"extern", command_extern},
    {"?", command_shell},
    {"cfg", command_cfg},
    {"info", command_info},
    {"save", command_save},
    {"steps", command_steps},
    {"story", command_story},
    {"help", command_help},
    {"quit", command_quit},
    // Added after the original 30, so that every word they matched still finds the same
    // keyword first.
    {"gain", command_gain},
    {"snapshot", command_snapshot},
    {"matrix", command_matrix},
    {"readout", command_readout},
    {"log", command_log},
    {"plot", command_plot},
    {"fit", command_fit},
    {"shrink", command_shrink},
    // The views of two slots and the flicker.
    {"split", command_split},
    {"beside", command_beside},
    {"pair", command_pair},
    {"flicker", command_flicker},
    {"strict", command_strict},
};
static_assert(std::size(kKeywords) == 43,
              "the original 30 keywords, the viewing aids, the metric log, the views and strict");

// A command whose memory cannot be had ends with a message instead of the program: what it had
// done so far stays, the run ends.
After execute_guarded(Run& run, const Keyword& keyword, const char* word) {
  try {
    return keyword.execute(run, word);
  } catch (const std::bad_alloc&) {
    return refuse(run, stderr, "Command %s stopped: out of memory\n", keyword.name);
  }
}

const Keyword* find_keyword(const char* word) {
  for (const Keyword& keyword : kKeywords)
    if (keyword_matches(word, keyword.name)) return &keyword;
  return nullptr;
}

// The message of a batch run for an argument that is missing or does not fit its format, with
// the text that stood there when the stream can go back to it.
void report_unscanned(Run& run, const char* keyword) {
  char text[64] = "";
  if (unscanned.position >= 0 && fseeko(run.in, off_t(unscanned.position), SEEK_SET) == 0)
    read_word(run.in, text, sizeof text);
  if (text[0] != '\0')
    refuse(run, stderr, "Command %s: argument \"%s\" does not scan\n", keyword, text);
  else
    refuse(run, stderr, "Command %s: an argument is missing\n", keyword);
}

// After a command: blanks, an optional "!" that reloads the frame, blanks, and then ";" to go
// on. Any other character ends the run and is consumed.
bool run_goes_on(Run& run, const char* keyword) {
  int c = next_non_space(run.in);
  if (c == '!') {
    if (!sequence_is_open(run.vs.session)) {
      refuse_without_sequence(run, "!");
      return false;
    }
    reload_frame(run.vs);
    c = next_non_space(run.in);
  }
  if (c == ';') return true;
  // Text after a command that ends the run is never run; a batch run says so instead of
  // passing over it.
  if (run.vs.run.batch_mode && c != '\n' && c != '\r' && c != EOF) {
    char rest[64] = "";
    std::ungetc(c, run.in);
    read_word(run.in, rest, sizeof rest);
    refuse(run, stderr, "Command %s: \"%s\" after it is not run: commands are joined by \";\"\n",
           keyword, rest);
  }
  return false;
}

// In a batch run, the commands of a script left after its run ended (its lines not joined by
// ";") are reported: blank lines and comments may follow, nothing else.
void report_commands_not_run(ViewerState& vs, std::FILE* in, const char* source) {
  char word[64];
  while (read_word(in, word, sizeof word) != Text::none) {
    if (word[0] == '\'') {
      skip_line(in);
      continue;
    }
    ++vs.run.command_failures;
    std::fprintf(stderr,
                 "%s: \"%s\" and what follows is not run: the lines before it are not joined "
                 "by \";\"\n",
                 source, word);
    return;
  }
}

RunEnd execute_run(ViewerState& vs, std::FILE* in, int depth, int* scripts_started) {
  Run run{vs, in, depth, scripts_started};
  vs.run.running_scripts.push_back(in);
  struct StreamDone {
    ViewerState& vs;
    ~StreamDone() { vs.run.running_scripts.pop_back(); }
  } stream_done{vs};
  char word[kWordSize];
  // A command word longer than its buffer is cut: only its beginning can match a keyword.
  while (read_word(in, word, sizeof word) != Text::none) {
    if (word[0] == '\'') {  // a comment, to the end of its line; the run goes on after it
      skip_line(in);
      continue;
    }
    const Keyword* keyword = find_keyword(word);
    if (keyword == nullptr) {
      refuse(run, stdout, "Command %s is not existing\n", word);
      break;
    }
    unscanned = UnscannedArgument{};
    const After after = execute_guarded(run, *keyword, word);
    if (vs.run.batch_mode && unscanned.noted) {
      report_unscanned(run, keyword->name);
      break;
    }
    if (after == After::end_run || !run_goes_on(run, keyword->name)) break;
    end_if_signalled(vs);  // a script of many commands ends between two of them
  }
  return std::feof(in) || std::ferror(in) ? RunEnd::end_of_input : RunEnd::finished;
}

const char* const kUsageLine = "Usage: kelo filename [<widht>x<heigh> [format]]";

const char* const kKeyHelp[] = {
    "Keys:",
    "space - play",
    "ctrl-space - play up to new diff",
    "right - next frame",
    "left,bs - frame back",
    "home - reset to begin",
    "r - reload & update the frame",
    "insert - shift on right one frame",
    "delete - shift on leftt one frame",
    "up - zoom in",
    "down - zoom out",
    "f - fullscreen",
    "tab,ctrl-tab - another caption type",
    "g - grid on\\off",
    "y,u,v - view color plane",
    "a - view all planes",
    "number - view compare",
    "= - another compare mode",
    "z - zero differance & average",
    "s - save current frame on this plane",
    "x - execute cfg",
    "e,ctr-e,shift-e - execute external program and cfg script",
    "F10 - call menu",
    "q - quit",
    "c,esc - command mode -> switch to console",
    "",
};

const char* const kCommandHelp[] = {
    "Commands: (; - next command, ' - comment, ! - reload)",
    "grid <size x>x<size y> [<type>]",
    "cfg <config file>",
    "reopen [<size x>x<size y> [<format>]]",
    "open <file name> <size x>x<size y> [<format [-]420,422;400,411,444>]",
    "interlace <input frame/top/bottom> <output frame/top/bottom>",
    "caption <type>",
    "go <number of frame>",
    "play [<up to diff> [<last frame>]]",
    "steps <number> [<message>]",
    "zoom <scale>",
    "view <plane> [<bitmask surfaces>]",
    "rate <framerate>",
    "cmp <compare file name>",
    "mode <mode of comparision>",
    "metric <type> [<print 0/1/2> [<visible balance>[<window x0> [<y0> [<x1 [<y1>]]]]]]",
    "shifts <window> [<shift>...]",
    "info <file>",
    "zero",
    "filter <type>",
    "params [<integer>...]",
    "fparams [<float>...]",
    "new <plane>",
    "save <num plane> [<name of file>]",
    "extern[_ctrl][_shift] <config file> <program args>",
    "? <execute program args>",
    "help - this help",
    "quit - exit",
};

}  // namespace

Text read_word(std::FILE* in, char* buffer, size_t size) {
  int c;
  do c = std::fgetc(in);
  while (is_space(c));
  if (c == EOF) return Text::none;
  size_t length = 0;
  bool cut = false;
  for (; c != EOF && !is_space(c); c = std::fgetc(in)) {
    if (length + 1 < size)
      buffer[length++] = char(c);
    else
      cut = true;
  }
  if (c != EOF) std::ungetc(c, in);
  buffer[length] = '\0';
  return cut ? Text::too_long : Text::read;
}

void skip_line(std::FILE* in) {
  int c;
  do c = std::fgetc(in);
  while (c != '\n' && c != EOF);
}

bool attach_compare_sequence(ViewerState& vs, const CompareFormatGiven& given) {
  end_metric_log_before_another_sequence(vs);
  release_slot(vs.session, kCompareSlot);
  release_slot(vs.session, kDifferenceSlot);  // also closes the save output
  if (!open_compare_file(vs, given)) {
    vs.view.shown_slot = kMainSlot;
    return false;
  }
  // The comparison writes slot 2 whenever slot 1 has buffers: both or neither.
  if (alloc_slot(vs.session, kCompareSlot) != 0 || alloc_slot(vs.session, kDifferenceSlot) != 0) {
    release_slot(vs.session, kCompareSlot);
    release_slot(vs.session, kDifferenceSlot);
    vs.view.shown_slot = kMainSlot;
    return false;
  }
  return true;
}

void run_script_file(ViewerState& vs, const char* path) {
  if (path[0] == '\0') return;
  std::string refusal;
  std::FILE* script = open_text_input(path, kScriptMaxBytes, kScriptMaxBytes, refusal);
  if (!refusal.empty()) {
    std::fprintf(stderr, "Config file %s not run: %s\n", path, refusal.c_str());
    if (vs.run.batch_mode) ++vs.run.command_failures;
  }
  if (script == nullptr) return;
  const int32_t failures = vs.run.command_failures;
  run_script(vs, script);
  if (vs.run.batch_mode && vs.run.command_failures == failures && vs.run.quit_flag == 0)
    report_commands_not_run(vs, script, path);
  std::fclose(script);
}

void run_command_text(ViewerState& vs, const std::string& commands) {
  if (commands.empty()) return;
  std::string text = commands;  // fmemopen reads a buffer it may not change
  std::FILE* stream = fmemopen(text.data(), text.size(), "r");
  if (stream == nullptr) return;
  const int32_t failures = vs.run.command_failures;
  run_script(vs, stream);
  if (vs.run.batch_mode && vs.run.command_failures == failures && vs.run.quit_flag == 0)
    report_commands_not_run(vs, stream, "--exec");
  std::fclose(stream);
}

int run_shell_line(const char* line) {
  std::fflush(nullptr);  // also the save output: a program may read what was saved so far
  return shell_runner(line);
}

RunEnd run_script(ViewerState& vs, std::FILE* stream) {
  int scripts_started = 0;
  return execute_run(vs, stream, 0, &scripts_started);
}

RunEnd console_run(ViewerState& vs) {
  std::printf("kelo>");
  std::fflush(stdout);
  return run_script(vs, stdin);
}

bool keyword_matches(const char* word, const char* keyword) {
  return std::strncmp(word, keyword, std::strlen(keyword)) == 0;
}

bool has_argument(std::FILE* stream) {
  int c;
  while ((c = std::fgetc(stream)) == ' ') {
  }
  if (c != EOF) std::ungetc(c, stream);
  return !(c == '\n' || c == ';' || c == '!' || c == EOF);
}

void print_help() {
  std::printf("%s\n", kUsageLine);
  for (const char* line : kKeyHelp) std::printf("%s\n", line);
  for (const char* line : kCommandHelp) std::printf("%s\n", line);
}

void zero_statistics(ViewerState& vs) {
  for (int p = 0; p < kPlaneCount; ++p) {
    vs.comparison.first_diff_frame[p] = 0;
    vs.comparison.metric_sum[p] = 0.0;
  }
  vs.comparison.metric_count = 0;
  vs.comparison.provisional_frame = 0;  // its values have gone with the sums
  vs.comparison.vmaf_summed_frame = 0;
}

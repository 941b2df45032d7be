/*
 * Turns the command line into a StartOptions, and prints the same options as help and man text.
 * Parsing and both texts read one constant table, kOptions, so a row added there is known to all
 * of them. parse_start_options walks the leading options; parse_long and parse_short find an
 * option's row, and whether the row names a value sends it to apply_value or apply_flag. Rules
 * that involve two options are checked only after the whole line is read, since options come in
 * any order. The first failure stops the parse with a message in `error`, and `options` then keeps
 * whatever was stored before it.
 */
#include "control/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analysis/metric_log.h"
#include "analysis/vmaf_metric.h"
#include "control/report_names.h"
#include "model/pixel_formats.h"
#include "model/worker_pool.h"

#ifndef KELO_VERSION
// Must be a string literal or something else that can be added to a std::string, as version_text
// does.
#define KELO_VERSION "unknown"
#endif

namespace {

// The metrics of a log when --metrics is not given.
constexpr const char kDefaultMetrics[] = "psnr,ssim";

// Ties a row of kOptions to the code that stores it. A new option needs a row there and a case in
// apply_value or apply_flag: the default branches of both accept an id they have no case for and
// store nothing.
enum class OptionId {
  help,
  version,
  exec,
  compare,
  metrics,
  log,
  plot,
  batch,
  no_script,
  threads,
  strict,
  log_format,
  pairs,
  compare_size,
  compare_format,
  vmaf_model
};

// value_name decides how an option is parsed: null makes it a flag, which refuses "=value", and
// anything else makes it take a value. A null help text means that metrics_help() supplies it at
// run time, because the table is constexpr and the metric names are not known to it.
struct OptionSpec {
  OptionId id;
  char short_name;         // '\0' when the option has no short form
  const char* long_name;   // without the leading "--"
  const char* value_name;  // nullptr for an option without a value
  const char* help;
};

// One row per option: the parser and the help text both read this table.
constexpr OptionSpec kOptions[] = {
    {OptionId::help, 'h', "help", nullptr, "print this help and exit"},
    {OptionId::version, '\0', "version", nullptr, "print the version and exit"},
    {OptionId::exec, 'e', "exec", "COMMANDS",
     "run COMMANDS (one run of the command language) after the start-up script; repeatable"},
    {OptionId::compare, '\0', "compare", "FILE",
     "compare with FILE, a sequence of the same geometry"},
    {OptionId::metrics, '\0', "metrics", "LIST",
     nullptr},  // metrics_help(): the names are the registry's
    {OptionId::log, '\0', "log", "FILE",
     "write the per-frame metrics to FILE: CSV (.csv) or JSON (.json); - for the standard "
     "output (kelo's other lines then go to standard error)"},
    {OptionId::plot, '\0', "plot", "FILE",
     "write an SVG plot of the metrics over frames to FILE (.svg)"},
    {OptionId::batch, '\0', "batch", nullptr,
     "no window, no prompt: measure every frame, write the log and plot, print a summary, exit"},
    {OptionId::no_script, '\0', "no-script", nullptr, "do not run the default start-up script"},
    {OptionId::threads, '\0', "threads", "N",
     "worker threads for the metrics (default: KELO_THREADS, else every core)"},
    {OptionId::strict, '\0', "strict", nullptr,
     "with --batch: fail (status 2) after any warning that the numbers may not be what they "
     "seem (a file changed while open or not a whole number of pictures, sequences of two "
     "lengths, a damaged Y4M frame line, no size given or in the name, a size the name "
     "contradicts)"},
    {OptionId::log_format, '\0', "log-format", "FORMAT",
     "the format of --log: csv, json, vmaf-json or vmaf-csv (libvmaf's field names and "
     "frame numbers); by default the name's suffix says, csv for -"},
    {OptionId::pairs, '\0', "pairs", "LIST",
     "with --batch: measure every pair of LIST, one \"ref,dist[,size[,format]]\" a line (CSV), "
     "several at once within --threads; one log with a pair column, one summary table"},
    {OptionId::compare_size, '\0', "compare-size", "WxH",
     "the size of the --compare file's pictures, when it is raw (a Y4M or compressed file "
     "tells its own)"},
    {OptionId::compare_format, '\0', "compare-format", "FORMAT",
     "the format of the --compare file's pictures, when it is raw: a format code or name "
     "(nv12, yuyv422, p010le, ...); they are compared as the planar pictures they hold"},
    {OptionId::vmaf_model, '\0', "vmaf-model", "MODEL",
     "the model of the vmaf metric: vmaf_v0.6.1 (the default), vmaf_v0.6.1neg, "
     "vmaf_4k_v0.6.1, or a model file (a path with a / or ending in .json)"},
};

// The names of --log-format.
constexpr struct {
  const char* name;
  LogFormat format;
} kLogFormats[] = {{"csv", LogFormat::csv},
                   {"json", LogFormat::json},
                   {"vmaf-json", LogFormat::vmaf_json},
                   {"vmaf-csv", LogFormat::vmaf_csv}};

// "Known format names: ..." as the format table lists them.
std::string pixel_format_names_text() {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  if (stream == nullptr) return "";
  print_pixel_format_names(stream);
  // Closing comes before reading: open_memstream brings buffer and size up to date only on a flush
  // or close. The buffer then belongs to this function, which frees it after copying.
  std::fclose(stream);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// Appends words to text that stands at column `at` of its last line, from column `column` on,
// wrapped to fit a terminal of 80 columns, and ends the line.
void append_wrapped(std::string& text, size_t at, size_t column, const std::string& words) {
  constexpr size_t kWidth = 79;
  for (size_t start = 0; start < words.size();) {
    size_t end = words.find(' ', start);
    if (end == std::string::npos) end = words.size();
    const std::string word = words.substr(start, end - start);
    // The 1 is the blank before the word: at column 74 a word of 4 letters ends at 79 and stays,
    // one of 5 moves to the next line. Without `at > column` a word too long for any line would
    // first leave an empty line behind; so it simply runs over.
    if (at > column && at + 1 + word.size() > kWidth) {
      text += "\n";
      at = 0;
    }
    // Pads up to the text column, after a short name or after a wrap. "  -h, --help" is 12
    // characters, so with column 25 it gets 13 blanks. "      --compare-format FORMAT" is 29 and
    // already past the column, so its help follows after one blank on the same line.
    if (at < column) {
      text.append(column - at, ' ');
      at = column;
    } else if (at > column || start == 0) {  // also after a name that ends at the column
      text += ' ';
      ++at;
    }
    text += word;
    at += word.size();
    // After the last word `end` is words.size(), so this steps past it and ends the loop.
    start = end + 1;
  }
  text += "\n";
}

// --compare-size and --compare-format: the compare file's own size and format.
bool apply_compare_geometry(CompareFormatGiven& given, OptionId id, const std::string& value,
                            const std::string& option, std::string& error) {
  if (id == OptionId::compare_size) {
    int32_t width = 0, height = 0;
    // The last of the three tests refuses a value with any character besides digits and x, such as
    // the p in "64x32p", whatever the scan makes of the rest.
    if (!scan_size_text(value.c_str(), width, height, SizeLetter::either_x) ||
        !picture_sides_are_valid(uint32_t(width), uint32_t(height)) ||
        value.find_first_not_of("0123456789xX") != std::string::npos) {
      error = option + " needs <width>x<height>, each side 1 to " +
              std::to_string(kMaxPictureSide) + ": '" + value + "'";
      return false;
    }
    // Stored only after all the tests, so a refused size leaves `given` as it was. has_size is
    // also what parse_start_options looks at to demand --compare.
    given.has_size = true;
    given.width = uint32_t(width);
    given.height = uint32_t(height);
    return true;
  }
  if (!parse_format_argument(value.c_str(), given.format_code, given.layout, given.sample_bits)) {
    // This message has more than one line: the known format names follow the refused value.
    error = option + " needs a format code or name: '" + value + "'\n" + pixel_format_names_text();
    // Callers get the message without a final line end. This also covers an empty name list, where
    // the line break after the value would be left over.
    if (error.back() == '\n') error.pop_back();
    return false;
  }
  given.has_format = true;
  return true;
}

// Stores the value of an option; false with a message when it does not fit.
// The values that are parsed into more than a string, one function each.
bool apply_metric_list(StartOptions& options, const std::string& value, const std::string& option,
                       std::string& error) {
  std::string bad_name;
  if (parse_metric_list(value, options.metrics, bad_name)) return true;
  error = "unknown metric '" + bad_name + "' in " + option +
          " (known: " + metric_names_joined(", ") + ")";
  return false;
}

// The comparison is exact, so "CSV" in capitals is refused. The message spells out the names by
// hand, as does the help row of log-format: a new entry in kLogFormats needs both changed.
bool apply_log_format(StartOptions& options, const std::string& value, const std::string& option,
                      std::string& error) {
  for (const auto& known : kLogFormats)
    if (value == known.name) {
      options.log_format = known.format;
      return true;
    }
  error = option + " needs csv, json, vmaf-json or vmaf-csv: '" + value + "'";
  return false;
}

// The model is read while the options are parsed, so one that cannot be read ends the parse here.
// The name is stored only after a successful read.
bool apply_vmaf_model(StartOptions& options, const std::string& value, const std::string& option,
                      std::string& error) {
  if (!read_vmaf_model(value, options.vmaf_model, error)) {
    error = option + ": " + error;
    return false;
  }
  options.vmaf_model_name = value;
  return true;
}

// Called for options with a value only. A repeated --exec adds another command, in the order
// given, while a repeated --compare, --log, --plot or --pairs replaces the earlier name, so the
// last one counts.
bool apply_value(StartOptions& options, const OptionSpec& spec, const std::string& value,
                 std::string& error) {
  const std::string option = std::string("--") + spec.long_name;
  // An empty name or command text would silently mean none ("--compare=" no comparison).
  if (value.empty() && (spec.id == OptionId::compare || spec.id == OptionId::exec)) {
    error = option + " needs " + (spec.id == OptionId::exec ? "commands" : "a file name") +
            ": the value is empty";
    return false;
  }
  switch (spec.id) {
    case OptionId::exec:
      options.exec.push_back(value);
      return true;
    case OptionId::compare:
      options.compare = value;
      return true;
    case OptionId::metrics:
      return apply_metric_list(options, value, option, error);
    case OptionId::log:
      // Any name goes with --log-format; the suffix is checked once every option is read.
      if (value.empty()) {
        error = option + " needs a file name ending in .csv or .json: ''";
        return false;
      }
      options.log = value;
      return true;
    case OptionId::log_format:
      return apply_log_format(options, value, option, error);
    case OptionId::plot:
      // The suffix can be judged at once, unlike that of --log, because no other option changes
      // the format of the plot.
      if (report_kind_of_name(value) != ReportKind::svg_plot) {
        error = option + " needs a file name ending in .svg: '" + value + "'";
        return false;
      }
      options.plot = value;
      return true;
    case OptionId::pairs:
      if (value.empty()) {
        error = option + " needs a file name: the value is empty";
        return false;
      }
      options.pairs = value;
      return true;
    case OptionId::compare_size:
    case OptionId::compare_format:
      // Both options fill the same CompareFormatGiven, each with its own has_ flag, so either may
      // be given without the other and in any order.
      return apply_compare_geometry(options.compare_format, spec.id, value, option, error);
    case OptionId::vmaf_model:
      return apply_vmaf_model(options, value, option, error);
    case OptionId::threads:
      if (!parse_thread_count(value.c_str(), options.threads)) {
        error = option + " needs a whole number from 1 to " + std::to_string(kMostThreadsAccepted) +
                ": '" + value + "'";
        return false;
      }
      return true;
    // Left for the flags, which the parsers send to apply_flag instead.
    default:
      return true;
  }
}

// Cannot fail and only ever sets a field to true, so a repeated flag changes nothing.
void apply_flag(StartOptions& options, OptionId id) {
  switch (id) {
    case OptionId::help:
      options.help = true;
      break;
    case OptionId::version:
      options.version = true;
      break;
    case OptionId::batch:
      options.batch = true;
      break;
    case OptionId::no_script:
      options.no_script = true;
      break;
    case OptionId::strict:
      options.strict = true;
      break;
    default:
      break;
  }
}

// Matches whole names only: "--comp" is unknown, not short for "--compare". The pointer leads into
// the constant table and stays valid for the whole run.
const OptionSpec* find_long(const std::string& name) {
  for (const OptionSpec& spec : kOptions)
    if (name == spec.long_name) return &spec;
  return nullptr;
}

// Rows without a short form hold '\0', which is skipped so that it can never count as a match.
const OptionSpec* find_short(char name) {
  for (const OptionSpec& spec : kOptions)
    if (spec.short_name != '\0' && spec.short_name == name) return &spec;
  return nullptr;
}

// "--name", "--name=value" or "--name value" (the value then is the next argument).
bool parse_long(int argc, char** argv, int& i, StartOptions& options, std::string& error) {
  // The caller has seen the leading "--", so the name starts at index 2 and the first '=' is at
  // index 2 or later. For "--log=a.csv" it is at 5, which gives a name of 3 characters, "log".
  // "--=x" gives an empty name, which no row has.
  const std::string arg = argv[i];
  const size_t equals = arg.find('=');
  const std::string name =
      arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
  const OptionSpec* spec = find_long(name);
  if (spec == nullptr) {
    error = "unknown option '--" + name + "'";
    return false;
  }
  if (spec->value_name == nullptr) {
    if (equals != std::string::npos) {
      error = "option '--" + name + "' takes no value";
      return false;
    }
    apply_flag(options, spec->id);
    return true;
  }
  std::string value;
  if (equals != std::string::npos) {
    // Split at the first '=' only, so a value may hold more of them: "--exec=a=b" gives "a=b".
    value = arg.substr(equals + 1);
  } else if (i + 1 < argc) {
    // Takes the next argument as it stands, even one that starts with "-", which is how "--log -"
    // names the standard output. `i` is left on the last argument used, and the callers' loops
    // step past it.
    value = argv[++i];
  } else {
    error = "option '--" + name + "' needs a value (" + spec->value_name + ")";
    return false;
  }
  return apply_value(options, *spec, value, error);
}

// "-h", "-e value", "-evalue", and flags joined ("-he value").
bool parse_short(int argc, char** argv, int& i, StartOptions& options, std::string& error) {
  const char* arg = argv[i];
  // Goes through the letters of one argument. Flags continue the loop; the first option with a
  // value ends it, since the rest of the argument or the next argument is that value. In "-he
  // quit" h sets help, then e finds nothing behind it and takes "quit".
  for (size_t k = 1; arg[k] != '\0'; ++k) {
    const OptionSpec* spec = find_short(arg[k]);
    if (spec == nullptr) {
      error = std::string("unknown option '-") + arg[k] + "'";
      return false;
    }
    if (spec->value_name == nullptr) {
      apply_flag(options, spec->id);
      continue;
    }
    std::string value;
    if (arg[k + 1] != '\0') {
      // The rest is taken whole, with no '=' dropped: "-e=x" gives the value "=x".
      value = arg + k + 1;
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      error = std::string("option '-") + arg[k] + "' needs a value (" + spec->value_name + ")";
      return false;
    }
    return apply_value(options, *spec, value, error);
  }
  return true;
}

}  // namespace

namespace {

// The long options after the positional arguments ("kelo --batch a.yuv 64x32 --log out.csv"):
// every argument that starts with "--" is one, until "--" alone; the others, also those that
// start with one "-" (the format codes -420, -411), are positional.
bool parse_after_positionals(int argc, char** argv, int i, StartOptions& options,
                             std::string& error) {
  // `i` begins at the first positional argument, and parse_long moves it further when a value is
  // an argument of its own, so that value is not taken for a positional. "a.yuv 64x32 --log
  // out.csv -420" leaves a.yuv, 64x32 and -420, in that order.
  for (; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--") == 0) {
      // The "--" itself is dropped, and everything behind it is positional, even if it looks like
      // an option.
      options.positional.insert(options.positional.end(), argv + i + 1, argv + argc);
      return true;
    }
    if (arg[0] == '-' && arg[1] == '-') {
      if (!parse_long(argc, argv, i, options, error)) return false;
    } else {
      options.positional.push_back(argv[i]);
    }
  }
  return true;
}

}  // namespace

bool parse_start_options(int argc, char** argv, StartOptions& options, std::string& error) {
  // The default metrics are kept apart from options.metrics and used at the end only if that is
  // still empty, so they never mix with a list the user gave.
  std::vector<const MetricExtractor*> default_metrics;
  std::string unused;
  parse_metric_list(kDefaultMetrics, default_metrics, unused);
  int i = 1;
  bool ended_by_dashes = false;
  while (i < argc) {
    const char* arg = argv[i];
    // "-" alone is a file name, as is anything that does not start with "-".
    if (arg[0] != '-' || arg[1] == '\0') break;
    if (std::strcmp(arg, "--") == 0) {
      ++i;
      ended_by_dashes = true;
      break;
    }
    // The second character picks the form. Both parsers leave `i` on the last argument they used,
    // hence the single step below.
    const bool ok = arg[1] == '-' ? parse_long(argc, argv, i, options, error)
                                  : parse_short(argc, argv, i, options, error);
    if (!ok) return false;
    ++i;
  }
  // Equals argc when no positional argument was given, which leaves options.positional empty.
  options.first_positional = i;
  // A command line that starts with the file name is positional all through, as it always was.
  options.options_first = i > (ended_by_dashes ? 2 : 1);
  // A leading "--" is not counted as an option. "-- a.yuv" stops at i = 2, which is not above 2,
  // so options_first is false; "--batch a.yuv" also stops at 2, but is compared with 1, so it is
  // true. "--batch -- a.yuv" has options_first true as well, yet the "--" has ended the options,
  // so the rest is copied unread.
  if (options.options_first && !ended_by_dashes) {
    if (!parse_after_positionals(argc, argv, i, options, error)) return false;
  } else {
    options.positional.assign(argv + i, argv + argc);
  }
  if (options.metrics.empty()) options.metrics = default_metrics;
  // Checked here and not in apply_compare_geometry, because --compare may come after the options
  // that depend on it.
  if (options.compare.empty() &&
      (options.compare_format.has_size || options.compare_format.has_format)) {
    error = "--compare-size and --compare-format need --compare";
    return false;
  }
  const ReportKind log_kind = report_kind_of_name(options.log);
  // The suffix matters only when it has to choose the format. With any --log-format, before or
  // after --log, every name passes, and the standard output needs no suffix.
  if (!options.log.empty() && options.log_format == LogFormat::by_name &&
      log_kind != ReportKind::csv_log && log_kind != ReportKind::json_log &&
      !names_standard_output(options.log)) {
    error = "--log needs a file name ending in .csv or .json: '" + options.log + "'";
    return false;
  }
  return true;
}

// With "--batch a.yuv 64X32" the capital X is allowed; with "a.yuv 64X32", or with only "--" in
// front, the scan is asked for a lower-case x.
SizeLetter size_letter(const StartOptions& options) {
  return options.options_first ? SizeLetter::either_x : SizeLetter::lower_x;
}

namespace {

// Built on each call from the registry's names, so a metric added there shows up in the help and
// man texts without a change here.
std::string metrics_help() {
  return "metrics of the log and summary, comma-separated from " + metric_names_joined(",") +
         " (default " + kDefaultMetrics + ")";
}

}  // namespace

std::string options_usage_text() {
  // The usage line stands again at the top of options_help_text; a change to the syntax has to be
  // made in both.
  return "Usage: kelo [options] [--] filename [<width>x<height> [format]]\n"
         "Try 'kelo --help' for more information.\n";
}

std::string options_help_text() {
  std::string text =
      "Usage: kelo [options] [--] filename [<width>x<height> [format]]\n"
      "Views and compares raw YUV sequences; --batch compares them without a window.\n"
      "\nOptions (before the file name; long ones also after the size and format once\n"
      "an option came first; '--' ends them):\n";
  for (const OptionSpec& spec : kOptions) {
    // The six blanks are as wide as "  -h, ", so the long names line up whether or not there is a
    // short one.
    std::string names = spec.short_name != '\0' ? std::string("  -") + spec.short_name + ", "
                                                : std::string("      ");
    names += std::string("--") + spec.long_name;
    if (spec.value_name != nullptr) names += std::string(" ") + spec.value_name;
    text += names;
    append_wrapped(text, names.size(), 25, spec.help != nullptr ? spec.help : metrics_help());
  }
  text +=
      "\nSize: <width>x<height> of the luma plane (default 176x144).\n"
      "Format: a code, 420 (default), 422, 411, 444 and 400 (grey), planar 8-bit (the\n"
      "negative codes -420, -422, -444 and -400 show them through another overlay,\n"
      "-411 is packed U Y V Y for each two pixels), or an ffmpeg pixel-format name.\n";
  // Trailing line ends come off because append_wrapped splits at blanks only and adds the final
  // line end itself.
  std::string names = pixel_format_names_text();
  while (!names.empty() && names.back() == '\n') names.pop_back();
  append_wrapped(text, 0, 2, names);
  text +=
      "\nExit status: 0 on success; 1 for a size or format that does not parse in an\n"
      "interactive run; 2 for an option that does not parse, and in a batch run for\n"
      "any failure (a file that does not open, a command refused or not understood,\n"
      "a failed save, a log or plot not written).\n"
      "With --strict a batch run also ends with status 2 after a warning that the\n"
      "numbers may not be what they seem.\n"
      "\nExample:\n"
      "  kelo --batch --compare b.yuv --metrics psnr,ssim --log out.csv \\\n"
      "       a.yuv 1920x1080 yuv420p\n";
  return text;
}

// Text for a roff paragraph: backslashes doubled, hyphens as minus signs (so that "--batch"
// can be searched and copied), a leading dot or quote kept from being read as a request.
std::string man_roff_text(const std::string& text) {
  // Each character is replaced once, in a single pass, so the backslashes put in here are not
  // escaped again. \e is roff's way to print its own escape character.
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  // \& is a roff character of no width: it takes the first place on the line, where a dot or quote
  // would start a request. Only the start of the text is tested, so this holds for text without
  // line breaks.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string options_man_text() {
  std::string text;
  for (const OptionSpec& spec : kOptions) {
    // The names line begins with a font escape, with or without a short name, so it cannot be read
    // as a request.
    std::string names = spec.short_name != '\0'
                            ? std::string("\\fB\\-") + spec.short_name + "\\fR, "
                            : std::string();
    names += "\\fB" + man_roff_text(std::string("--") + spec.long_name) + "\\fR";
    // The value name goes in unescaped; the names in the table hold no hyphen or backslash, and
    // new ones must not either.
    if (spec.value_name != nullptr) names += std::string(" \\fI") + spec.value_name + "\\fR";
    text += ".TP\n" + names + "\n" +
            man_roff_text(spec.help != nullptr ? spec.help : metrics_help()) + "\n";
  }
  return text;
}

std::string version_text() { return std::string("kelo ") + KELO_VERSION + "\n"; }

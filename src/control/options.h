// The command-line options, GNU style, before the positional arguments. Without options the
// command line means what it always meant: the first argument that does not start with "-" (or
// every argument after "--") begins the positional part, the file, the size and the format code.
// When options come first, long options may also follow the positional arguments ("--name",
// "--name=value", "--name value"), until "--"; an argument with one "-" there stays positional
// (the negative format codes).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "analysis/metric_log.h"
#include "model/geometry.h"
#include "present/opening.h"

struct MetricExtractor;  // analysis/metric_registry.h
class VmafModel;         // analysis/vmaf_model.h

struct StartOptions {
  bool help = false;                  // -h, --help
  bool version = false;               // --version
  bool batch = false;                 // --batch
  bool no_script = false;             // --no-script: the default start-up script is not run
  bool strict = false;                // --strict: a batch run fails after a doubtful warning
  std::vector<std::string> exec;      // -e, --exec: command lines run after the start-up script
  std::string compare;                // --compare FILE
  CompareFormatGiven compare_format;  // --compare-size WxH, --compare-format FORMAT
  std::string log;                    // --log FILE (.csv or .json, "-" the standard output)
  LogFormat log_format = LogFormat::by_name;    // --log-format
  std::string plot;                             // --plot FILE (.svg)
  std::vector<const MetricExtractor*> metrics;  // --metrics LIST, in order; psnr,ssim by default
  int threads = 0;                              // --threads N; 0 when not given
  int first_positional = 1;                     // index in argv of the first positional argument
  // The positional arguments (file, size, format), in order: those from first_positional on,
  // less the long options that followed them.
  std::vector<char*> positional;
  bool options_first = false;  // an option came before the file name ("--" is none)
  std::string pairs;           // --pairs LIST: a batch run of every pair of the list
  // --vmaf-model NAME or FILE, read as the options are; null for the default model. The name as
  // given goes on to the runs of --pairs.
  std::shared_ptr<const VmafModel> vmaf_model;
  std::string vmaf_model_name;
};

// How the size argument is scanned: the x in either case once the command line started with an
// option, a lower-case x on the positional command line as it always was.
SizeLetter size_letter(const StartOptions& options);

// Reads the options of argv into `options`. Returns false with a one-line message in `error`
// when an option is unknown, lacks its value or has a value that does not fit.
bool parse_start_options(int argc, char** argv, StartOptions& options, std::string& error);

// The text of --help: usage, options, format codes and exit statuses.
std::string options_help_text();

// "Usage: kelo [options] [--] filename [<width>x<height> [format]]" and a pointer to --help, for
// the message of an option that does not parse.
std::string options_usage_text();

// The options of the table --help prints, as the roff paragraphs of a man page (".TP", the
// names in bold, the value in italics, the help text).
std::string options_man_text();

// Text as a man page's roff reads it literally (backslashes, hyphens, a leading dot).
std::string man_roff_text(const std::string& text);

// "kelo <version>".
std::string version_text();

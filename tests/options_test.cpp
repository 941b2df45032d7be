// The command-line options: each option, "--", the errors, and the positional forms unchanged.
#include "control/options.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/metric_registry.h"

namespace {

struct Parsed {
  bool ok;
  StartOptions options;
  std::string error;
  // The arguments, where options.positional points: on the heap, so that they stay put.
  std::shared_ptr<std::vector<std::string>> args;
};

Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "kelo");
  Parsed parsed;
  parsed.args = std::make_shared<std::vector<std::string>>(std::move(args));
  std::vector<char*> argv;
  for (std::string& arg : *parsed.args) argv.push_back(arg.data());
  parsed.ok = parse_start_options(int(argv.size()), argv.data(), parsed.options, parsed.error);
  return parsed;
}

const std::vector<int> kPsnrSsim = {1, 6};

// The metrics chosen, by their codes of the metric command.
std::vector<int> codes(const std::vector<const MetricExtractor*>& metrics) {
  std::vector<int> list;
  for (const MetricExtractor* metric : metrics) list.push_back(code_of(*metric));
  return list;
}

TEST(Options, WithoutOptionsTheCommandLineIsPositionalAsAlways) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"a.yuv"},
                                               {"a.yuv", "352x288", "-420"},
                                               {"-", "352x288"},
                                               {"a.yuv", "--batch", "--help"}}) {
    const Parsed p = parse(args);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.first_positional, 1);
    EXPECT_FALSE(p.options.batch || p.options.help || p.options.version || p.options.no_script);
    EXPECT_TRUE(p.options.exec.empty() && p.options.compare.empty() && p.options.log.empty());
    EXPECT_EQ(codes(p.options.metrics), kPsnrSsim);
    EXPECT_EQ(p.options.threads, 0);
  }
}

TEST(Options, EachOptionInItsForms) {
  const Parsed p = parse({"--batch", "--no-script", "--compare", "b.yuv", "--metrics=mse,psnr,mse",
                          "--log", "out.CSV", "--plot=p.svg", "--threads", "3", "-e", "zoom 2",
                          "-ereload", "--exec=go 1", "--exec", "quit", "a.yuv", "64x32"});
  ASSERT_TRUE(p.ok) << p.error;
  const StartOptions& o = p.options;
  EXPECT_TRUE(o.batch && o.no_script);
  EXPECT_EQ(o.compare, "b.yuv");
  EXPECT_EQ(codes(o.metrics), (std::vector<int>{2, 1}));
  EXPECT_EQ(o.log, "out.CSV");
  EXPECT_EQ(o.plot, "p.svg");
  EXPECT_EQ(o.threads, 3);
  EXPECT_EQ(o.exec, (std::vector<std::string>{"zoom 2", "reload", "go 1", "quit"}));
  EXPECT_EQ(o.first_positional, 17);

  EXPECT_TRUE(parse({"-h"}).options.help);
  EXPECT_TRUE(parse({"--help", "a.yuv"}).options.help);
  EXPECT_TRUE(parse({"--version"}).options.version);
  EXPECT_EQ(parse({"--log", "x.json"}).options.log, "x.json");
  EXPECT_EQ(codes(parse({"--metrics", "idm1,idm0,idm,ssim"}).options.metrics),
            (std::vector<int>{5, 4, 3, 6}));
}

TEST(Options, DoubleDashEndsTheOptions) {
  const Parsed p = parse({"--batch", "--", "-odd.yuv", "64x32"});
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.options.batch);
  EXPECT_EQ(p.options.first_positional, 3);  // "-odd.yuv"
  EXPECT_EQ(parse({"--"}).options.first_positional, 2);
}

std::vector<std::string> positional_of(const StartOptions& options) {
  return {options.positional.begin(), options.positional.end()};
}

// Once an option came first, long options may follow the file, size and format; "--" ends
// them, and a word with one "-" (a negative format code, a short option) stays positional.
TEST(Options, LongOptionsAfterThePositionalArguments) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> positional;
    const char* compare;
    const char* log;
  };
  for (const Case& c : {
           Case{{"--batch", "a.yuv", "64x32", "--compare", "b.yuv"},
                {"a.yuv", "64x32"},
                "b.yuv",
                ""},
           Case{{"-e", "zoom 2", "a.yuv", "--log=x.csv", "64x32", "-420"},
                {"a.yuv", "64x32", "-420"},
                "",
                "x.csv"},
           Case{{"--batch", "a.yuv", "64x32", "-411", "-e", "zoom 2"},
                {"a.yuv", "64x32", "-411", "-e", "zoom 2"},
                "",
                ""},
           Case{{"--batch", "a.yuv", "--", "--log", "x.csv"}, {"a.yuv", "--log", "x.csv"}, "", ""},
           // "--" before the file ends every option: the rest is positional.
           Case{{"--batch", "--", "a.yuv", "--compare", "b.yuv"},
                {"a.yuv", "--compare", "b.yuv"},
                "",
                ""},
           // Without an option first the line is positional through and through.
           Case{{"a.yuv", "--compare", "b.yuv"}, {"a.yuv", "--compare", "b.yuv"}, "", ""},
           Case{{"--", "a.yuv", "--compare"}, {"a.yuv", "--compare"}, "", ""},
       }) {
    const Parsed p = parse(c.args);
    ASSERT_TRUE(p.ok) << c.args[0] << ": " << p.error;
    EXPECT_EQ(positional_of(p.options), c.positional) << c.args[0];
    EXPECT_EQ(p.options.compare, c.compare);
    EXPECT_EQ(p.options.log, c.log);
  }
  const Parsed bad = parse({"--batch", "a.yuv", "64x32", "--bogus"});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, "unknown option '--bogus'");
  EXPECT_EQ(parse({"--batch", "a.yuv", "--plot"}).error, "option '--plot' needs a value (FILE)");
}

// The x of the size in either case once an option came first; the positional line as always.
TEST(Options, TheSizeLetterFollowsTheFormOfTheCommandLine) {
  EXPECT_EQ(size_letter(parse({"a.yuv", "64X32"}).options), SizeLetter::lower_x);
  EXPECT_EQ(size_letter(parse({"--", "a.yuv", "64X32"}).options), SizeLetter::lower_x);
  EXPECT_EQ(size_letter(parse({"--batch", "a.yuv", "64X32"}).options), SizeLetter::either_x);
  EXPECT_EQ(size_letter(parse({"--batch", "--", "a.yuv"}).options), SizeLetter::either_x);
  int32_t w = 0, h = 0;
  EXPECT_TRUE(scan_size_text("1920X1080", w, h, SizeLetter::either_x));
  EXPECT_EQ(w * 10000 + h, 1920 * 10000 + 1080);
  EXPECT_FALSE(scan_size_text("1920X1080", w, h, SizeLetter::lower_x));
  EXPECT_FALSE(scan_size_text("1920Y1080", w, h, SizeLetter::either_x));
  // Metric names in any case.
  EXPECT_EQ(codes(parse({"--metrics", "PSNR,Ssim"}).options.metrics), kPsnrSsim);
}

TEST(Options, ErrorsNameTheOption) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  for (const Case& c : {
           Case{{"--bogus"}, "unknown option '--bogus'"},
           Case{{"-x", "a.yuv"}, "unknown option '-x'"},
           Case{{"-420", "a.yuv"}, "unknown option '-4'"},
           Case{{"--batch=1"}, "option '--batch' takes no value"},
           Case{{"--compare"}, "option '--compare' needs a value (FILE)"},
           Case{{"-e"}, "option '-e' needs a value (COMMANDS)"},
           Case{
               {"--metrics", "psnr,vqm"},
               "unknown metric 'vqm' in --metrics (known: psnr, mse, idm, idm0, idm1, ssim, vmaf)"},
           Case{{"--metrics", ""},
                "unknown metric '' in --metrics (known: psnr, mse, idm, idm0, idm1, ssim, vmaf)"},
           Case{{"--log", "out.txt"}, "--log needs a file name ending in .csv or .json: 'out.txt'"},
           Case{{"--plot", "p.png"}, "--plot needs a file name ending in .svg: 'p.png'"},
           Case{{"--threads", "0"}, "--threads needs a whole number from 1 to 1024: '0'"},
           Case{{"--threads", "2x"}, "--threads needs a whole number from 1 to 1024: '2x'"},
           Case{{"--threads=99999999999"},
                "--threads needs a whole number from 1 to 1024: '99999999999'"},
           // Only plain decimal digits: strtol took blanks, signs and the numbers after them.
           Case{{"--threads", " 5"}, "--threads needs a whole number from 1 to 1024: ' 5'"},
           Case{{"--threads", "+5"}, "--threads needs a whole number from 1 to 1024: '+5'"},
           Case{{"--threads", "1025"}, "--threads needs a whole number from 1 to 1024: '1025'"},
           // An empty name meant no comparison, an empty text no commands, without a word.
           Case{{"--compare", ""}, "--compare needs a file name: the value is empty"},
           Case{{"--compare="}, "--compare needs a file name: the value is empty"},
           Case{{"-e", ""}, "--exec needs commands: the value is empty"},
           Case{{"--exec="}, "--exec needs commands: the value is empty"},
           Case{{"--log="}, "--log needs a file name ending in .csv or .json: ''"},
           Case{{"--plot", ""}, "--plot needs a file name ending in .svg: ''"},
       }) {
    const Parsed p = parse(c.args);
    EXPECT_FALSE(p.ok) << c.args[0];
    EXPECT_EQ(p.error, c.error);
  }
}

TEST(Options, TheHelpListsEveryOption) {
  const std::string help = options_help_text();
  for (const char* name :
       {"-h, --help", "--version", "-e, --exec COMMANDS", "--compare FILE", "--metrics LIST",
        "--log FILE", "--plot FILE", "--batch", "--no-script", "--threads N", "--strict",
        // A name as wide as the names' column still stands apart from its help.
        "--log-format FORMAT the format", "--vmaf-model MODEL the model",
        "Format:", "Known format names: yuv420p", "Exit status:"})
    EXPECT_NE(help.find(name), std::string::npos) << name;
  // A name and value that end at the help's column stand apart from it ("FORMATthe" did).
  for (const char* option :
       {"--log-format FORMAT the", "--compare-size WxH the", "--compare-format FORMAT the"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  // Every line fits a terminal of 80 columns, the growing list of format names too.
  for (size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
}

}  // namespace

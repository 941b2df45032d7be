// cmake --install of the build these tests belong to, into a folder of its own: the binary and
// the man page, which holds every option of --help and every command of the README's table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>

#include "control/options.h"
#include "test_support.h"

namespace {

std::string build_folder() {
  const std::string binary = KELO_BINARY;
  return binary.substr(0, binary.rfind('/'));
}

// The text as the man page writes it: hyphens as "\-".
std::string as_roff(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

TEST(Install, TheBinaryAndAManPageOfEveryOptionAndCommandGoUnderThePrefix) {
  test::TempDir dir;
  const std::string command = "cmake --install " + test::shell_quote(build_folder()) +
                              " --prefix " + test::shell_quote(dir.path()) + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string installed = dir.file("bin/kelo");
  // The probe helper goes beside it, where kelo looks for it.
  EXPECT_EQ(access(dir.file("bin/kelo-probe").c_str(), X_OK), 0);
  const test::CommandResult r = test::run_kelo({"--version"});  // the build's, for the text
  std::FILE* pipe = popen((test::shell_quote(installed) + " --version").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[128] = "";
  ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(std::string(line), r.out);

  const std::string page = test::read_text(dir.file("share/man/man1/kelo.1"));
  EXPECT_EQ(page.rfind(".TH KELO 1 ", 0), 0u);
  // Every long option of --help, and the commands of the README's table.
  const std::string help = options_help_text();
  const std::regex option_re("\\n  (?:-., |    )(--[a-z-]+)");
  std::set<std::string> options;
  for (std::sregex_iterator m(help.begin(), help.end(), option_re), end; m != end; ++m)
    options.insert((*m)[1]);
  EXPECT_GE(options.size(), 12u);
  for (const std::string& option : options)
    EXPECT_NE(page.find("\\fB" + as_roff(option) + "\\fR"), std::string::npos) << option;
  for (const char* command : {"\\fBsnapshot [<file.png>]\\fR", "\\fBshrink <n>\\fR",
                              "\\fBmatrix <601|709> [full|limited]\\fR"})
    EXPECT_NE(page.find(command), std::string::npos) << command;
  EXPECT_NE(page.find(".SH \"EXIT STATUS\"\n0 on success;"), std::string::npos);
}

}  // namespace

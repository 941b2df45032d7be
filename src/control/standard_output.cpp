#include "control/standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Something printed on standard output was lost; and whether that has been said.
bool output_lost = false;
bool loss_reported = false;

}  // namespace

void hold_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as the ones before it are open by now.
    const int held = open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

bool print_checked(const char* what, const std::string& text) {
  if (std::ferror(stdout) != 0) output_lost = true;  // an earlier line: standard_output_kept
  std::clearerr(stdout);
  errno = 0;
  if (std::fputs(text.c_str(), stdout) != EOF && std::fflush(stdout) == 0 &&
      std::ferror(stdout) == 0)
    return true;
  const int reason = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "%s not written: %s\n", what, std::strerror(reason));
  output_lost = loss_reported = true;
  return false;
}

bool standard_output_kept() {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0 && !output_lost) return true;
  output_lost = true;
  if (!loss_reported) std::fputs("Standard output failed: lines printed there were lost\n", stderr);
  loss_reported = true;
  return false;
}

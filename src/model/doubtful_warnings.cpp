/*
 * Forwards the variable arguments to vfprintf, adding no newline, then raises the count.
 */
#include "model/doubtful_warnings.h"

#include <cstdarg>
#include <cstdio>

void warn_doubtful(RunState& run, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  ++run.doubtful_warnings;
}

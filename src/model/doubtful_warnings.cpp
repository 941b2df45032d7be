#include "model/doubtful_warnings.h"

#include <cstdarg>
#include <cstdio>

void warn_doubtful(ViewerState& vs, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  ++vs.run.doubtful_warnings;
}

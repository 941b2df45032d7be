#include "control/interpreter.h"

#include <cstring>

// Placeholder until the command language lands: reads one word and reports it.
RunEnd run_script(ViewerState& vs, std::FILE* stream) {
  (void)vs;
  char word[256];
  if (std::fscanf(stream, "%255s", word) != 1) return RunEnd::end_of_input;
  std::printf("Command %s is not existing\n", word);
  return RunEnd::finished;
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

void print_help() { std::printf("Usage: kelo filename [<widht>x<heigh> [format]]\n"); }

void zero_statistics(ViewerState& vs) {
  for (int p = 0; p < kPlaneCount; ++p) {
    vs.first_diff_frame[p] = 0;
    vs.metric_sum[p] = 0.0;
  }
  vs.metric_count = 0;
}

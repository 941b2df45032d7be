#include "model/path_names.h"

#include <cstdlib>

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string last_part_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string real_path(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string text = real;
  std::free(real);
  return text;
}

bool names_standard_input(const std::string& path) { return path == "-" || path == "/dev/stdin"; }

const char* path_to_open(const char* name) {
  return std::string(name) == "-" ? "/dev/stdin" : name;
}

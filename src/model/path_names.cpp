#include "model/path_names.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool names_a_descriptor(const std::string& path) {
  if (path.rfind("/proc/", 0) == 0 || path.rfind("/dev/fd/", 0) == 0) return true;
  const std::string real = real_path(folder_of(path));
  return real == "/proc" || real.rfind("/proc/", 0) == 0 || real == "/dev/fd";
}

bool leads_through_a_descriptor(const std::string& path) {
  std::string at = path;
  for (int links = 0; links <= kMostLinksFollowed; ++links) {
    if (names_a_descriptor(at)) return true;
    struct stat info;
    char link[PATH_MAX];
    if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return false;
    const ssize_t length = readlink(at.c_str(), link, sizeof link);
    if (length < 0 || size_t(length) == sizeof link) return false;
    const std::string leads_to(link, size_t(length));
    at = leads_to[0] == '/' ? leads_to : folder_of(at) + "/" + leads_to;
  }
  return false;
}

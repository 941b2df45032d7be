/*
 * Splits file names and walks chains of symbolic links one step at a time to find the file that a
 * write would reach. follow_links joins relative links with folder_of and tests each name on its
 * way with names_a_descriptor, which in turn resolves a name's folder through real_path. Nothing
 * here opens a file or keeps state between calls.
 */
#include "model/path_names.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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
  // Only the folder is resolved: resolving the whole path would follow the descriptor's own link
  // and lose its /proc name.
  const std::string real = real_path(folder_of(path));
  return real == "/proc" || real.rfind("/proc/", 0) == 0 || real == "/dev/fd";
}

bool follow_links(const std::string& path, std::string& target, bool& descriptor,
                  std::string& error) {
  target = path;
  descriptor = names_a_descriptor(path);
  for (int links = 0; links <= kMostLinksFollowed; ++links) {
    struct stat info;
    if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    char link[PATH_MAX];
    const ssize_t length = readlink(target.c_str(), link, sizeof link);
    if (length < 0) return true;  // gone meanwhile: the path as named
    // readlink cuts silently and adds no terminator, so a full buffer may hold a cut target and
    // counts as overlong.
    if (size_t(length) == sizeof link) {
      error = std::strerror(ENAMETOOLONG);
      return false;
    }
    const std::string leads_to(link, size_t(length));
    target = leads_to[0] == '/' ? leads_to : folder_of(target) + "/" + leads_to;
    descriptor = descriptor || names_a_descriptor(target);
  }
  error = std::strerror(ELOOP);
  return false;
}

bool leads_through_a_descriptor(const std::string& path) {
  std::string target, error;
  bool descriptor = false;
  // The result is ignored, since descriptor keeps what was seen before a loop stopped the walk.
  follow_links(path, target, descriptor, error);
  return descriptor;
}

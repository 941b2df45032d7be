// Runs a fuzz target over saved inputs without libFuzzer: every file named on the command line,
// and every file inside each folder named (not recursively), in name order. Builds with any
// compiler, so the corpora are replayed by every build, the sanitizer build among them.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool is_folder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> files;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return files;
  while (dirent* entry = readdir(dir)) {
    const std::string path = folder + "/" + entry->d_name;
    if (entry->d_name[0] != '.' && !is_folder(path)) files.push_back(path);
  }
  closedir(dir);
  std::sort(files.begin(), files.end());
  return files;
}

bool read_whole(const std::string& path, std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes.clear();
  uint8_t block[4096];
  for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
    bytes.insert(bytes.end(), block, block + got);
  std::fclose(file);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Every input is read before the target starts: a target may change the working folder.
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (is_folder(arg)) {
      const std::vector<std::string> files = files_in(arg);
      paths.insert(paths.end(), files.begin(), files.end());
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.empty()) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER_OR_FILE...\n(no inputs found)\n", argv[0]);
    return 2;
  }
  std::vector<std::vector<uint8_t>> inputs(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!read_whole(paths[i], inputs[i])) {
      std::fprintf(stderr, "cannot read %s\n", paths[i].c_str());
      return 2;
    }
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  for (const std::vector<uint8_t>& input : inputs) {
    // A copy of exactly the input's size, so that the sanitizers see any read past its end.
    std::vector<uint8_t> exact(input);
    LLVMFuzzerTestOneInput(exact.data(), exact.size());
  }
  std::fprintf(stderr, "replayed %zu inputs\n", inputs.size());
  return 0;
}

// The output check over sequences of claims, releases, save outputs, snapshots and new links in
// a scratch folder. Every output the check lets through really writes its own mark to its name
// (through links, as the writers do), so that two live outputs on one file, or an output on a
// read file, show as a mark that is gone; the check must also never refuse a live output the
// name it already writes.
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_support.h"
#include "model/file_sources.h"
#include "model/output_claims.h"
#include "model/save_output.h"
#include "model/viewer_state.h"

namespace {

// Names inside the scratch folder: plain files, two read files, a folder, a link onto that
// folder, other spellings of one name, and names for new links.
const char* const kNames[] = {"a",     "b",        "c",   "r0", "r1", "sub/a",
                              "via/a", "sub/../b", "./c", "l1", "l2", "sub/l3"};
// What a new link points at: relative to the link's folder, or (the last) absolute.
const char* const kTargets[] = {"a", "b", "r0", "r1", "sub/a", "l1", "../b", "missing/x", "/c"};
constexpr int kWriters = 3;
// The writers' identities: only their addresses count.
const char kWriterTokens[kWriters] = {};
constexpr int kMaxSteps = 64;

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

std::string contents_of(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "(none)";
  std::string text;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += char(c);
  std::fclose(file);
  return text;
}

// What the file of an open stream holds (also of one open for writing only).
std::string contents_of(std::FILE* stream) {
  std::fflush(stream);
  return contents_of("/proc/self/fd/" + std::to_string(fileno(stream)));
}

// Writes the text to the name as a text writer does (links followed); false when it cannot.
bool write_mark(const std::string& path, const std::string& mark) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool written = write(fd, mark.data(), mark.size()) == ssize_t(mark.size());
  close(fd);
  return written;
}

template <size_t N>
const char* pick(FuzzInput& in, const char* const (&names)[N]) {
  return names[in.in_range(0, int32_t(N) - 1)];
}

void require_at(bool condition, int line) {
  if (condition) return;
  std::fprintf(stderr, "output_names_fuzz.cpp:%d: invariant broken\n", line);
  __builtin_trap();
}
#define require(condition) require_at((condition), __LINE__)

// What the target expects of the files: each live claim's name and mark, and the save output's.
struct LiveOutput {
  OutputKind kind;
  int writer;
  std::string path;
  std::string mark;  // empty while it is not written yet
  int links_before;  // links made before it was claimed
};

class Scratch {
 public:
  Scratch() {
    char folder[] = "/tmp/kelo-output-names-XXXXXX";
    require(mkdtemp(folder) != nullptr);
    dir_ = folder;
    require(mkdir(path("sub").c_str(), 0755) == 0);
    require(symlink("sub", path("via").c_str()) == 0);
  }
  ~Scratch() { nftw(dir_.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string target(const char* text) const { return text[0] == '/' ? dir_ + text : text; }

 private:
  std::string dir_;
};

struct Run {
  ViewerState& vs;
  const Scratch& scratch;
  std::vector<LiveOutput> live;
  std::string save_mark;  // the save output's, while it is open
  int serial = 0;
  int links_made = 0;
  const OutputWriter writers[kWriters] = {&kWriterTokens[0], &kWriterTokens[1], &kWriterTokens[2]};

  std::string next_mark(const char* what) { return what + std::to_string(++serial) + "\n"; }

  // A claim is written at once, or (as a log is) later by write_again.
  void claim(FuzzInput& in) {
    const OutputKind kind = in.flag() ? OutputKind::log : OutputKind::plot;
    const int writer = in.in_range(0, kWriters - 1);
    const std::string path = scratch.path(pick(in, kNames));
    const bool write_now = in.flag();
    if (find_output_conflict(vs.session, vs.run, path, kind, writers[writer]).found()) return;
    const std::string mark = write_now ? next_mark("claim ") : "";
    if (write_now && !write_mark(path, mark)) return;
    claim_output(vs.run, kind, writers[writer], path);
    for (LiveOutput& output : live) {
      if (output.kind == kind && output.writer == writer) {
        output = {kind, writer, path, mark, links_made};
        return;
      }
    }
    live.push_back({kind, writer, path, mark, links_made});
  }

  void release(FuzzInput& in) {
    const int writer = in.in_range(0, kWriters - 1);
    release_outputs(vs.run, writers[writer]);
    std::vector<LiveOutput> kept;
    for (const LiveOutput& output : live)
      if (output.writer != writer) kept.push_back(output);
    live = kept;
  }

  // A live output writes its name (again). Once written, its file is fixed: new links only go
  // where nothing is.
  void write_again(FuzzInput& in) {
    if (live.empty()) return;
    LiveOutput& output = live[size_t(in.in_range(0, int(live.size()) - 1))];
    const bool conflict =
        find_output_conflict(vs.session, vs.run, output.path, output.kind, writers[output.writer])
            .found();
    // Without a new link since a claim not yet written, every name is what it was when its
    // claim was let through; a link may have turned such a name onto another file, and then
    // the check at writing keeps both from being written.
    bool name_moved = false;
    for (const LiveOutput& other : live)
      name_moved = name_moved || (other.mark.empty() && other.links_before != links_made);
    require(!conflict || name_moved);
    if (conflict) return;
    const std::string mark = next_mark("written ");
    const bool written = write_mark(output.path, mark);
    require(written || output.mark.empty());
    if (written) output.mark = mark;
  }

  void save(FuzzInput& in) {
    const std::string path = scratch.path(pick(in, kNames));
    if (find_output_conflict(vs.session, vs.run, path, OutputKind::save_output, nullptr).found())
      return;
    if (!open_save_output(vs.session, path.c_str())) return;
    save_mark = next_mark("save ");
    std::fputs(save_mark.c_str(), vs.session.slot_file[kDifferenceSlot]);
  }

  void close_save() {
    if (vs.session.slot_file[kDifferenceSlot] != nullptr)
      std::fclose(vs.session.slot_file[kDifferenceSlot]);
    vs.session.slot_file[kDifferenceSlot] = nullptr;
  }

  // A snapshot holds nothing once written.
  void snapshot(FuzzInput& in) {
    const std::string path = scratch.path(pick(in, kNames));
    if (find_output_conflict(vs.session, vs.run, path, OutputKind::snapshot, nullptr).found())
      return;
    write_mark(path, next_mark("snapshot "));
  }

  // Only names that do not exist yet become links: the files of live outputs stay put.
  void add_link(FuzzInput& in) {
    const std::string name = scratch.path(pick(in, kNames));
    struct stat info;
    if (lstat(name.c_str(), &info) == 0) return;
    ++links_made;
    if (in.flag()) {
      symlink(scratch.target(pick(in, kTargets)).c_str(), name.c_str());
    } else {
      const std::string existing = scratch.path(pick(in, kNames));
      link(existing.c_str(), name.c_str());
    }
  }

  void check_invariants(const std::string read_marks[2]) const {
    require(contents_of(vs.session.slot_source[kMainSlot]->raw_file()->file()) == read_marks[0]);
    require(contents_of(vs.run.running_scripts[0]) == read_marks[1]);
    require(contents_of(scratch.path("r0")) == read_marks[0]);
    require(contents_of(scratch.path("r1")) == read_marks[1]);
    for (const LiveOutput& output : live)
      if (!output.mark.empty()) require(contents_of(output.path) == output.mark);
    if (vs.session.slot_file[kDifferenceSlot] != nullptr)
      require(contents_of(vs.session.slot_file[kDifferenceSlot]) == save_mark);
    require(vs.run.output_claims.size() == live.size());
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quiet_standard_output();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  Scratch scratch;
  auto state = std::make_unique<ViewerState>();
  ViewerState& vs = *state;
  const std::string read_marks[2] = {"main sequence\n", "running script\n"};
  require(write_mark(scratch.path("r0"), read_marks[0]));
  require(write_mark(scratch.path("r1"), read_marks[1]));
  std::FILE* main_file = std::fopen(scratch.path("r0").c_str(), "rb");
  vs.run.running_scripts.push_back(std::fopen(scratch.path("r1").c_str(), "r"));
  require(main_file != nullptr && vs.run.running_scripts[0] != nullptr);
  vs.session.slot_source[kMainSlot] =
      std::make_unique<RawFileSource>(main_file, scratch.path("r0"), SourceFormat{});

  Run run{vs, scratch, {}, {}};
  for (int step = 0; step < kMaxSteps && in.rest_size() > 0; ++step) {
    switch (in.in_range(0, 6)) {
      case 0:
        run.claim(in);
        break;
      case 1:
        run.release(in);
        break;
      case 2:
        run.write_again(in);
        break;
      case 3:
        run.save(in);
        break;
      case 4:
        run.close_save();
        break;
      case 5:
        run.snapshot(in);
        break;
      default:
        run.add_link(in);
        break;
    }
    run.check_invariants(read_marks);
  }

  run.close_save();
  vs.session.slot_source[kMainSlot].reset();
  std::fclose(vs.run.running_scripts[0]);
  return 0;
}

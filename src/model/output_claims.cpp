/*
 * Decides whether a file about to be written is already in use, by comparing its name with the
 * files being read, the open save output and the claims in RunState. find_output_conflict() makes
 * that check and changes nothing; claim_output() records a name afterwards and release_outputs()
 * drops it, so a caller checks first and claims second. Files that are open are compared by device
 * and inode, and names not yet created by the path they resolve to. The two message functions turn
 * a conflict that was found into text.
 */
#include "model/output_claims.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "model/path_names.h"
#include "model/viewer_state.h"

namespace {

// Adds a slash only where one is needed: "/" and "a.csv" give "/a.csv", not "//a.csv", which would
// not compare equal to the same path built otherwise.
std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The target of the link at path, or "" when path is no link.
std::string link_target(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return "";
  // Some links, such as those in /proc, report size 0, hence PATH_MAX. The extra byte shows a cut
  // target: for "a.csv" the size is 5, the buffer 6, and a result of 6 means the link grew since
  // lstat.
  std::vector<char> buffer(size_t(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
  const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
  if (length <= 0 || size_t(length) >= buffer.size()) return "";
  return std::string(buffer.data(), size_t(length));
}

// A file that exists and can hold what is written to it: stored data a write would replace.
bool is_stored_file(const struct stat& info) { return S_ISREG(info.st_mode); }

// The read files of the viewer, in the order their roles are told.
const char* read_role_of(const SessionState& session, const RunState& run, const char* path) {
  // Indexed by slot number, so kMainSlot and kCompareSlot have to be 0 and 1.
  const char* const sequence_roles[2] = {"main sequence", "compare sequence"};
  for (int slot : {kMainSlot, kCompareSlot}) {
    const FrameSource* source = slot_source(session, slot);
    if (source != nullptr && path_is_open_descriptor(path, source->descriptor()))
      return sequence_roles[slot];
  }
  if (path_is_open_file(path, session.info_file)) return "info file";
  for (std::FILE* stream : run.running_scripts)
    if (path_is_open_file(path, stream)) return "running script";
  return nullptr;
}

std::string description_of(const OutputClaim& claim) {
  std::string text = output_kind_name(claim.kind);
  if (claim.option != nullptr) text += std::string(" of ") + claim.option;
  return text;
}

// The save output is the open stream of slot 2: its file by inode, its name by path.
bool is_save_output_file(const SessionState& session, const std::string& path) {
  std::FILE* save = session.slot_file[kDifferenceSlot];
  if (save == nullptr) return false;
  struct stat info;
  // A save to a device or pipe replaces no stored data, so other outputs may share it.
  if (fstat(fileno(save), &info) == 0 && !is_stored_file(info)) return false;
  // The inode finds the open file under another name, such as a hard link. The name still matches
  // when the open file has since been removed from its folder.
  return path_is_open_file(path.c_str(), save) ||
         names_share_output_file(path, session.slot_name[kDifferenceSlot]);
}

}  // namespace

const char* output_kind_name(OutputKind kind) {
  switch (kind) {
    case OutputKind::save_output:
      return "save output";
    case OutputKind::log:
      return "log";
    case OutputKind::plot:
      return "plot";
    case OutputKind::snapshot:
      return "snapshot";
  }
  return "output";
}

bool path_is_open_descriptor(const char* path, int fd) {
  struct stat named, opened;
  // Inode numbers are unique only within one file system, so the device has to match too. stat
  // follows links, so a link to the open file counts as that file.
  if (fd < 0 || stat(path, &named) != 0 || fstat(fd, &opened) != 0) return false;
  return named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// The null test comes first because fileno needs a stream; a stream without a descriptor gives -1,
// which the called function turns down.
bool path_is_open_file(const char* path, std::FILE* stream) {
  return stream != nullptr && path_is_open_descriptor(path, fileno(stream));
}

std::string resolved_output_path(const std::string& name) {
  std::string path = name;
  // Each pass follows at most one link in the last part. The pass after the last link returns the
  // path, hence <=; a longer chain, or links in a circle, ends the loop and gives back the name as
  // passed in.
  for (int links = 0; links <= kMostLinksFollowed; ++links) {
    const std::string folder = real_path(folder_of(path));
    if (folder.empty()) return path;  // the write fails there: nothing to compare with
    const std::string last = last_part_of(path);
    // Such a path names a folder, so there is no last part to join and the whole path is resolved
    // instead.
    if (last.empty() || last == "." || last == "..") {
      const std::string whole = real_path(path);
      return whole.empty() ? path : whole;
    }
    const std::string full = joined(folder, last);
    const std::string target = link_target(full);
    if (target.empty()) return full;
    // A relative target counts from the link's own folder: /out/log.csv linked to ../a.csv gives
    // /out/../a.csv, which the next pass resolves to /a.csv.
    path = target[0] == '/' ? target : joined(folder, target);
  }
  return name;
}

bool names_share_output_file(const std::string& a, const std::string& b) {
  struct stat first, second;
  const bool first_exists = stat(a.c_str(), &first) == 0;
  const bool second_exists = stat(b.c_str(), &second) == 0;
  // When both exist the inode settles it, which also finds hard links that the paths would not
  // show.
  if (first_exists && second_exists) {
    if (first.st_dev != second.st_dev || first.st_ino != second.st_ino) return false;
    return is_stored_file(first);
  }
  if (first_exists && !is_stored_file(first)) return false;
  if (second_exists && !is_stored_file(second)) return false;
  // For names not created yet, out/log.csv and out/../out/log.csv match because their folders have
  // the same real path.
  return resolved_output_path(a) == resolved_output_path(b);
}

OutputConflict find_output_conflict(const SessionState& session, const RunState& run,
                                    const std::string& path, OutputKind kind, OutputWriter writer) {
  OutputConflict conflict;
  // Asked first and with no exception for kind or writer, so a file being read is refused even to
  // the output that holds a claim on it.
  conflict.read_role = read_role_of(session, run, path.c_str());
  if (conflict.read_role != nullptr) return conflict;
  // The save output has no entry among the claims, so it is looked up by its open stream. A save
  // skips this test, which lets it reopen its own file.
  if (kind != OutputKind::save_output && is_save_output_file(session, path)) {
    conflict.output = output_kind_name(OutputKind::save_output);
    return conflict;
  }
  for (const OutputClaim& claim : run.output_claims) {
    // Both must match: a log may reuse its own name, but a plot by the same writer onto that log's
    // name is a conflict.
    const bool same_output = claim.kind == kind && claim.writer == writer;
    if (!same_output && names_share_output_file(path, claim.name)) {
      conflict.output = description_of(claim);
      return conflict;
    }
  }
  return conflict;
}

// Keeps at most one claim for each pair of kind and writer. It does not look for conflicts; that
// is find_output_conflict()'s part, before the claim is made.
void claim_output(RunState& run, OutputKind kind, OutputWriter writer, const std::string& name,
                  const char* option) {
  for (OutputClaim& claim : run.output_claims) {
    if (claim.kind == kind && claim.writer == writer) {
      claim.name = name;
      claim.option = option;
      return;
    }
  }
  run.output_claims.push_back(OutputClaim{kind, writer, name, option});
}

// Drops the writer's claims of every kind together, a log's and its plot's alike; a writer without
// claims changes nothing.
void release_outputs(RunState& run, OutputWriter writer) {
  auto& claims = run.output_claims;
  claims.erase(std::remove_if(claims.begin(), claims.end(),
                              [&](const OutputClaim& claim) { return claim.writer == writer; }),
               claims.end());
}

// Meant for a conflict whose found() is true; with neither field set the sentence would name no
// output.
std::string refusal_message(const char* command, const std::string& name,
                            const OutputConflict& conflict, const char* verb) {
  const std::string what = conflict.read_role != nullptr
                               ? std::string("the open ") + conflict.read_role
                               : "already written by the " + conflict.output;
  return std::string("Command ") + command + " refused: " + name + " is " + what + "; nothing is " +
         verb + " to it\n";
}

std::string not_written_message(const char* what, const std::string& name,
                                const OutputConflict& conflict) {
  const std::string reason = conflict.read_role != nullptr
                                 ? std::string("the ") + conflict.read_role
                                 : "already written by the " + conflict.output;
  return std::string(what) + " " + name + " not written: it is " + reason + "\n";
}

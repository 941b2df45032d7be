// The parts of a file name as the system reads them, for the outputs that follow a name to the
// file a write reaches.
#pragma once

#include <string>

// As the system gives up on a chain of symbolic links (ELOOP).
constexpr int kMostLinksFollowed = 40;

// The folder of path: "." for a bare name, "/" for a name at the root.
std::string folder_of(const std::string& path);

// The part of path after its last slash (empty when it ends in one).
std::string last_part_of(const std::string& path);

// The real path of an existing path (links and "." and ".." resolved); empty when it has none.
std::string real_path(const std::string& path);

// "-" and "/dev/stdin": a sequence read from the standard input.
bool names_standard_input(const std::string& path);

// The path that opens a sequence name: "/dev/stdin" for "-", else the name.
const char* path_to_open(const char* name);

// A name of an open descriptor (/dev/stdout leads to /proc/self/fd/1): its file is the one the
// descriptor holds. Its folder is looked at as the system finds it, so that "//proc/self/fd/1",
// "../../proc/self/fd/1" or a link to the folder are known too.
bool names_a_descriptor(const std::string& path);

// The file that path reaches: path itself, or the end of its chain of symbolic links (a relative
// link read from the link's folder). A link to nothing yet names the file to make. `descriptor`
// tells a chain that passes through the name of an open descriptor, whose file a rename over its
// path would not replace. False, with the system's reason, for a loop or an overlong link.
bool follow_links(const std::string& path, std::string& target, bool& descriptor,
                  std::string& error);

// True when path, or a symbolic link on its way (/dev/stdin), names an open descriptor: another
// process finds another file there, or none.
bool leads_through_a_descriptor(const std::string& path);

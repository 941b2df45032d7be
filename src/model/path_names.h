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

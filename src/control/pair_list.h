// The list of pairs of a --pairs run: one pair a line, "ref,dist[,size[,format]]", read by the
// CSV rule of RFC 4180. Fields are separated by commas; a field that begins with a double quote
// runs to the closing quote, holds commas, line ends and doubled quotes ("") as a quote, and
// only spaces or tabs may follow it. An unquoted field loses the spaces and tabs around it and
// holds no quote. Lines end in LF or CR LF. A line that is empty or blank, or whose first
// character that is not a space is '#', is no pair. A first pair line whose first two fields
// are "ref" and "dist" (in any case) is a header and no pair, and so is a UTF-8 byte order mark.
#pragma once

#include <string>
#include <vector>

struct PairLine {
  int line = 0;  // of the list, from 1: where the pair's first field begins
  std::string ref, dist, size, format;
  std::string error;  // why the line is no pair ("it has 5 fields: ..."); empty for a pair
};

// The pairs of the list's text, in order, with the lines that are no pair among them (each
// with its error); comments, blank lines and the header are left out.
std::vector<PairLine> read_pair_list(const std::string& text);

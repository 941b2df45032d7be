#include "control/pair_list.h"

#include <strings.h>

namespace {

constexpr size_t kMostFields = 4;  // ref, dist, size, format

bool is_blank(char c) { return c == ' ' || c == '\t'; }

struct Record {
  int line = 0;
  std::vector<std::string> fields;
  std::string error;
};

// Moves `at` past the end of its line (LF, or CR LF), counting it.
void skip_line(const std::string& text, size_t& at, int& line) {
  while (at < text.size() && text[at] != '\n') ++at;
  if (at < text.size()) {
    ++at;
    ++line;
  }
}

// True when the line at `at` holds only blanks, or is a comment.
bool is_no_record(const std::string& text, size_t at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  if (at == text.size() || text[at] == '\n' || text[at] == '#') return true;
  return text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n';
}

// True at a field's end: a comma, a line end, or the end of the text.
bool at_field_end(const std::string& text, size_t at) {
  if (at >= text.size() || text[at] == ',' || text[at] == '\n') return true;
  return text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n';
}

// A quoted field from just after its opening quote; false when the text ends inside it.
bool read_quoted(const std::string& text, size_t& at, int& line, std::string& field) {
  while (at < text.size()) {
    const char c = text[at++];
    if (c == '"') {
      if (at < text.size() && text[at] == '"') {
        field += '"';
        ++at;
        continue;
      }
      return true;
    }
    if (c == '\n') ++line;
    field += c;
  }
  return false;
}

// An unquoted field: up to its end, without the blanks around it. False when it holds a quote.
bool read_unquoted(const std::string& text, size_t& at, std::string& field) {
  const size_t start = at;
  bool quote = false;
  while (!at_field_end(text, at)) quote = text[at++] == '"' || quote;
  size_t end = at;
  while (end > start && is_blank(text[end - 1])) --end;
  field = text.substr(start, end - start);
  return !quote;
}

// The record that begins at `at`, the start of a line; `at` moves past its last line end.
Record read_record(const std::string& text, size_t& at, int& line) {
  Record record;
  record.line = line;
  for (;;) {
    while (at < text.size() && is_blank(text[at])) ++at;
    std::string field;
    if (at < text.size() && text[at] == '"') {
      ++at;
      if (!read_quoted(text, at, line, field)) {
        record.error = "a quoted field has no closing quote";
        return record;
      }
      while (at < text.size() && is_blank(text[at])) ++at;
      if (!at_field_end(text, at)) {
        record.error =
            "text follows the closing quote of field " + std::to_string(record.fields.size() + 1);
        skip_line(text, at, line);
        return record;
      }
    } else if (!read_unquoted(text, at, field)) {
      record.error = "field " + std::to_string(record.fields.size() + 1) +
                     " holds a quote but does not begin with one (quote the whole field)";
      skip_line(text, at, line);
      return record;
    }
    record.fields.push_back(field);
    if (at < text.size() && text[at] == ',') {
      ++at;
      continue;
    }
    skip_line(text, at, line);
    return record;
  }
}

bool is_header(const Record& record) {
  return record.error.empty() && record.fields.size() >= 2 &&
         strcasecmp(record.fields[0].c_str(), "ref") == 0 &&
         strcasecmp(record.fields[1].c_str(), "dist") == 0;
}

PairLine pair_of(const Record& record) {
  PairLine pair;
  pair.line = record.line;
  pair.error = record.error;
  const std::vector<std::string>& fields = record.fields;
  if (!pair.error.empty()) return pair;
  if (fields.size() < 2) {
    pair.error = "it needs a ref and a dist field";
  } else if (fields.size() > kMostFields) {
    pair.error =
        "it has " + std::to_string(fields.size()) + " fields: at most 4 (ref, dist, size, format)";
  } else if (fields[0].empty() || fields[1].empty()) {
    pair.error = std::string("its ") + (fields[0].empty() ? "ref" : "dist") + " field is empty";
  } else {
    pair.ref = fields[0];
    pair.dist = fields[1];
    if (fields.size() > 2) pair.size = fields[2];
    if (fields.size() > 3) pair.format = fields[3];
    if (pair.size.empty() && !pair.format.empty()) pair.error = "a format needs a size before it";
  }
  return pair;
}

}  // namespace

std::vector<PairLine> read_pair_list(const std::string& text) {
  std::vector<PairLine> pairs;
  // A byte order mark, as spreadsheets write one before UTF-8 text, is no part of the first field.
  size_t at = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  int line = 1;
  bool first = true;
  while (at < text.size()) {
    if (is_no_record(text, at)) {
      skip_line(text, at, line);
      continue;
    }
    const Record record = read_record(text, at, line);
    const bool header = first && is_header(record);
    first = false;
    if (!header) pairs.push_back(pair_of(record));
  }
  return pairs;
}

// A small reader for the JSON that kelo writes, for the tests that read its logs back.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace test {

// Turns a JSON text into a tree of Json values by recursive descent. parse_json makes a
// JsonReader, whose read calls value once and then allows nothing but blanks; value calls itself
// for the contents of arrays and objects while at_ moves through the text. In a Json, kind says
// which of the other fields holds the data. Text that does not fit throws std::runtime_error with
// the position.
struct Json {
  enum Kind { null, boolean, number, string, array, object } kind = null;
  bool truth = false;
  double value = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> members;

  // Throws instead of adding an empty member, so a key missing from a log fails the test. The
  // reference is valid while this Json lives.
  const Json& operator[](const std::string& key) const {
    const auto found = members.find(key);
    if (kind != object || found == members.end()) throw std::runtime_error("no member " + key);
    return found->second;
  }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : text_(text) {}
  // Throws std::runtime_error for text that is not one JSON value.
  Json read() {
    Json v = value();
    blank();
    if (at_ < text_.size()) fail("text after the value");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + " at " + std::to_string(at_));
  }
  void blank() {
    while (at_ < text_.size() && std::string(" \t\r\n").find(text_[at_]) != std::string::npos)
      ++at_;
  }
  void expect(char c) {
    blank();
    if (at_ >= text_.size() || text_[at_] != c) fail(std::string("expected ") + c);
    ++at_;
  }
  bool next_is(char c) {
    blank();
    return at_ < text_.size() && text_[at_] == c;
  }
  bool word(const char* w) {
    const std::string s = w;
    if (text_.compare(at_, s.size(), s) != 0) return false;
    at_ += s.size();
    return true;
  }
  std::string string_text() {
    expect('"');
    std::string s;
    while (at_ < text_.size() && text_[at_] != '"') {
      // Skipping the backslash takes the next character as it stands, so an escaped quote does not
      // end the string.
      if (text_[at_] == '\\') ++at_;
      if (at_ < text_.size()) s += text_[at_++];
    }
    expect('"');
    return s;
  }
  Json value() {
    blank();
    Json v;
    if (next_is('{')) {
      v.kind = Json::object;
      expect('{');
      if (!next_is('}')) do {
          const std::string key = string_text();
          expect(':');
          v.members[key] = value();
        } while (next_is(',') && (expect(','), true));
      expect('}');
    } else if (next_is('[')) {
      v.kind = Json::array;
      expect('[');
      if (!next_is(']')) do
          v.items.push_back(value());
        while (next_is(',') && (expect(','), true));
      expect(']');
    } else if (next_is('"')) {
      v.kind = Json::string;
      v.text = string_text();
    } else if (word("null")) {
    } else if (word("true") || word("false")) {
      v.kind = Json::boolean;
      // at_ is already past the word, so the two characters before it tell them apart: "true" ends
      // in "ue", "false" in "se".
      v.truth = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u';
    } else {
      char* end = nullptr;
      v.kind = Json::number;
      v.value = std::strtod(text_.c_str() + at_, &end);
      // strtod leaves end at the start when it reads no number, which also catches the missing
      // value in "[1,]".
      if (end == text_.c_str() + at_) fail("not a value");
      at_ = size_t(end - text_.c_str());
    }
    return v;
  }
  // A reference, not a copy: the text must outlive the reader.
  const std::string& text_;
  size_t at_ = 0;
};

inline Json parse_json(const std::string& text) { return JsonReader(text).read(); }

}  // namespace test

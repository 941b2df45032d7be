// A small reader of JSON documents (RFC 8259): objects, arrays, strings, numbers, true, false
// and null. Numbers are read as doubles, correctly rounded and whatever the locale.
#pragma once

#include <map>
#include <string>
#include <vector>

struct JsonValue {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool truth = false;
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;

  bool is(Kind k) const { return kind == k; }
  // The member `key` of an object, or nullptr when this is no object or has no such member.
  const JsonValue* find(const std::string& key) const;
};

// Reads text as one JSON value. On failure returns false and sets error to "line N: what is
// wrong", N counted from 1 where the fault is.
bool parse_json(const std::string& text, JsonValue& value, std::string& error);

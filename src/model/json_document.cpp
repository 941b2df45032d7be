// The JSON reader: recursive descent over the text, tracking the line of each fault.
#include "model/json_document.h"

#include <charconv>
#include <cstdint>

namespace {

// Deep enough for any model or log; bounds the recursion on hostile input.
constexpr int kDeepestNesting = 256;

// One parser reads one text: at_ is the cursor that all the parse functions share, and each leaves
// it just past what it took. Each returns false as soon as something is wrong, and the callers
// pass that up without trying to go on, so the cursor stays near the fault.
class JsonParser {
 public:
  explicit JsonParser(const std::string& text) : text_(text) {}

  // The blanks after the value are skipped before the end is tested, so a final line feed is
  // accepted while "1 2" is refused at the 2. On failure the value may keep the parts read before
  // the fault.
  bool read(JsonValue& value, std::string& error) {
    if (!parse_value(value, 0) || !(skip_blanks(), at_end() || fail("text after the value"))) {
      error = "line " + std::to_string(line_of(fault_at_)) + ": " + fault_;
      return false;
    }
    return true;
  }

 private:
  bool at_end() const { return at_ >= text_.size(); }
  // Gives a zero at the end of the text, so callers can compare the next character without testing
  // the bounds first. A zero byte in the text looks the same; where the difference matters, at_end
  // decides.
  char peek() const { return at_end() ? '\0' : text_[at_]; }
  // Returns false in every case, so that callers can write return fail(...). Only the first fault
  // is kept, with its position.
  bool fail(const std::string& what) {
    if (fault_.empty()) {
      fault_ = what;
      fault_at_ = at_;
    }
    return false;
  }
  // Counts the line feeds before the position, only when a message is made. A CR LF pair counts
  // once, and a position on a line feed still belongs to the line that it ends.
  size_t line_of(size_t position) const {
    size_t line = 1;
    for (size_t i = 0; i < position && i < text_.size(); ++i) line += text_[i] == '\n';
    return line;
  }
  void skip_blanks() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
      ++at_;
  }
  // Compares from the first letter again, which the caller has only peeked at. A longer word such
  // as "truex" passes here and is refused by whoever looks for a comma, a bracket or the end next.
  bool expect_word(const char* word) {
    for (const char* c = word; *c; ++c, ++at_)
      if (peek() != *c) return fail(std::string("a misspelt ") + word);
    return true;
  }

  // The outermost value has depth 0 and each object or array adds 1, so a value at depth 256 is
  // still read and one at 257 is refused before any further recursion.
  bool parse_value(JsonValue& v, int depth) {
    if (depth > kDeepestNesting)
      return fail("nesting deeper than " + std::to_string(kDeepestNesting));
    skip_blanks();
    switch (peek()) {
      case '{':
        return parse_object(v, depth);
      case '[':
        return parse_array(v, depth);
      case '"':
        v.kind = JsonValue::Kind::string;
        return parse_string(v.text);
      case 't':
        v.kind = JsonValue::Kind::boolean;
        v.truth = true;
        return expect_word("true");
      case 'f':
        v.kind = JsonValue::Kind::boolean;
        return expect_word("false");
      case 'n':
        v.kind = JsonValue::Kind::null;
        return expect_word("null");
      case '\0':
        // A zero byte inside the text is not the end: it falls through to parse_number, which
        // refuses it as no value.
        if (at_end()) return fail("the text ends where a value should be");
        [[fallthrough]];
      default:
        return parse_number(v);
    }
  }

  bool parse_object(JsonValue& v, int depth) {
    v.kind = JsonValue::Kind::object;
    ++at_;
    skip_blanks();
    // Only here may the closing brace follow the opening one. After a comma the loop demands a
    // name, so {"a":1,} is refused.
    if (peek() == '}') return ++at_, true;
    while (true) {
      skip_blanks();
      if (peek() != '"') return fail("a member name in quotes expected");
      std::string key;
      if (!parse_string(key)) return false;
      skip_blanks();
      if (peek() != ':') return fail("':' expected after a member name");
      ++at_;
      if (!parse_value(v.members[key], depth + 1)) return false;
      skip_blanks();
      if (peek() == '}') return ++at_, true;
      if (peek() != ',') return fail("',' or '}' expected in an object");
      ++at_;
    }
  }

  bool parse_array(JsonValue& v, int depth) {
    v.kind = JsonValue::Kind::array;
    ++at_;
    skip_blanks();
    if (peek() == ']') return ++at_, true;
    while (true) {
      // The item is made in place and filled there. Parsing it grows only its own items, never
      // this vector, so the reference stays valid during the recursion.
      v.items.emplace_back();
      if (!parse_value(v.items.back(), depth + 1)) return false;
      skip_blanks();
      if (peek() == ']') return ++at_, true;
      if (peek() != ',') return fail("',' or ']' expected in an array");
      ++at_;
    }
  }

  // Writes a code point as one to four bytes: 0x20AC takes the third branch and becomes E2 82 AC.
  // parse_escape passes no surrogates and nothing above 0x10FFFF, so four bytes are enough.
  static void append_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }

  // Starts on the first digit and ends after the fourth. At the end of the text peek gives a zero,
  // which is no digit, so a cut escape fails here too.
  bool parse_hex4(uint32_t& code) {
    code = 0;
    for (int i = 0; i < 4; ++i, ++at_) {
      const char c = peek();
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return fail("four hexadecimal digits expected after \\u");
      code = code * 16 + uint32_t(digit);
    }
    return true;
  }

  // Starts on the character after the backslash. The unknown case steps back, so that the fault
  // lies on that character, or at the end of the text when nothing follows.
  bool parse_escape(std::string& out) {
    const char c = peek();
    ++at_;
    switch (c) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u': {
        uint32_t code;
        if (!parse_hex4(code)) return false;
        // Characters beyond 0xFFFF are written as two escapes, a high surrogate and then a low
        // one. A high one without a second escape right behind it, or a low one on its own, goes
        // to the next branch and is refused.
        if (code >= 0xD800 && code < 0xDC00 && text_.compare(at_, 2, "\\u") == 0) {
          at_ += 2;
          uint32_t low;
          if (!parse_hex4(low)) return false;
          if (low < 0xDC00 || low >= 0xE000) return fail("a broken surrogate pair");
          // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else if (code >= 0xD800 && code < 0xE000) {
          return fail("a broken surrogate pair");
        }
        append_utf8(out, code);
        return true;
      }
      default:
        --at_;
        return fail("an unknown escape in a string");
    }
  }

  bool parse_string(std::string& out) {
    ++at_;  // the opening quote
    while (true) {
      if (at_end()) return fail("a string without its closing quote");
      const char c = peek();
      if (c == '"') return ++at_, true;
      // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
      // negative and be taken for control characters. Such bytes are copied as they stand.
      if (uint8_t(c) < 0x20) return fail("a control character inside a string");
      ++at_;
      if (c != '\\') {
        out += c;
      } else if (!parse_escape(out)) {
        return false;
      }
    }
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Walks over the number by JSON's own grammar before converting it, because from_chars also
  // takes forms that JSON does not allow, such as "inf", "nan" and "1.".
  bool parse_number(JsonValue& v) {
    const size_t start = at_;
    if (peek() == '-') ++at_;
    if (!is_digit(peek()))
      return fail("a value expected (object, array, string, number, true, false or null)");
    // A leading zero stands alone: in "012" the number ends after the 0, and the caller then finds
    // the 1 where it expects a separator or the end.
    if (peek() == '0') {
      ++at_;
    } else {
      while (is_digit(peek())) ++at_;
    }
    if (peek() == '.') {
      ++at_;
      if (!is_digit(peek())) return fail("digits expected after a decimal point");
      while (is_digit(peek())) ++at_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!is_digit(peek())) return fail("digits expected in an exponent");
      while (is_digit(peek())) ++at_;
    }
    v.kind = JsonValue::Kind::number;
    const auto result = std::from_chars(text_.data() + start, text_.data() + at_, v.number);
    // The grammar has been checked, so what can still fail is the range, as with 1e999. The fault
    // is put back at the start of the number.
    if (result.ec != std::errc()) {
      at_ = start;
      return fail("a number out of the range of a double");
    }
    return true;
  }

  // Held by reference, so the text must outlive the parser; parse_json uses its parser up within
  // one statement.
  const std::string& text_;
  size_t at_ = 0;
  std::string fault_;
  size_t fault_at_ = 0;
};

}  // namespace

// The pointer leads into this value's own map, so it lasts no longer than that member does.
const JsonValue* JsonValue::find(const std::string& key) const {
  if (kind != Kind::object) return nullptr;
  const auto found = members.find(key);
  return found == members.end() ? nullptr : &found->second;
}

bool parse_json(const std::string& text, JsonValue& value, std::string& error) {
  // Clears what an earlier read left, since the parser adds to items, members and text rather than
  // replacing them.
  value = JsonValue();
  return JsonParser(text).read(value, error);
}

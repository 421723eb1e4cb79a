/*
 * Turns JSON text into a tree of Value objects by recursive descent, and writes strings back out
 * as quoted JSON. parse() builds a Parser that lives for one document; its methods share the text
 * and a read position that moves forward as tokens are consumed. parse_value() picks a branch from
 * the first character, and the array and object parsers call it again with the depth they were
 * given. The first fault ends the parse, and its message is located from wherever the position
 * stands at that moment. So a method must place the position before it calls fail().
 */
#include "stored_json.hpp"

#include <fmt/format.h>

#include "corvane/base/utf8.hpp"

namespace corvane::persistence::stored_json {
namespace {

// Counts open arrays and objects together: 128 nested brackets parse and the 129th is refused. The
// parser recurses once per level, so this limit also bounds the call stack.
constexpr int k_max_depth = 128;

// Holds a view, not a copy, so the text must outlive the parser. The position never passes the end
// of the text, which literal() relies on because substr throws beyond it.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<Value, std::string> document() {
    skip_space();
    auto value = parse_value(0);
    if (!value) return value;
    skip_space();
    // Without this check `true false` would be accepted as its first value.
    if (position_ != text_.size()) return fail("trailing characters");
    return value;
  }

 private:
  std::unexpected<std::string> fail(std::string_view what) const {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < position_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return std::unexpected(fmt::format("{} at line {} column {}", what, line, column));
  }

  void skip_space() {
    while (position_ < text_.size()) {
      char c = text_[position_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++position_;
    }
  }

  bool literal(std::string_view word) {
    // A mismatch leaves the position alone, so callers can try one word after another. Near the
    // end substr is shorter than the word and simply compares unequal.
    if (text_.substr(position_, word.size()) != word) return false;
    position_ += word.size();
    return true;
  }

  std::expected<Value, std::string> parse_value(int depth) {
    if (position_ >= text_.size()) return fail("EOF while parsing a value");
    Value value;
    char c = text_[position_];
    if (c == '{' || c == '[') {
      // The depth argument is the number of containers already open, 0 at the top level. The check
      // comes before the recursive call, so the bracket that is one too deep is never entered.
      if (depth + 1 > k_max_depth) return fail("recursion limit exceeded");
      return c == '{' ? parse_object(depth + 1) : parse_array(depth + 1);
    }
    if (c == '"') {
      auto text = parse_string();
      if (!text) return std::unexpected(text.error());
      value.type = Value::Type::string;
      value.text = std::move(*text);
      return value;
    }
    if (literal("true") || literal("false")) {
      value.type = Value::Type::boolean;
      // Only one of the two words can have matched, and c still holds its first letter although
      // the position has moved on.
      value.boolean = c == 't';
      return value;
    }
    // A default-constructed Value already has type null.
    if (literal("null")) return value;
    if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
    return fail("expected value");
  }

  std::expected<Value, std::string> parse_number() {
    std::size_t start = position_;
    if (text_[position_] == '-') ++position_;
    auto digits = [&] {
      std::size_t from = position_;
      while (position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9') {
        ++position_;
      }
      return position_ - from;
    };
    // Remembered after the optional minus, so the leading zero rule sees the digits alone: `0` and
    // `-0` pass, `01` and `-01` do not.
    std::size_t int_start = position_;
    if (digits() == 0) return fail("invalid number");
    if (text_[int_start] == '0' && position_ - int_start > 1) return fail("invalid number");
    bool integral = true;
    if (position_ < text_.size() && text_[position_] == '.') {
      ++position_;
      integral = false;
      if (digits() == 0) return fail("invalid number");
    }
    if (position_ < text_.size() && (text_[position_] == 'e' || text_[position_] == 'E')) {
      ++position_;
      integral = false;
      if (position_ < text_.size() && (text_[position_] == '+' || text_[position_] == '-')) {
        ++position_;
      }
      if (digits() == 0) return fail("invalid number");
    }
    Value value;
    value.type = Value::Type::number;
    // The spelling is kept for every number, so negative, fractional and very large ones lose no
    // precision here.
    value.text = std::string(text_.substr(start, position_ - start));
    // A fraction or exponent rules out the integer form even when the value is whole: `1.0` and
    // `1e3` leave unsigned_number empty, and so does `-0`.
    if (integral && text_[start] != '-') {
      std::uint64_t number = 0;
      bool fits = true;
      for (char d : value.text) {
        std::uint64_t digit = static_cast<std::uint64_t>(d - '0');
        // Tests before multiplying, so the arithmetic cannot wrap. With number
        // 1844674407370955161, a digit of 5 gives exactly UINT64_MAX and passes, while 6 lowers
        // the bound to 1844674407370955160 and fails. A number too large is still valid, just
        // without unsigned_number.
        if (number > (UINT64_MAX - digit) / 10) {
          fits = false;
          break;
        }
        number = number * 10 + digit;
      }
      if (fits) value.unsigned_number = number;
    }
    return value;
  }

  std::expected<unsigned, std::string> hex4() {
    // Checking for all four characters first lets the loop read without a bounds test.
    if (position_ + 4 > text_.size()) return fail("EOF while parsing a string");
    unsigned result = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[position_++];
      // Each digit shifts the earlier ones up four bits, so `00e9` becomes 0xE9.
      result <<= 4;
      if (c >= '0' && c <= '9') {
        result |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        result |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        result |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return fail("invalid escape");
      }
    }
    return result;
  }

  std::expected<std::string, std::string> parse_string() {
    ++position_;  // the opening quote
    std::string out;
    // Plain characters are copied in runs, not one by one. A run ends at an escape or the closing
    // quote, and a new one starts after each escape.
    std::size_t run_start = position_;
    for (;;) {
      if (position_ >= text_.size()) return fail("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(text_[position_]);
      if (c == '"') {
        out.append(text_.substr(run_start, position_ - run_start));
        ++position_;
        break;
      }
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        ++position_;
        continue;
      }
      out.append(text_.substr(run_start, position_ - run_start));
      ++position_;
      if (position_ >= text_.size()) return fail("EOF while parsing a string");
      char e = text_[position_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          auto first = hex4();
          if (!first) return std::unexpected(first.error());
          char32_t code = *first;
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (!literal("\\u")) return fail("lone leading surrogate in hex escape");
            auto second = hex4();
            if (!second) return std::unexpected(second.error());
            if (*second < 0xDC00 || *second > 0xDFFF) return fail("invalid unicode code point");
            code = 0x10000 + ((code - 0xD800) << 10) + (*second - 0xDC00);
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return fail("invalid unicode code point");
          }
          base::append_utf8(out, code);
          break;
        }
        default:
          return fail("invalid escape");
      }
      run_start = position_;
    }
    // Raw bytes were copied unchecked, so the whole decoded string is validated once here. The
    // position is already past the closing quote, and the fault is reported there.
    if (!base::is_valid_utf8(out)) return fail("invalid unicode code point");
    return out;
  }

  std::expected<Value, std::string> parse_array(int depth) {
    ++position_;
    Value value;
    value.type = Value::Type::array;
    skip_space();
    // The empty array is handled apart because the loop demands a value after `[` and after each
    // comma, which is what refuses `[1,]`.
    if (position_ < text_.size() && text_[position_] == ']') {
      ++position_;
      return value;
    }
    for (;;) {
      skip_space();
      auto element = parse_value(depth);
      if (!element) return element;
      value.elements.push_back(std::move(*element));
      skip_space();
      if (position_ >= text_.size()) return fail("EOF while parsing a list");
      char c = text_[position_++];
      if (c == ']') return value;
      if (c != ',') return fail("expected `,` or `]`");
    }
  }

  std::expected<Value, std::string> parse_object(int depth) {
    ++position_;
    Value value;
    value.type = Value::Type::object;
    skip_space();
    if (position_ < text_.size() && text_[position_] == '}') {
      ++position_;
      return value;
    }
    for (;;) {
      skip_space();
      if (position_ >= text_.size()) return fail("EOF while parsing an object");
      if (text_[position_] != '"') return fail("key must be a string");
      std::size_t key_position = position_;
      auto key = parse_string();
      if (!key) return std::unexpected(key.error());
      if (value.find(*key) != nullptr) {
        position_ = key_position;
        return fail(fmt::format("duplicate field `{}`", *key));
      }
      skip_space();
      if (position_ >= text_.size() || text_[position_] != ':') return fail("expected `:`");
      ++position_;
      skip_space();
      auto member = parse_value(depth);
      if (!member) return member;
      value.members.emplace_back(std::move(*key), std::move(*member));
      skip_space();
      if (position_ >= text_.size()) return fail("EOF while parsing an object");
      char c = text_[position_++];
      if (c == '}') return value;
      if (c != ',') return fail("expected `,` or `}`");
    }
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace

// A linear search returning a pointer into members, which stays valid only while that vector is
// unchanged. A parsed value that is not an object has no members and gives nullptr.
const Value* Value::find(std::string_view key) const {
  for (const auto& [name, member] : members) {
    if (name == key) return &member;
  }
  return nullptr;
}

std::expected<Value, std::string> parse(std::string_view text) { return Parser(text).document(); }

// Appends to what out already holds. The text is not checked as UTF-8: bytes from 0x20 up, other
// than the quote and backslash, are copied as they are.
void append_string(std::string& out, std::string_view text) {
  out += '"';
  for (char raw : text) {
    // Where char is signed, bytes of multi-byte characters are negative and would pass the `<
    // 0x20` test below, so the comparison uses the unsigned value.
    unsigned char c = static_cast<unsigned char>(raw);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += raw;
        }
    }
  }
  out += '"';
}

std::string_view type_name(Value::Type type) {
  switch (type) {
    case Value::Type::null:
      return "null";
    case Value::Type::boolean:
      return "a boolean";
    case Value::Type::number:
      return "a number";
    case Value::Type::string:
      return "a string";
    case Value::Type::array:
      return "a sequence";
    case Value::Type::object:
      return "a map";
  }
  // Reached only by a value outside the enumeration.
  return "a value";
}

}  // namespace corvane::persistence::stored_json

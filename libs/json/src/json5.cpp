#include "corvane/json/json5.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "corvane/base/utf8.hpp"

namespace corvane::json {

namespace {

bool is_json5_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_line_terminator(char32_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

bool is_identifier_start(char32_t c) {
  if (c == '$' || c == '_') return true;
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL:
      return true;
    default:
      return false;
  }
}

bool is_identifier_part(char32_t c) {
  if (is_identifier_start(c)) return true;
  if (c < 0x80) return c >= '0' && c <= '9';
  if (c == 0x200C || c == 0x200D) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_PC:
      return true;
    default:
      return false;
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Json5Parser {
 public:
  Json5Parser(std::string_view text, const ValueOptions& options, bool spans)
      : text_(text), options_(options), spans_(spans) {}

  Result<Json5Document> parse() {
    Json5Document document;
    CORVANE_TRY(skip_space());
    CORVANE_TRY(value(document.value, spans_ ? &document.root : nullptr));
    CORVANE_TRY(skip_space());
    if (index_ < text_.size()) return std::unexpected(error("trailing characters"));
    return document;
  }

 private:
  Error error(std::string message) const { return error_at(index_, std::move(message)); }

  Error error_at(std::size_t index, std::string message) const {
    std::string_view before = text_.substr(0, index);
    std::size_t last_newline = before.rfind('\n');
    std::size_t start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    return Error{
        std::move(message),
        1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + start, '\n')),
        index - start + 1};
  }

  bool at_end() const { return index_ >= text_.size(); }
  char current() const { return text_[index_]; }

  // The code point at the current position without moving; nullopt at the end or at invalid
  // UTF-8.
  std::optional<char32_t> peek_code_point(std::size_t& length) const {
    std::size_t position = index_;
    auto c = base::decode_utf8_at(text_, position);
    length = position - index_;
    return c;
  }

  Status skip_space() {
    while (!at_end()) {
      auto c = static_cast<unsigned char>(current());
      if (c == '/' && index_ + 1 < text_.size()) {
        char next = text_[index_ + 1];
        if (next == '/') {
          index_ += 2;
          while (!at_end()) {
            std::size_t length = 0;
            auto cp = peek_code_point(length);
            if (cp && is_line_terminator(*cp)) break;
            index_ += length == 0 ? 1 : length;
          }
          continue;
        }
        if (next == '*') {
          std::size_t start = index_;
          std::size_t close = text_.find("*/", index_ + 2);
          if (close == std::string_view::npos) {
            return std::unexpected(error_at(start, "unterminated block comment"));
          }
          index_ = close + 2;
          continue;
        }
        return {};
      }
      if (c < 0x80) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x0B || c == 0x0C) {
          ++index_;
          continue;
        }
        return {};
      }
      std::size_t length = 0;
      auto cp = peek_code_point(length);
      if (!cp || !is_json5_space(*cp)) return {};
      index_ += length;
    }
    return {};
  }

  Status enter() {
    if (--depth_ == 0) {
      ++depth_;
      return std::unexpected(error(messages::recursion_limit_exceeded));
    }
    return {};
  }

  Status value(Value& out, Json5Node* node) {
    if (at_end()) return std::unexpected(error(messages::eof_value));
    std::size_t start = index_;
    char c = current();
    Status result;
    if (c == '{') {
      result = object(out, node);
    } else if (c == '[') {
      result = array(out, node);
    } else if (c == '"' || c == '\'') {
      std::string text;
      result = string(text);
      if (result) out = Value(std::move(text));
    } else if (c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9') || c == 'I' || c == 'N') {
      result = number(out);
    } else if (literal("true")) {
      out = Value(true);
    } else if (literal("false")) {
      out = Value(false);
    } else if (literal("null")) {
      out = Value();
    } else {
      return std::unexpected(error(messages::expected_value));
    }
    CORVANE_TRY(result);
    if (node != nullptr) node->span = Json5Span{start, index_};
    return {};
  }

  // A keyword that is not followed by an identifier character.
  bool literal(std::string_view word) {
    if (text_.substr(index_, word.size()) != word) return false;
    std::size_t after = index_ + word.size();
    if (after < text_.size()) {
      std::size_t position = after;
      auto cp = base::decode_utf8_at(text_, position);
      if (cp && is_identifier_part(*cp)) return false;
    }
    index_ = after;
    return true;
  }

  Status number(Value& out) {
    std::size_t start = index_;
    bool negative = false;
    if (current() == '+' || current() == '-') {
      negative = current() == '-';
      ++index_;
    }
    if (literal("Infinity") || literal("NaN")) {
      out = Value();  // non-finite numbers are held as null
      return {};
    }
    if (at_end()) return std::unexpected(error(messages::eof_value));
    if (current() == '0' && index_ + 1 < text_.size() &&
        (text_[index_ + 1] == 'x' || text_[index_ + 1] == 'X')) {
      index_ += 2;
      std::uint64_t value = 0;
      bool any = false;
      bool overflow = false;
      while (!at_end() && hex_digit(current()) >= 0) {
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) overflow = true;
        value = (value << 4) | static_cast<std::uint64_t>(hex_digit(current()));
        any = true;
        ++index_;
      }
      if (!any) return std::unexpected(error(messages::invalid_number));
      if (overflow) return std::unexpected(error_at(start, messages::number_out_of_range));
      CORVANE_TRY(check_number_end());
      return integer(out, negative, value, start);
    }
    std::size_t digits_start = index_;
    std::size_t integer_digits = 0;
    while (!at_end() && current() >= '0' && current() <= '9') {
      ++index_;
      ++integer_digits;
    }
    if (integer_digits > 1 && text_[digits_start] == '0') {
      return std::unexpected(error_at(digits_start, messages::invalid_number));
    }
    bool is_float = false;
    std::size_t fraction_digits = 0;
    if (!at_end() && current() == '.') {
      is_float = true;
      ++index_;
      while (!at_end() && current() >= '0' && current() <= '9') {
        ++index_;
        ++fraction_digits;
      }
    }
    if (integer_digits == 0 && fraction_digits == 0) {
      return std::unexpected(error_at(start, messages::invalid_number));
    }
    if (!at_end() && (current() == 'e' || current() == 'E')) {
      is_float = true;
      ++index_;
      if (!at_end() && (current() == '+' || current() == '-')) ++index_;
      std::size_t exponent_digits = 0;
      while (!at_end() && current() >= '0' && current() <= '9') {
        ++index_;
        ++exponent_digits;
      }
      if (exponent_digits == 0) return std::unexpected(error(messages::invalid_number));
    }
    CORVANE_TRY(check_number_end());
    if (!is_float) {
      std::uint64_t value = 0;
      auto [ptr, ec] = std::from_chars(text_.data() + digits_start,
                                       text_.data() + digits_start + integer_digits, value);
      if (ec != std::errc()) return std::unexpected(error_at(start, messages::number_out_of_range));
      return integer(out, negative, value, start);
    }
    // from_chars takes neither "+" nor a bare leading or trailing ".", so give it a plain form.
    std::string plain;
    if (negative) plain.push_back('-');
    if (integer_digits == 0) plain.push_back('0');
    std::string_view digits = text_.substr(digits_start, index_ - digits_start);
    for (std::size_t i = 0; i < digits.size(); ++i) {
      plain.push_back(digits[i]);
      bool bare_point = digits[i] == '.' &&
                        (i + 1 == digits.size() || digits[i + 1] == 'e' || digits[i + 1] == 'E');
      if (bare_point) plain.push_back('0');
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (ec == std::errc::result_out_of_range) {
      // Too large is infinite (held as null); too small is zero.
      bool large = false;
      std::size_t e = plain.find_first_of("eE");
      long exponent = 0;
      if (e != std::string::npos) {
        std::from_chars(plain.data() + e + 1 + (plain[e + 1] == '+' ? 1 : 0),
                        plain.data() + plain.size(), exponent);
      }
      large = exponent > 0 || integer_digits > 300;
      out = large ? Value() : Value(negative ? -0.0 : 0.0);
      return {};
    }
    if (ec != std::errc()) return std::unexpected(error_at(start, messages::invalid_number));
    out = std::isfinite(value) ? Value(value) : Value();
    return {};
  }

  Status integer(Value& out, bool negative, std::uint64_t magnitude, std::size_t start) {
    if (!negative) {
      out = Value(magnitude);
      return {};
    }
    if (magnitude == 0) {
      out = Value(-0.0);
      return {};
    }
    if (magnitude > (std::uint64_t{1} << 63)) {
      return std::unexpected(error_at(start, messages::number_out_of_range));
    }
    out = Value(magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<long long>::min()
                                                      : -static_cast<long long>(magnitude));
    return {};
  }

  // A number must not run into an identifier character ("5x", "0x1g").
  Status check_number_end() {
    if (at_end()) return {};
    std::size_t length = 0;
    auto cp = peek_code_point(length);
    if (cp && is_identifier_part(*cp)) return std::unexpected(error(messages::invalid_number));
    return {};
  }

  Result<std::uint32_t> hex(std::size_t count) {
    if (text_.size() - index_ < count) {
      index_ = text_.size();
      return std::unexpected(error(messages::eof_string));
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      int h = hex_digit(text_[index_ + i]);
      if (h < 0) return std::unexpected(error(messages::invalid_escape));
      value = value * 16 + static_cast<std::uint32_t>(h);
    }
    index_ += count;
    return value;
  }

  // \uXXXX, joining a surrogate pair; a lone surrogate cannot be held in UTF-8.
  Result<char32_t> unicode_escape() {
    std::uint32_t n = CORVANE_TRY(hex(4));
    if (n >= 0xDC00 && n <= 0xDFFF) return std::unexpected(error(messages::lone_leading_surrogate));
    if (n >= 0xD800 && n <= 0xDBFF) {
      if (text_.substr(index_, 2) != "\\u") {
        return std::unexpected(error(messages::unexpected_end_of_hex_escape));
      }
      index_ += 2;
      std::uint32_t low = CORVANE_TRY(hex(4));
      if (low < 0xDC00 || low > 0xDFFF) {
        return std::unexpected(error(messages::lone_leading_surrogate));
      }
      n = (((n - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
    }
    return static_cast<char32_t>(n);
  }

  Status string(std::string& out) {
    char quote = current();
    ++index_;
    while (true) {
      if (at_end()) return std::unexpected(error(messages::eof_string));
      char c = current();
      if (c == quote) {
        ++index_;
        return {};
      }
      if (c == '\n' || c == '\r') {
        return std::unexpected(error("line break inside a string"));
      }
      if (c != '\\') {
        std::size_t length = 0;
        auto cp = peek_code_point(length);
        if (!cp) return std::unexpected(error(messages::invalid_unicode_code_point));
        out.append(text_.substr(index_, length));
        index_ += length;
        continue;
      }
      ++index_;
      if (at_end()) return std::unexpected(error(messages::eof_string));
      char e = current();
      switch (e) {
        case 'b':
          out.push_back('\b');
          ++index_;
          break;
        case 'f':
          out.push_back('\f');
          ++index_;
          break;
        case 'n':
          out.push_back('\n');
          ++index_;
          break;
        case 'r':
          out.push_back('\r');
          ++index_;
          break;
        case 't':
          out.push_back('\t');
          ++index_;
          break;
        case 'v':
          out.push_back('\v');
          ++index_;
          break;
        case '0':
          ++index_;
          if (!at_end() && current() >= '0' && current() <= '9') {
            return std::unexpected(error(messages::invalid_escape));
          }
          out.push_back('\0');
          break;
        case 'x': {
          ++index_;
          std::uint32_t value = CORVANE_TRY(hex(2));
          base::append_utf8(out, static_cast<char32_t>(value));
          break;
        }
        case 'u': {
          ++index_;
          base::append_utf8(out, CORVANE_TRY(unicode_escape()));
          break;
        }
        case '\r':
          ++index_;
          if (!at_end() && current() == '\n') ++index_;
          break;
        case '\n':
          ++index_;
          break;
        default: {
          if (e >= '1' && e <= '9') return std::unexpected(error(messages::invalid_escape));
          std::size_t length = 0;
          auto cp = peek_code_point(length);
          if (!cp) return std::unexpected(error(messages::invalid_unicode_code_point));
          // An escaped U+2028 or U+2029 continues the line; any other character is itself.
          if (*cp != 0x2028 && *cp != 0x2029) out.append(text_.substr(index_, length));
          index_ += length;
        }
      }
    }
  }

  Status identifier(std::string& out) {
    bool first = true;
    while (!at_end()) {
      char32_t c;
      if (current() == '\\') {
        if (text_.substr(index_, 2) != "\\u")
          return std::unexpected(error(messages::invalid_escape));
        index_ += 2;
        c = CORVANE_TRY(unicode_escape());
        if (!(first ? is_identifier_start(c) : is_identifier_part(c))) {
          return std::unexpected(error(messages::invalid_escape));
        }
      } else {
        std::size_t length = 0;
        auto cp = peek_code_point(length);
        if (!cp) return std::unexpected(error(messages::invalid_unicode_code_point));
        if (!(first ? is_identifier_start(*cp) : is_identifier_part(*cp))) break;
        c = *cp;
        index_ += length;
      }
      base::append_utf8(out, c);
      first = false;
    }
    if (first) return std::unexpected(error(messages::key_must_be_a_string));
    return {};
  }

  Status object(Value& out, Json5Node* node) {
    CORVANE_TRY(enter());
    ++index_;
    out = Value(Object{});
    auto& members = out.as_object().members();
    std::optional<std::unordered_map<std::string, std::size_t>> index;
    auto body = [&]() -> Status {
      while (true) {
        CORVANE_TRY(skip_space());
        if (at_end()) return std::unexpected(error(messages::eof_object));
        if (current() == '}') {
          ++index_;
          return {};
        }
        std::size_t key_start = index_;
        std::string key;
        if (current() == '"' || current() == '\'') {
          CORVANE_TRY(string(key));
        } else {
          CORVANE_TRY(identifier(key));
        }
        std::size_t key_end = index_;
        CORVANE_TRY(skip_space());
        if (at_end()) return std::unexpected(error(messages::eof_object));
        if (current() != ':') return std::unexpected(error(messages::expected_colon));
        ++index_;
        CORVANE_TRY(skip_space());
        Value* target = nullptr;
        if (options_.duplicates != DuplicateKeys::keep_all) {
          std::size_t existing = find_member(members, index, key);
          if (existing != npos) {
            if (options_.duplicates == DuplicateKeys::reject) {
              return std::unexpected(error_at(key_start, messages::duplicate_json_key));
            }
            target = &members[existing].value;
          }
        }
        Json5Member* span_member = nullptr;
        if (node != nullptr) {
          node->members.push_back(Json5Member{key, Json5Span{key_start, key_end}, {}, {}});
          span_member = &node->members.back();
        }
        if (target == nullptr) {
          if (index) index->emplace(key, members.size());
          members.push_back(Member{std::move(key), Value()});
          target = &members.back().value;
        }
        CORVANE_TRY(value(*target, span_member ? &span_member->value : nullptr));
        CORVANE_TRY(skip_space());
        if (at_end()) return std::unexpected(error(messages::eof_object));
        if (current() == ',') {
          if (span_member) span_member->comma = index_;
          ++index_;
          continue;
        }
        if (current() == '}') {
          ++index_;
          return {};
        }
        return std::unexpected(error(messages::expected_object_comma_or_end));
      }
    };
    Status result = body();
    ++depth_;
    CORVANE_TRY(result);
    if (options_.key_order == KeyOrder::sorted && !out.as_object().is_sorted_by_key()) {
      out.as_object().sort_by_key();
    }
    return {};
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Small objects are scanned; a large one gets a key index, so that a configuration with
  // many keys is not read in quadratic time.
  static std::size_t find_member(const std::vector<Member>& members,
                                 std::optional<std::unordered_map<std::string, std::size_t>>& index,
                                 const std::string& key) {
    if (!index && members.size() <= 16) {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].key == key) return i;
      }
      return npos;
    }
    if (!index) {
      index.emplace();
      for (std::size_t i = 0; i < members.size(); ++i) index->emplace(members[i].key, i);
    }
    auto found = index->find(key);
    return found == index->end() ? npos : found->second;
  }

  Status array(Value& out, Json5Node* node) {
    CORVANE_TRY(enter());
    ++index_;
    out = Value(Array{});
    Array& elements = out.as_array();
    auto body = [&]() -> Status {
      while (true) {
        CORVANE_TRY(skip_space());
        if (at_end()) return std::unexpected(error(messages::eof_list));
        if (current() == ']') {
          ++index_;
          return {};
        }
        elements.emplace_back();
        Json5Node* element = nullptr;
        if (node != nullptr) element = &node->elements.emplace_back();
        CORVANE_TRY(value(elements.back(), element));
        CORVANE_TRY(skip_space());
        if (at_end()) return std::unexpected(error(messages::eof_list));
        if (current() == ',') {
          ++index_;
          continue;
        }
        if (current() == ']') {
          ++index_;
          return {};
        }
        return std::unexpected(error(messages::expected_list_comma_or_end));
      }
    };
    Status result = body();
    ++depth_;
    return result;
  }

  std::string_view text_;
  const ValueOptions& options_;
  bool spans_;
  std::size_t index_ = 0;
  std::uint8_t depth_ = Reader::default_depth;
};

}  // namespace

Result<Value> parse_json5(std::string_view text, const ValueOptions& options) {
  Json5Document document = CORVANE_TRY(Json5Parser(text, options, false).parse());
  return std::move(document.value);
}

Result<Json5Document> parse_json5_document(std::string_view text, const ValueOptions& options) {
  return Json5Parser(text, options, true).parse();
}

std::expected<std::optional<Value>, std::string_view> read_json5_entry(
    std::string_view text, std::span<const std::string> keys) {
  auto document = parse_json5(text);
  if (!document) return std::unexpected(k_native_config_invalid);
  const Value* current = &*document;
  for (const std::string& key : keys) {
    const Object* object = current->if_object();
    if (object == nullptr) return std::unexpected(k_native_config_invalid);
    current = object->find(key);
    if (current == nullptr) return std::optional<Value>();
  }
  return std::optional<Value>(*current);
}

}  // namespace corvane::json

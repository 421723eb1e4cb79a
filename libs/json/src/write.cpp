/*
 * Serialises values to JSON text by appending to a caller's string. The compact and pretty writers
 * recurse through arrays and objects and share one scalar writer, which in turn calls the public
 * write functions for strings, numbers and literals. Sorted key order is produced through a vector
 * of member pointers, so the value itself is not reordered. Doubles take the shortest digits that
 * read back to the same number and are then laid out in plain or exponent form.
 */
#include "corvane/json/write.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace corvane::json {

namespace {

struct EscapeTable {
  // 0: copied as is; otherwise the letter of a two-character escape, or 'u'.
  char escape[256] = {};
  constexpr EscapeTable() {
    // Control characters all start as 'u', and the five with a short form are overwritten
    // afterwards, so this loop has to come first. Bytes from 0x80 up stay 0, which lets UTF-8
    // sequences through untouched.
    for (int c = 0; c < 0x20; ++c) escape[c] = 'u';
    escape[0x08] = 'b';
    escape[0x09] = 't';
    escape[0x0A] = 'n';
    escape[0x0C] = 'f';
    escape[0x0D] = 'r';
    escape[static_cast<unsigned char>('"')] = '"';
    escape[static_cast<unsigned char>('\\')] = '\\';
  }
};
constexpr EscapeTable k_escape;

// Holds pointers into object, so it must outlive the result. The sort is stable: duplicate keys
// are written in their held order.
std::vector<const Member*> ordered_members(const Object& object, KeyOrder order) {
  std::vector<const Member*> members;
  members.reserve(object.size());
  for (const Member& member : object) members.push_back(&member);
  if (order == KeyOrder::sorted && !object.is_sorted_by_key()) {
    std::stable_sort(members.begin(), members.end(),
                     [](const Member* a, const Member* b) { return a->key < b->key; });
  }
  return members;
}

void write_scalar(const Value& value, std::string& out) {
  switch (value.kind()) {
    case Value::Kind::null:
      write_null(out);
      break;
    case Value::Kind::boolean:
      write_bool(out, value.as_bool());
      break;
    case Value::Kind::unsigned_integer:
      write_unsigned(out, value.as_unsigned());
      break;
    case Value::Kind::signed_integer:
      write_signed(out, value.as_signed());
      break;
    case Value::Kind::floating:
      write_double(out, value.as_double());
      break;
    case Value::Kind::string:
      write_string(out, value.as_string());
      break;
    // Arrays and objects are handled by the callers before they get here.
    default:
      break;
  }
}

void compact(const Value& value, std::string& out, KeyOrder order) {
  switch (value.kind()) {
    case Value::Kind::array: {
      out.push_back('[');
      bool first = true;
      for (const Value& element : value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        compact(element, out, order);
      }
      out.push_back(']');
      return;
    }
    case Value::Kind::object: {
      const Object& object = value.as_object();
      out.push_back('{');
      auto emit = [&](const Member& member, bool first) {
        if (!first) out.push_back(',');
        write_string(out, member.key);
        out.push_back(':');
        compact(member.value, out, order);
      };
      // Walks the members directly when their order already suits, which saves building the
      // pointer vector.
      if (order == KeyOrder::as_held || object.is_sorted_by_key()) {
        bool first = true;
        for (const Member& member : object) {
          emit(member, first);
          first = false;
        }
      } else {
        bool first = true;
        for (const Member* member : ordered_members(object, order)) {
          emit(*member, first);
          first = false;
        }
      }
      out.push_back('}');
      return;
    }
    default:
      write_scalar(value, out);
  }
}

void newline_indent(std::string& out, std::string_view indent, std::size_t depth) {
  out.push_back('\n');
  for (std::size_t i = 0; i < depth; ++i) out.append(indent);
}

// depth is the level of the line the value starts on. Children go one level deeper and the closing
// bracket returns to depth: with a two-space indent, the 1 in {"a":[1]} is indented by four
// spaces. Empty containers stay on one line.
void pretty(const Value& value, std::string& out, std::string_view indent, std::size_t depth,
            KeyOrder order) {
  switch (value.kind()) {
    case Value::Kind::array: {
      const Array& array = value.as_array();
      if (array.empty()) {
        out.append("[]");
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const Value& element : array) {
        if (!first) out.push_back(',');
        first = false;
        newline_indent(out, indent, depth + 1);
        pretty(element, out, indent, depth + 1, order);
      }
      newline_indent(out, indent, depth);
      out.push_back(']');
      return;
    }
    case Value::Kind::object: {
      const Object& object = value.as_object();
      if (object.empty()) {
        out.append("{}");
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const Member* member : ordered_members(object, order)) {
        if (!first) out.push_back(',');
        first = false;
        newline_indent(out, indent, depth + 1);
        write_string(out, member->key);
        out.append(": ");
        pretty(member->value, out, indent, depth + 1, order);
      }
      newline_indent(out, indent, depth);
      out.push_back('}');
      return;
    }
    default:
      write_scalar(value, out);
  }
}

}  // namespace

// Copies unescaped stretches in one append instead of byte by byte. run marks where the pending
// stretch begins: for a, newline, b, the loop appends "a", then the two-character escape, and
// moves run to 2, leaving "b" for the append after the loop.
void write_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  const char* data = text.data();
  std::size_t size = text.size();
  std::size_t run = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // The cast keeps the index within 0 to 255; a plain char may be negative for bytes from 0x80
    // up.
    char escape = k_escape.escape[static_cast<unsigned char>(data[i])];
    if (escape == 0) continue;
    out.append(data + run, i - run);
    run = i + 1;
    if (escape == 'u') {
      auto c = static_cast<unsigned char>(data[i]);
      char buffer[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      out.append(buffer, 6);
    } else {
      char buffer[2] = {'\\', escape};
      out.append(buffer, 2);
    }
  }
  out.append(data + run, size - run);
  out.push_back('"');
}

void write_unsigned(std::string& out, std::uint64_t value) {
  // The largest value, 18446744073709551615, fills all 20 characters.
  char buffer[20];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

void write_signed(std::string& out, std::int64_t value) {
  // The longest case is the minimum, with 19 digits and a sign, which is exactly 20.
  char buffer[20];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

void write_bool(std::string& out, bool value) { out.append(value ? "true" : "false"); }

void write_null(std::string& out) { out.append("null"); }

namespace {

// Appends the laid-out text of a finite double.
void append_double(std::string& out, double value, bool exponent_plus_sign) {
  // True for both zeros; signbit then picks out the negative one.
  if (value == 0) {
    out.append(std::signbit(value) ? "-0.0" : "0.0");
    return;
  }
  char buffer[32];
  // Without a precision, to_chars gives the shortest text that reads back to the same double. That
  // is at most 17 digits, so both buffers are large enough.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  std::size_t e = text.find('e');
  char digits[20];
  std::size_t n = 0;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits[n++] = c;
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  // from_chars accepts a leading minus but not a plus.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  std::string_view all(digits, n);
  if (exponent >= -5 && exponent <= 15) {
    if (exponent >= 0) {
      // units counts the digits before the point. 1500 has digits "15" and exponent 3, so units is
      // 4: two zeros are added, then ".0", which keeps the number distinct from an integer. 12.25
      // has digits "1225" and exponent 1, so it splits after two digits.
      auto units = static_cast<std::size_t>(exponent) + 1;
      if (n <= units) {
        out.append(all);
        out.append(units - n, '0');
        out.append(".0");
      } else {
        out.append(all.substr(0, units));
        out.push_back('.');
        out.append(all.substr(units));
      }
    } else {
      out.append("0.");
      // 0.00015 has digits "15" and exponent -4, so three zeros follow the point.
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(all);
    }
    return;
  }
  // Reached for exponents below -5 or above 15. 2.5e-7 comes out as 2.5e-7, and 1e16 as 1e+16 or
  // 1e16 depending on exponent_plus_sign.
  out.push_back(all.front());
  if (n > 1) {
    out.push_back('.');
    out.append(all.substr(1));
  }
  out.push_back('e');
  if (exponent < 0) {
    out.push_back('-');
  } else if (exponent_plus_sign) {
    out.push_back('+');
  }
  write_unsigned(out, static_cast<std::uint64_t>(std::abs(exponent)));
}

}  // namespace

void write_double(std::string& out, double value) {
  // JSON has no text for NaN or infinity, so null takes their place and the number is lost on
  // reading back.
  if (!std::isfinite(value)) {
    write_null(out);
    return;
  }
  append_double(out, value, true);
}

// Unlike write_double, spells out non-finite values, so its result is not always valid JSON.
std::string format_double(double value, bool exponent_plus_sign) {
  std::string out;
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  append_double(out, value, exponent_plus_sign);
  return out;
}

// Appends to out without clearing it, as write_pretty does; the two string-returning functions
// start from an empty string.
void write_compact(const Value& value, std::string& out, KeyOrder order) {
  compact(value, out, order);
}

std::string to_compact_string(const Value& value, KeyOrder order) {
  std::string out;
  out.reserve(128);
  compact(value, out, order);
  return out;
}

void write_pretty(const Value& value, std::string& out, std::string_view indent, KeyOrder order) {
  pretty(value, out, indent, 0, order);
}

std::string to_pretty_string(const Value& value, std::string_view indent, KeyOrder order) {
  std::string out;
  out.reserve(128);
  pretty(value, out, indent, 0, order);
  return out;
}

}  // namespace corvane::json

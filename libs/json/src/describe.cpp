#include "corvane/json/describe.hpp"

#include <fmt/format.h>

#include "corvane/base/utf8.hpp"
#include "corvane/json/value.hpp"
#include "corvane/json/write.hpp"

namespace corvane::json::detail {

std::string describe_unsigned(std::uint64_t value) { return fmt::format("integer `{}`", value); }

std::string describe_signed(std::int64_t value) { return fmt::format("integer `{}`", value); }

std::string describe_float(double value) {
  return fmt::format("floating point `{}`", format_double(value, false));
}

std::string describe_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

// The text in double quotes, with the quote, the backslash and control characters escaped.
std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  std::size_t position = 0;
  while (position < text.size()) {
    std::size_t before = position;
    auto code_point = base::decode_utf8_at(text, position);
    if (!code_point) {
      out.append("\\u{fffd}");
      position = before + 1;
      continue;
    }
    char32_t c = *code_point;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case 0:
        out.append("\\0");
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out.append(fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c)));
        } else {
          out.append(text.substr(before, position - before));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string describe_value(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::boolean:
      return describe_bool(value.as_bool());
    case Value::Kind::unsigned_integer:
      return describe_unsigned(value.as_unsigned());
    case Value::Kind::signed_integer:
      return describe_signed(value.as_signed());
    case Value::Kind::floating:
      return describe_float(value.as_double());
    case Value::Kind::string:
      return describe_string(value.as_string());
    case Value::Kind::array:
      return "sequence";
    case Value::Kind::object:
      return "map";
  }
  return "value";
}

std::string one_of(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0:
      return "nothing";
    case 1:
      return fmt::format("`{}`", names[0]);
    case 2:
      return fmt::format("`{}` or `{}`", names[0], names[1]);
    default:
      break;
  }
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(fmt::format("`{}`", names[i]));
  }
  return out;
}

Error invalid_type(std::string_view found, std::string_view expected) {
  return Error{fmt::format("invalid type: {}, expected {}", found, expected), 0, 0};
}

Error invalid_value(std::string_view found, std::string_view expected) {
  return Error{fmt::format("invalid value: {}, expected {}", found, expected), 0, 0};
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return Error{fmt::format("invalid length {}, expected {}", length, expected), 0, 0};
}

Error missing_field(std::string_view key) {
  return Error{fmt::format("missing field `{}`", key), 0, 0};
}

Error duplicate_field(std::string_view key) {
  return Error{fmt::format("duplicate field `{}`", key), 0, 0};
}

Error unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  if (expected.empty()) {
    return Error{fmt::format("unknown field `{}`, there are no fields", key), 0, 0};
  }
  return Error{fmt::format("unknown field `{}`, expected {}", key, one_of(expected)), 0, 0};
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty()) {
    return Error{fmt::format("unknown variant `{}`, there are no variants", name), 0, 0};
  }
  return Error{fmt::format("unknown variant `{}`, expected {}", name, one_of(expected)), 0, 0};
}

std::string struct_expected(std::string_view name) { return fmt::format("struct {}", name); }

std::string struct_with_elements(std::string_view name, std::size_t fields) {
  return fmt::format("struct {} with {} {}", name, fields, fields == 1 ? "element" : "elements");
}

}  // namespace corvane::json::detail

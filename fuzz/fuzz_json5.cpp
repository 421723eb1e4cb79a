// Fuzz target: the JSON5 reader with and without spans. Whatever it reads must write to JSON
// that the strict reader reads back as the same value, and every recorded span must lie
// inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "corvane/json/json5.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/write.hpp"

namespace json = corvane::json;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_spans(const json::Json5Node& node, std::size_t size) {
  check(node.span.start <= node.span.end && node.span.end <= size);
  for (const json::Json5Member& member : node.members) {
    check(member.key_span.start < member.key_span.end && member.key_span.end <= size);
    check(node.span.start <= member.key_span.start && member.key_span.end <= node.span.end);
    if (member.comma) check(*member.comma < node.span.end);
    check_spans(member.value, size);
  }
  for (const json::Json5Node& element : node.elements) check_spans(element, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = json::parse_json5(text);
  auto document = json::parse_json5_document(text);
  check(value.has_value() == document.has_value());
  if (!value) return 0;
  check(document->value == *value);
  check_spans(document->root, size);
  std::string compact = json::to_compact_string(*value);
  auto strict = json::parse_value(compact);
  check(strict.has_value());
  check(*strict == *value);
  std::string keys[] = {"a", "b"};
  (void)json::read_json5_entry(text, keys);
  return 0;
}

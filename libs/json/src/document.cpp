#include "corvane/json/document.hpp"

#include "corvane/json/reader.hpp"
#include "corvane/json/write.hpp"

namespace corvane::json {

Result<Value> parse_strict_document(std::string_view bytes) {
  return parse_value(bytes, ValueOptions::strict());
}

DocumentResult decode_strict_document(std::string_view bytes, std::size_t limit) {
  if (bytes.size() > limit) return std::unexpected(k_metadata_too_large);
  auto value = parse_strict_document(bytes);
  if (!value) return std::unexpected(k_invalid_json);
  return std::move(*value);
}

EncodeResult encode_canonical_document(const Value& value, std::size_t limit) {
  std::string out;
  out.reserve(128);
  write_pretty(value, out, "  ", KeyOrder::sorted);
  out.push_back('\n');
  if (out.size() > limit) return std::unexpected(k_metadata_too_large);
  return out;
}

}  // namespace corvane::json

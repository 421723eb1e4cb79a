/*
 * Stores source provider errors as JSON and checks the text of provider ids, reporting a bad id as
 * such an error. The JSON side shares one key array between lookup, reading and writing.
 */
#include "corvane/persistence/records/source_provider_error.hpp"

#include <array>

namespace corvane::persistence {
namespace {

constexpr std::array<std::string_view, 5> k_error_keys = {"code", "message", "field", "retryable",
                                                          "warning_only"};

// Accepts a lower-case ASCII letter anywhere, and a digit or hyphen after the first byte. So
// "a1-b" and "a-" pass, while "1a", "-a" and "Ab" do not. Bytes outside ASCII also fail.
bool provider_id_byte(char c, bool first) {
  if (c >= 'a' && c <= 'z') return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::optional<std::size_t> source_provider_error_field_id(std::string_view key) {
  for (std::size_t i = 0; i < k_error_keys.size(); ++i) {
    if (k_error_keys[i] == key) return i;
  }
  return std::nullopt;
}

// The field key may be absent and warning_only falls back to false; the other three keys must be
// present.
json::Status read_source_provider_error(json::Reader& reader, SourceProviderError& out) {
  return json::RecordReader("SourceProviderError")
      .required(k_error_keys[0], out.code)
      .required(k_error_keys[1], out.message)
      .optional(k_error_keys[2], out.field)
      .required(k_error_keys[3], out.retryable)
      .defaulted(k_error_keys[4], out.warning_only, false)
      .read(reader);
}

json::Status write_source_provider_error(std::string& out, const SourceProviderError& error) {
  json::ObjectWriter writer(out);
  writer.field(k_error_keys[0], error.code)
      .field(k_error_keys[1], error.message)
      .field(k_error_keys[2], error.field)
      .field(k_error_keys[3], error.retryable);
  // Written only when true, as the reader takes an absent key as false.
  if (error.warning_only) writer.field(k_error_keys[4], true);
  return writer.finish();
}

std::expected<std::string, SourceProviderError> parse_source_provider_id(std::string text) {
  // The loop never runs for an empty text, so emptiness has to be ruled out here. It stops at the
  // first byte that fails.
  bool valid = !text.empty();
  for (std::size_t i = 0; valid && i < text.size(); ++i) valid = provider_id_byte(text[i], i == 0);
  if (valid) return text;
  // The rejected text is appended to the message so that the reader of the error can see which id
  // was refused.
  return std::unexpected(SourceProviderError::with_message(
      k_invalid_provider_id_code, std::string(k_invalid_provider_id_message) + text, false));
}

}  // namespace corvane::persistence

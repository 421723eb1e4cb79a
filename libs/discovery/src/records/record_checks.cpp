/*
 * Small checks and conversions shared by the record code: the version and size test for provider
 * JSON, the mapping of preflight error texts to codes, and the framing of fields fed to a digest.
 */
#include "corvane/discovery/records/record_checks.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

#include "corvane/json/write.hpp"
#include "corvane/persistence/artifacts/content_scan.hpp"

namespace corvane::discovery {

base::MessageResult<void> check_versioned_json_object(std::string_view name,
                                                      const json::Value& value, std::size_t limit) {
  // A value that is not an object is treated like one without a version. The version must be an
  // unsigned number, so "1" as a string or -1 is refused.
  const json::Value* version = value.is_object() ? value.find("version") : nullptr;
  if (version == nullptr || !version->is_unsigned()) {
    return std::unexpected(fmt::format("{} must be a versioned JSON object", name));
  }
  // The size is that of the compact text, so the original spacing does not count, and a value of
  // exactly the limit passes.
  if (json::to_compact_string(value).size() > limit) {
    return std::unexpected(fmt::format("{} exceeds {} bytes", name, limit));
  }
  return {};
}

PreflightError map_preflight_error(std::string context, std::string_view error_text) {
  if (error_text == "subagent_state_stale" || error_text == "subagent_skill_referenced") {
    return {std::move(context), std::string(error_text), std::string(error_text)};
  }
  // A link inside the library's copy is named as such, not as a change made meanwhile.
  if (error_text.ends_with(persistence::k_content_redirected)) {
    return {std::move(context), persistence::k_content_link_code, std::string(error_text)};
  }
  // Matched by ending, so text placed before the marker does not hide it; the full text is kept as
  // the message.
  if (error_text.ends_with(persistence::k_content_mounted)) {
    return {std::move(context), persistence::k_content_mount_code, std::string(error_text)};
  }
  return {std::move(context), "preflight_failed", std::string(error_text)};
}

// Writes the length as eight bytes, lowest first, ahead of the content: 300 becomes 0x2c, 0x01 and
// six zeros. Without it the fields "ab", "c" and "a", "bc" would feed the digest the same bytes.
// Changing the width or byte order changes every digest built this way.
void digest_field(base::Sha256& digest, std::string_view bytes) {
  std::uint64_t length = bytes.size();
  std::array<std::uint8_t, 8> prefix{};
  for (auto& byte : prefix) {
    byte = static_cast<std::uint8_t>(length & 0xff);
    length >>= 8;
  }
  digest.update(prefix);
  digest.update(bytes);
}

}  // namespace corvane::discovery

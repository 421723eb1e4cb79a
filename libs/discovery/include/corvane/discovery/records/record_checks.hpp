// Small checks shared by the discovery service: that a JSON record written by a source provider
// is a versioned object of bounded size, the public code of a decision preflight failure, and
// one length-prefixed field fed into a running digest.
//
// Pure functions (digest_field changes only the digest it is given); any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/base/sha256.hpp"
#include "corvane/json/value.hpp"

namespace corvane::discovery {

// The limits of the provider records.
inline constexpr std::size_t k_provider_record_json_limit = 65536;
inline constexpr std::size_t k_read_token_json_limit = 8192;

inline constexpr std::string_view k_provider_state_name = "provider_state";
inline constexpr std::string_view k_metadata_name = "metadata";
inline constexpr std::string_view k_read_token_name = "read_token";
inline constexpr std::string_view k_restored_configuration_name = "restored configuration";

// Accepted when `value` is an object whose "version" is a non-negative integer (not 1.0, not
// "1") and whose compact text, keys in byte order, is at most `limit` bytes. The failure is
// "{name} must be a versioned JSON object" or "{name} exceeds {limit} bytes".
base::MessageResult<void> check_versioned_json_object(std::string_view name,
                                                      const json::Value& value, std::size_t limit);

struct PreflightError {
  std::string context;
  std::string code;
  std::string message;

  friend bool operator==(const PreflightError&, const PreflightError&) = default;
};

// The two subagent refusals keep their text as code; anything else is "preflight_failed".
PreflightError map_preflight_error(std::string context, std::string_view error_text);

// Feeds the field's byte length (unsigned 64-bit, little-endian), then its bytes, so that
// adjacent fields cannot run into each other.
void digest_field(base::Sha256& digest, std::string_view bytes);

}  // namespace corvane::discovery

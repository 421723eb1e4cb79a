// The documents exchanged with source-provider extensions: what the host writes (the user's add
// input, a saved source, a saved candidate, a discovery scope; compact JSON, members in the
// order below) and the strict readers of what extensions answer (a normalized input, a read
// plan, one access plan or an array of them). These keys and rules are the extension interface:
// extensions written by others rely on them.
//
// Readers take one JSON document in object or array form; an unknown or repeated key, a missing
// field, a wrong type or anything but whitespace after it fails with the reader's text and
// position ("unknown field `note`, expected `providerKey` or `canonicalInput` at line 1 column
// 28"). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/json/value.hpp"
#include "corvane/source_providers/source_provider.hpp"

namespace corvane::source_providers {

inline constexpr std::string_view k_normalize_input_export = "normalize-input";
inline constexpr std::string_view k_plan_add_export = "plan-add";
inline constexpr std::string_view k_plan_refresh_export = "plan-refresh";
inline constexpr std::string_view k_plan_discover_export = "plan-discover";
inline constexpr std::string_view k_plan_read_export = "plan-read";

inline constexpr std::string_view k_git_backend = "git";
inline constexpr std::string_view k_local_backend = "local";

// How the host reaches one source. Null and an absent key both read as none.
struct SourceAccessPlan {
  std::string backend;
  std::string provider_key;
  std::string name;
  std::string locator;
  std::optional<std::string> remote;
  std::optional<std::string> reference;
  std::optional<std::string> subpath;
  std::optional<std::string> root;
  json::Value provider_state;
  json::Value metadata;
  std::optional<std::uint32_t> configuration_restored_version;

  friend bool operator==(const SourceAccessPlan&, const SourceAccessPlan&) = default;
};

// The answer of "normalize-input".
struct NormalizedInput {
  std::string provider_key;
  std::map<std::string, std::string> canonical_input;  // a repeated key keeps the later value

  friend bool operator==(const NormalizedInput&, const NormalizedInput&) = default;
};

// The answer of "plan-read".
struct ReadPlan {
  std::string backend;
  std::string source_id;
  std::string revision;
  std::string locator;
  std::string relative_path;
  std::string content_path;

  friend bool operator==(const ReadPlan&, const ReadPlan&) = default;
};

// The reader's display text: the description, " at line L column C".
using AnswerReadError = std::string;

std::expected<NormalizedInput, AnswerReadError> deserialize_normalized_input(std::string_view text);
std::expected<ReadPlan, AnswerReadError> deserialize_read_plan(std::string_view text);
std::expected<SourceAccessPlan, AnswerReadError> deserialize_access_plan_answer(
    std::string_view text);
std::expected<std::vector<SourceAccessPlan>, AnswerReadError> deserialize_access_plan_list_answer(
    std::string_view text);

// The writers fail only on text that is not UTF-8, which JSON cannot carry.
base::MessageResult<std::string> serialize_source_input(const SourceInput& input);
// "source_id", "provider_key", "name", "locator", "revision", "provider_state", "metadata".
base::MessageResult<std::string> serialize_saved_source_for_extension(
    const SavedSourceRecord& source);
// "source", "item_id", "name", "kind" ("skill"), "relative_path", "expected_content_hash"
// (null when none), "read_token".
base::MessageResult<std::string> serialize_candidate_for_extension(
    const CandidateReference& candidate);
// The JSON string "all", or {"directory":{"path":P}}.
std::string serialize_discovery_scope(const DiscoveryScope& scope);

}  // namespace corvane::source_providers

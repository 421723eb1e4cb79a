/*
 * Checks the candidates a provider returned and turns them into accepted records with normalized
 * paths and derived ids. The check is all or nothing: the first bad candidate ends it with a
 * provider contract error, and those accepted before it are dropped. Its blank-text test is also
 * used on the identity fields of a source record.
 */
#include "corvane/discovery/records/candidate_checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "corvane/base/utf8.hpp"
#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/discovery/records/record_checks.hpp"

namespace corvane::discovery {
namespace {

namespace ext = extension_runtime;

std::unexpected<SourceLifecycleError> contract_failure(std::string message) {
  return std::unexpected(SourceLifecycleError::provider_contract(std::move(message)));
}

// The hash and the description may be absent, but when present they must not be blank. The
// description limit counts bytes, not characters.
bool member_is_usable(const source_providers::ProviderCandidate& candidate) {
  if (!base::is_valid_utf8(candidate.name) || content_contracts::name_key(candidate.name).empty()) {
    return false;
  }
  if (candidate.content_hash && is_blank_text(*candidate.content_hash)) return false;
  if (candidate.description && (is_blank_text(*candidate.description) ||
                                candidate.description->size() > k_description_max_bytes)) {
    return false;
  }
  return true;
}

}  // namespace

// Text that is not valid UTF-8 counts as blank, so callers need no separate encoding check.
bool is_blank_text(std::string_view text) {
  return !base::is_valid_utf8(text) || base::trim_unicode_white_space(text).empty();
}

std::expected<std::vector<AcceptedCandidate>, SourceLifecycleError> check_provider_candidates(
    const ext::SourceProviderDescriptor& descriptor, std::string_view source_id,
    const std::vector<source_providers::ProviderCandidate>& candidates) {
  std::vector<AcceptedCandidate> accepted;
  accepted.reserve(candidates.size());
  std::set<std::string, std::less<>> seen_paths;
  // An empty list of supported kinds means no restriction, not that nothing is supported.
  const bool skills_supported =
      descriptor.supported_kinds.empty() ||
      std::ranges::find(descriptor.supported_kinds, ext::ContentKind::skill) !=
          descriptor.supported_kinds.end();
  for (const auto& candidate : candidates) {
    // Tested inside the loop, so a provider without skill support still passes when it returns no
    // candidates.
    if (!skills_supported) {
      return contract_failure(fmt::format("provider {} returned unsupported content kind {}",
                                          descriptor.id, content_contracts::k_candidate_kind_text));
    }
    auto path = content_contracts::normalize_source_relative_path(candidate.relative_path);
    if (!path) return contract_failure(std::move(path.error()));
    if (!member_is_usable(candidate))
      return contract_failure(std::string(k_invalid_member_message));
    auto token = check_versioned_json_object(k_read_token_name, candidate.read_token,
                                             k_read_token_json_limit);
    if (!token) return contract_failure(std::move(token.error()));
    // Duplicates are looked for after normalization, so two spellings that normalize to the same
    // path collide here instead of yielding the same candidate id twice.
    if (!seen_paths.insert(*path).second) {
      return contract_failure(
          fmt::format("provider {} returned a duplicate relative path", descriptor.id));
    }
    auto id = content_contracts::candidate_id(source_id, *path);
    if (!id) return contract_failure(std::move(id.error()));
    // The path is moved only now, after the set took its own copy and the id was derived from it.
    accepted.push_back(AcceptedCandidate{std::move(*id), candidate.name, std::move(*path),
                                         candidate.description, candidate.content_hash,
                                         candidate.read_token});
  }
  return accepted;
}

}  // namespace corvane::discovery

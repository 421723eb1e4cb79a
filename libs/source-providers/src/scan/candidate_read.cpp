/*
 * Reads a skill found in a local directory source and checks whether such a skill is still there.
 * Both paths take the content location from the candidate's read token, which is validated before
 * it is used. Reading returns the content and can compare it with an expected hash. Checking works
 * on a fresh observation of the source: a listed candidate is present with a newly computed hash,
 * and an unlisted one is looked up on disk before it is called absent.
 */
#include "corvane/source_providers/scan/candidate_read.hpp"

#include <filesystem>
#include <utility>

#include "corvane/content_contracts/skill_folder_reader.hpp"
#include "corvane/content_contracts/source_observation_error.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/source_providers/scan/directory_observation.hpp"
#include "corvane/source_providers/scan/local_path.hpp"

namespace corvane::source_providers {
namespace {

using content_contracts::map_source_io_error;
using content_contracts::ReadLimits;

std::unexpected<SourceProviderError> failure(std::string_view code, std::string_view message,
                                             bool retryable) {
  return std::unexpected(SourceProviderError::make(code, message, retryable));
}

std::unexpected<SourceProviderError> io_failure(const platform::FsError& error) {
  return std::unexpected(
      map_source_io_error(content_contracts::SourceObservationError::io(to_io_error(error))));
}

}  // namespace

ProviderResult<std::string> parse_read_token(const json::Value& token,
                                             std::string_view relative_path) {
  const json::Value* version = token.find(k_version_key);
  const json::Value* relative = token.find(k_token_relative_path);
  // The path in the token must equal the candidate's own, so a token issued for one candidate
  // cannot be used to read another.
  const bool valid = token.is_object() && version != nullptr && version->is_unsigned() &&
                     version->as_unsigned() == 1 && relative != nullptr && relative->is_string() &&
                     relative->as_string() == relative_path;
  if (!valid) return failure("unsafe_content", k_read_token_invalid, false);
  const json::Value* content = token.find(k_token_content_path);
  // The content path is optional: when it is missing or not a string, the content is taken from
  // the candidate's relative path.
  std::string content_path = content != nullptr && content->is_string()
                                 ? content->as_string()
                                 : std::string(relative_path);
  // An empty path names the source root itself and needs no normalizing. For other paths the
  // normalized form serves only as a test, and the text is returned as the token holds it.
  if (!content_path.empty()) {
    auto normalized = normalize_relative_path(content_path);
    if (!normalized) return std::unexpected(map_source_io_error(normalized.error()));
  }
  return content_path;
}

ProviderResult<ContentBundle> verify_expected_content_hash(
    ContentBundle bundle, const std::optional<std::string>& expected_content_hash) {
  // Without an expected hash the bundle passes unchanged. A mismatch means the content changed
  // since the hash was taken, and it is marked retryable, unlike an invalid token.
  if (expected_content_hash && content_contracts::content_hash(bundle) != *expected_content_hash) {
    return failure(k_stale_candidate_code, k_stale_candidate, true);
  }
  return bundle;
}

ProviderResult<ContentBundle> read_directory_candidate(const CandidateReference& reference,
                                                       const CancellationFlag& cancellation) {
  // The flag is looked at only here, since the content read below does not receive it.
  if (cancellation.is_cancelled())
    return std::unexpected(content_contracts::cancelled_provider_error());
  auto content_path = parse_read_token(reference.read_token, reference.relative_path);
  if (!content_path) return std::unexpected(std::move(content_path.error()));
  auto bundle = content_contracts::read_skill_content(reference.source.locator, *content_path,
                                                      reference.item_id, reference.name,
                                                      ReadLimits::in_memory());
  if (!bundle) {
    const auto* io = bundle.error().get_if<content_contracts::SourceObservationError::Io>();
    // Content that has disappeared gets its own code, so callers can tell it from other read
    // errors such as denied access.
    if (io != nullptr && io->error.is_not_found()) {
      return failure(k_candidate_missing_code, k_candidate_missing, true);
    }
    return std::unexpected(map_source_io_error(bundle.error()));
  }
  return verify_expected_content_hash(std::move(*bundle), reference.expected_content_hash);
}

ProviderResult<CandidateCheckOutcome> check_directory_candidate(
    ProviderSourceRecord observed, const CandidateCheckRequest& request,
    const CancellationFlag& cancellation) {
  if (cancellation.is_cancelled())
    return std::unexpected(content_contracts::cancelled_provider_error());
  for (const ProviderCandidate& candidate : observed.candidates) {
    if (candidate.relative_path != request.relative_path) continue;
    auto content_path = parse_read_token(candidate.read_token, candidate.relative_path);
    if (!content_path) return std::unexpected(std::move(content_path.error()));
    // The content is read again for its hash, so the result reflects the files as they are now.
    // This read receives the cancellation flag.
    auto hash = content_contracts::read_skill_directory(observed.locator, *content_path,
                                                        cancellation, ReadLimits::streaming());
    if (!hash) return std::unexpected(map_source_io_error(hash.error()));
    // A copy is needed because candidate refers into observed, which is moved into the outcome
    // below.
    ProviderCandidate live = candidate;
    live.content_hash = std::move(*hash);
    return CandidateCheckOutcome{
        CandidateCheckOutcome::Present{std::move(observed), std::move(live), {}}};
  }

  // Not observed: absent, unless a skill is there that the observation could not list.
  auto member = normalize_relative_path(request.relative_path);
  if (!member) return std::unexpected(map_source_io_error(member.error()));
  if (member->empty()) return failure("unsafe_content", k_member_path_empty, false);
  const std::filesystem::path locator{observed.locator};
  // Covers a source whose root is itself the skill: with locator /home/ann/my-skill and member
  // my-skill, the folder is the locator and not /home/ann/my-skill/my-skill.
  const bool member_is_root = last_component(locator) == *member;
  const std::filesystem::path folder = member_is_root ? locator : locator / *member;
  // Moves observed into the outcome, so it may run only once and observed must not be used
  // afterwards. Each call below returns at once.
  auto absent = [&]() {
    return CandidateCheckOutcome{CandidateCheckOutcome::Absent{std::move(observed), {}}};
  };
  auto folder_status = platform::inspect_entry(folder);
  if (!folder_status) {
    // Only a not-found error counts as absence. Any other failure is returned as an error, so a
    // folder that cannot be inspected is not reported as a removed skill.
    if (folder_status.error().is_not_found()) return absent();
    return io_failure(folder_status.error());
  }
  if (!folder_status->is_directory())
    return failure("unsafe_content", k_member_not_directory, false);
  auto manifest_status = platform::inspect_entry(folder / content_contracts::k_skill_manifest);
  if (!manifest_status) {
    // A folder without a manifest is not a skill, so the member counts as absent even though the
    // folder exists.
    if (manifest_status.error().is_not_found()) return absent();
    return io_failure(manifest_status.error());
  }
  if (!manifest_status->is_regular_file()) {
    return failure("unsafe_content", content_contracts::k_manifest_not_regular, false);
  }
  // The path is relative to the locator, so a skill at the root is read with an empty path. The
  // bundle serves only to find out what is wrong and is not returned.
  auto bundle = content_contracts::read_skill_content(
      observed.locator, member_is_root ? std::string() : *member, k_member_check_origin,
      k_member_check_origin, ReadLimits::in_memory());
  if (!bundle) return std::unexpected(map_source_io_error(bundle.error()));
  if (auto valid = content_contracts::validate_content_bundle(*bundle); !valid) {
    return std::unexpected(
        SourceProviderError::with_message("unsafe_content", valid.error().message(), false));
  }
  // Reached when the skill reads and validates although the observation did not list it, for
  // example because it was created in between. The two results disagree, so the answer is a
  // retryable error and neither present nor absent.
  return failure("source_io", k_member_not_represented, true);
}

}  // namespace corvane::source_providers

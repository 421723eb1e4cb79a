/*
 * Turns a remote and a reference into a record of the skills found at one commit. The Git program
 * is resolved first, then the remote is fetched into a cache folder named after the source id, the
 * fetched reference is resolved to a commit id, and the skills are listed at that commit. Errors
 * of the cache layer pass through map_source_io_error, so callers see provider errors. The path
 * and program helpers here also serve the operations on saved sources, which therefore find the
 * same cache folder again.
 */
#include "corvane/source_providers/git/git_access.hpp"

#include <utility>

#include "corvane/base/hex.hpp"
#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/source_providers/git/skill_listing.hpp"
#include "corvane/source_providers/progress/progress_batcher.hpp"
#include "corvane/source_providers/scan/directory_observation.hpp"

namespace corvane::source_providers {

using content_contracts::map_source_io_error;

ProviderResult<std::filesystem::path> resolve_git_program(const GitAccessContext& context) {
  if (!context.git) {
    return std::unexpected(
        SourceProviderError::make("provider_unavailable", "Git is not available", true));
  }
  auto git = context.git->current();
  if (!git) {
    return std::unexpected(
        SourceProviderError::with_message("provider_unavailable", git.error().message, true));
  }
  return std::filesystem::path(git->path);
}

// The same id gives the same path on every call, which is how a later read or removal finds the
// cache that a sync made. The check allows 64 lower-case hex digits and nothing else, so the
// result is one component directly below cache_root.
GitResult<std::filesystem::path> git_source_cache_path(const std::filesystem::path& cache_root,
                                                       std::string_view source_id) {
  // Ids come from the store; one that is not an id must never name a folder to write or remove.
  if (!base::is_lower_hex(source_id, 64)) {
    return std::unexpected(
        SourceObservationError::unsafe_content(std::string(k_invalid_source_id)));
  }
  return cache_root / (std::string(source_id) + std::string(k_git_cache_suffix));
}

ProviderResult<ProviderSourceRecord> sync_git_access(const GitAccessContext& context,
                                                     const GitAccessRequest& request,
                                                     SourceOperationContext& operation) {
  auto program = resolve_git_program(context);
  if (!program) return std::unexpected(std::move(program.error()));
  // The id depends on the provider id and key, not on the remote: a changed remote under the same
  // key is fetched into the same cache folder.
  const std::string source_id =
      content_contracts::source_id(request.provider_id, request.provider_key);
  // The runs of this call are retained, when they must be, apart from the provider's others.
  const platform::ProcessOwner owner = platform::register_process_owner(context.owner);
  auto cache_path = git_source_cache_path(context.cache_root, source_id);
  if (!cache_path) return std::unexpected(map_source_io_error(cache_path.error()));

  auto cache =
      ensure_repository_cache(owner, *program, *cache_path, request.remote, request.reference,
                              operation.cancellation, context.remote_settings);
  if (!cache) return std::unexpected(map_source_io_error(cache.error()));
  if (operation.cancellation.is_cancelled()) {
    return std::unexpected(content_contracts::cancelled_provider_error());
  }
  // The fetch writes whatever was requested to this one local reference, so it is resolved here
  // instead of request.reference, which need not exist in the cache.
  auto revision = resolve_repository_revision(*cache, k_git_source_reference);
  if (!revision) return std::unexpected(map_source_io_error(revision.error()));

  ProgressBatcher batcher = new_progress_batcher(*operation.progress, request.provider_key,
                                                 request.name, request.remote, *context.clock);
  auto skills = list_repository_skills(*cache, *revision, request.subpath, operation.cancellation,
                                       batcher, request.remote);
  // Once the batcher exists, a listing failure has to be reported through it as well as returned;
  // the error is copied to the batch first and moved out afterwards.
  if (!skills) {
    SourceProviderError mapped = map_source_io_error(skills.error());
    batcher.fail_progress_batch(mapped);
    return std::unexpected(std::move(mapped));
  }
  if (auto flushed = batcher.flush_progress_batch(ProgressState::completed, {}); !flushed) {
    return std::unexpected(std::move(flushed.error()));
  }

  ProviderSourceRecord record;
  record.provider_key = request.provider_key;
  record.name = request.name;
  record.locator = request.remote;
  record.revision = std::move(*revision);
  record.candidates.reserve(skills->size());
  for (RepositorySkillCandidate& skill : *skills) {
    ProviderCandidate candidate;
    // The token is built from both paths, so this must come before relative_path is moved from
    // below.
    candidate.read_token = directory_read_token(skill.content_path, skill.relative_path);
    candidate.name = std::move(skill.name);
    candidate.relative_path = std::move(skill.relative_path);
    candidate.description = std::move(skill.description);
    record.candidates.push_back(std::move(candidate));
  }
  record.provider_state = request.provider_state;
  record.metadata = request.metadata;
  return record;
}

}  // namespace corvane::source_providers

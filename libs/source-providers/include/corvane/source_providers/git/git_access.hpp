// Git access of an extension's Git-backed sources: what a provider holds to reach Git (the cache
// root, the Git program query, its process owner) and the observation of one source, which
// brings the source's cache up to date with the remote reference, resolves the fetched commit
// and lists its skills while Git still writes the listing, so that progress and cancellation
// act during large listings.
//
// Blocking, on the operation's worker thread; a context is shared by all operations of its
// provider and never changes.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "corvane/agent_detection/system_git.hpp"
#include "corvane/json/value.hpp"
#include "corvane/platform/process/process_owner.hpp"
#include "corvane/source_providers/git/git_repository_cache.hpp"
#include "corvane/source_providers/progress/monotonic_clock.hpp"
#include "corvane/source_providers/source_provider.hpp"

namespace corvane::source_providers {

inline constexpr std::string_view k_git_cache_directory = "git-cache";
inline constexpr std::string_view k_browse_directory = "browse";
inline constexpr std::string_view k_invalid_source_id = "invalid source id";

struct GitAccessContext {
  std::filesystem::path cache_root;  // "git-cache" under the application's data folder
  std::shared_ptr<agent_detection::SystemGitLocator> git;
  platform::ProcessOwner owner;
  GitRemoteSettings remote_settings;
  const MonotonicClock* clock = &MonotonicClock::steady();  // of the progress batching
};

// What an access plan asks of Git for one source.
struct GitAccessRequest {
  std::string provider_id;
  std::string provider_key;
  std::string name;
  std::string remote;  // already accepted by the remote rules
  std::string reference = "HEAD";
  std::string subpath;  // "" for the whole repository
  json::Value provider_state;
  json::Value metadata;
};

// The Git program, or "provider_unavailable" (retryable) with the query's message.
ProviderResult<std::filesystem::path> resolve_git_program(const GitAccessContext& context);

// The cache of a source: the cache root joined with its id and ".git". An id that is not 64
// lowercase hexadecimal digits names no cache.
GitResult<std::filesystem::path> git_source_cache_path(const std::filesystem::path& cache_root,
                                                       std::string_view source_id);

// The record of the source at the fetched commit. Candidates carry version-1 read tokens whose
// "contentPath" is the skill folder relative to the repository root.
ProviderResult<ProviderSourceRecord> sync_git_access(const GitAccessContext& context,
                                                     const GitAccessRequest& request,
                                                     SourceOperationContext& operation);

}  // namespace corvane::source_providers

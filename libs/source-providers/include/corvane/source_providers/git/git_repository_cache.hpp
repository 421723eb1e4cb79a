// The Git source cache: one private bare repository per Git-backed source, named after the
// source id under the cache root, into which every fetch stores the remote reference as the one
// local reference `refs/corvane/source`; and the isolated Git command line that every operation
// on a cache is built from (no configuration of the user or the system, no inherited GIT_*
// variables, no prompts, the "C" locale, the cache's empty hooks folder, no submodules, no LFS
// smudging, 300 s and 16 MiB per stream).
//
// A cache becomes visible only complete: a new one is initialised and fetched inside a
// "repository-stage-" folder beside it and published with one rename.
//
// Every operation blocks the calling thread; a `GitRepositoryCache` is a plain value that
// copies share. No lock is taken: different sources use different folders.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/error.hpp"
#include "corvane/content_contracts/cancellation.hpp"
#include "corvane/content_contracts/source_observation_error.hpp"
#include "corvane/platform/git/git_command.hpp"
#include "corvane/platform/process/process_command.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace corvane::source_providers {

using content_contracts::CancellationFlag;
using content_contracts::SourceObservationError;

template <typename T>
using GitResult = std::expected<T, SourceObservationError>;

inline constexpr std::string_view k_git_source_reference = "refs/corvane/source";
inline constexpr std::string_view k_disabled_hooks_directory = "disabled-hooks";
inline constexpr std::string_view k_repository_stage_prefix = "repository-stage-";
inline constexpr std::string_view k_staged_repository_name = "repository.git";
inline constexpr std::string_view k_git_cache_suffix = ".git";

inline constexpr std::chrono::seconds k_git_command_timeout{300};
inline constexpr std::size_t k_git_output_cap = 16 * 1024 * 1024;

// The operation texts that open the message of a Git command that exited with an error.
inline constexpr std::string_view k_initialize_repository_cache = "initialize repository cache";
inline constexpr std::string_view k_refresh_repository = "refresh repository";
inline constexpr std::string_view k_resolve_repository_revision = "resolve repository revision";

inline constexpr std::string_view k_invalid_git_reference = "invalid Git reference";
inline constexpr std::string_view k_git_cache_has_no_parent = "Git cache has no parent directory";
inline constexpr std::string_view k_git_cache_not_bare = "Git cache is not a real bare repository";
inline constexpr std::string_view k_commit_id_not_utf8 = "commit id is not UTF-8";
inline constexpr std::string_view k_invalid_commit_id = "Git returned an invalid commit id";

// Address rewrites (Git's `url.<base>.insteadOf`) applied to every fetch.
struct GitRemoteRewrite {
  std::string base;        // what Git fetches instead
  std::string instead_of;  // the address prefix that is replaced
};

// How fetches reach their remotes beyond Git's defaults: a further trust root for HTTPS and a
// few address rewrites (mirrors). Empty in a normal installation.
struct GitRemoteSettings {
  std::optional<std::filesystem::path> certificate_authority;
  std::vector<GitRemoteRewrite> rewrites;  // at most k_git_remote_rewrite_limit are applied
};
inline constexpr std::size_t k_git_remote_rewrite_limit = 4;

// The handle of one opened cache.
struct GitRepositoryCache {
  std::filesystem::path git_program;  // absolute
  std::filesystem::path repository;   // the cache, or the staged repository while one is made
  std::filesystem::path hooks;        // the "disabled-hooks" folder beside the repository
  platform::ProcessOwner owner;
  GitRemoteSettings remote_settings;
};

// Non-empty, not starting with "-", no NUL, TAB, LF, FF, CR or SPACE.
bool is_valid_git_reference(std::string_view reference);
GitResult<void> check_git_reference(std::string_view reference);

// A real folder (not a link) holding a file "HEAD" and a folder "objects".
GitResult<void> verify_bare_repository(const std::filesystem::path& path);

// Opens an existing cache without fetching; makes the cache root and "disabled-hooks" when
// missing.
GitResult<GitRepositoryCache> prepare_git_cache_dir(const platform::ProcessOwner& owner,
                                                    const std::filesystem::path& git_program,
                                                    const std::filesystem::path& cache_path,
                                                    GitRemoteSettings remote_settings = {});

// Opens and fetches an existing cache, or creates, fetches and publishes a new one. A failed
// creation leaves neither the cache nor its stage folder behind; a failed fetch into an
// existing cache leaves it as Git left it.
GitResult<GitRepositoryCache> ensure_repository_cache(
    const platform::ProcessOwner& owner, const std::filesystem::path& git_program,
    const std::filesystem::path& cache_path, std::string_view remote, std::string_view reference,
    const CancellationFlag& cancellation, GitRemoteSettings remote_settings = {});

// The isolated command without a repository: the platform's isolation, the hooks folder, no
// credential-manager dialogs, no SSH questions, 300 s, 16 MiB.
platform::GitCommand git_command_environment(const std::filesystem::path& git_program,
                                             const std::filesystem::path& hooks);
// The same, on the cache's bare repository.
platform::GitCommand git_cache_command(const GitRepositoryCache& cache);

// Runs a command and judges it: the runner's "process_cancelled" is the cancellation kind, any
// other runner code the network kind with the code as message, a non-zero exit the network
// kind with "<operation>: <trimmed standard error>". Without a flag the run is not cancellable.
GitResult<platform::ProcessOutput> run_git_operation(const platform::ProcessOwner& owner,
                                                     const platform::GitCommand& command,
                                                     std::string_view operation,
                                                     const CancellationFlag* cancellation);
GitResult<void> check_git_exit_status(const platform::ProcessOutput& output,
                                      std::string_view operation);
SourceObservationError map_git_process_error(const base::Error& error);

// Moves `refs/corvane/source` to the remote's `reference`, forced, depth 1, no tags.
GitResult<void> fetch_repository(const GitRepositoryCache& cache, std::string_view remote,
                                 std::string_view reference, const CancellationFlag& cancellation);

// The commit `reference` names, in lowercase hexadecimal (40 or 64 digits).
GitResult<std::string> resolve_repository_revision(const GitRepositoryCache& cache,
                                                   std::string_view reference);

}  // namespace corvane::source_providers

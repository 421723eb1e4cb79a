/*
 * Keeps one bare repository per cache path and runs the Git commands that create, refresh and
 * query it. ensure_repository_cache either refreshes an existing cache or builds a new one in a
 * stage folder and renames it into place once fetched and verified, so a half-made repository does
 * not appear under the final path. Both ways fetch through run_fetch, which writes the requested
 * reference to one fixed local reference. The GitRepositoryCache value carries program,
 * repository, hooks folder, process owner and remote settings from one step to the next.
 */
#include "corvane/source_providers/git/git_repository_cache.hpp"

#include <array>
#include <cerrno>
#include <utility>

#include "corvane/base/hex.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/source_providers/scan/local_path.hpp"
#include "unsafe_content.hpp"

namespace corvane::source_providers {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_process_cancelled_code = "process_cancelled";
// No question may reach a terminal the user cannot see: an SSH host key or passphrase prompt
// fails at once instead of stopping the child until its time runs out.
constexpr std::string_view k_batch_ssh_command = "ssh -o BatchMode=yes";

std::unexpected<SourceObservationError> io_failure(const platform::FsError& error) {
  return std::unexpected(SourceObservationError::io(to_io_error(error)));
}

// The shared settings of every command of the cache, on top of the platform's isolation.
void add_cache_settings(platform::GitCommand& command, const fs::path& hooks) {
  // Git looks for hooks in this folder instead of the repository's own; make_cache_root creates it
  // beside the cache.
  command.config("core.hooksPath", hooks.native());
  command.config("core.sshCommand", k_batch_ssh_command);
  command.env("GCM_INTERACTIVE", "Never");
  // Paths from a plan are names, never pathspec magic.
  command.env("GIT_LITERAL_PATHSPECS", "1");
  command.timeout(k_git_command_timeout).output_limit(k_git_output_cap);
}

// Applied to fetches only, the commands here that talk to the remote. Rewrites travel as numbered
// environment pairs: two of them give GIT_CONFIG_COUNT=2 with KEY_0/VALUE_0 and KEY_1/VALUE_1,
// where each key has the form url.<base>.insteadOf.
void add_remote_settings(platform::GitCommand& command, const GitRemoteSettings& settings) {
  if (settings.certificate_authority) {
    command.config("http.sslCAInfo", settings.certificate_authority->native());
  }
  static constexpr std::array<platform::GitLiteral, k_git_remote_rewrite_limit> keys = {
      "GIT_CONFIG_KEY_0", "GIT_CONFIG_KEY_1", "GIT_CONFIG_KEY_2", "GIT_CONFIG_KEY_3"};
  static constexpr std::array<platform::GitLiteral, k_git_remote_rewrite_limit> values = {
      "GIT_CONFIG_VALUE_0", "GIT_CONFIG_VALUE_1", "GIT_CONFIG_VALUE_2", "GIT_CONFIG_VALUE_3"};
  // The name arrays have k_git_remote_rewrite_limit entries, so the count is capped to keep the
  // loop inside them; rewrites past the limit are not passed to Git.
  const std::size_t count = std::min(settings.rewrites.size(), k_git_remote_rewrite_limit);
  if (count == 0) return;
  command.env("GIT_CONFIG_COUNT", std::to_string(count));
  for (std::size_t i = 0; i < count; ++i) {
    command.env(keys[i], "url." + settings.rewrites[i].base + ".insteadOf");
    command.env(values[i], settings.rewrites[i].instead_of);
  }
}

// Yields nothing when there is no usable parent: a bare name such as "cache" has an empty
// parent_path, and the root "/" is its own parent.
std::optional<fs::path> parent_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  if (parent.empty() || parent == path) return std::nullopt;
  return parent;
}

// Makes the folder that holds the cache and the hooks folder next to it, and returns the latter.
// The cache path itself is not created, which matters because its existence decides between
// refresh and creation.
GitResult<fs::path> make_cache_root(const fs::path& cache_path) {
  auto parent = parent_of(cache_path);
  if (!parent)
    return std::unexpected(
        SourceObservationError::unsafe_content(std::string(k_git_cache_has_no_parent)));
  if (auto made = platform::make_directories(*parent); !made) return io_failure(made.error());
  const fs::path hooks = *parent / std::string(k_disabled_hooks_directory);
  if (auto made = platform::make_directories(hooks); !made) return io_failure(made.error());
  return hooks;
}

// Git removes its lock files when it ends by itself. A fetch that was ended from here
// (cancelled, out of time, over its output cap) leaves those it held, and every later fetch of
// the cache would refuse to start on them ("Unable to create '…/shallow.lock': File exists").
// Once that fetch's end is confirmed no Git of ours is at work in the cache, so they go.
void remove_locks_left_by_ended_fetch(const GitRepositoryCache& cache) {
  const std::string reference_lock = std::string(k_git_source_reference) + ".lock";
  for (const std::string_view name :
       {std::string_view("shallow.lock"), std::string_view("packed-refs.lock"),
        std::string_view(reference_lock)}) {
    (void)platform::remove_file(cache.repository / name);
  }
}

// The fetch, judged by the runner only: the caller looks at the exit code and the message.
GitResult<platform::ProcessOutput> run_fetch(const GitRepositoryCache& cache,
                                             std::string_view remote, std::string_view reference,
                                             const CancellationFlag& cancellation) {
  // Checked again here because the reference is put in front of a colon in the refspec below, and
  // this function is also reached through fetch_repository.
  if (auto checked = check_git_reference(reference); !checked) {
    return std::unexpected(checked.error());
  }
  platform::GitCommand command = git_cache_command(cache);
  add_remote_settings(command, cache.remote_settings);
  // The refspec maps the requested reference to the fixed local one: "main" becomes "main:"
  // followed by k_git_source_reference. With --force the local reference follows the remote even
  // when its history was rewritten, and --depth=1 brings just the newest commit. The operands come
  // after the end of options, so a remote beginning with a dash is not read as an option.
  command.args({"fetch", "--force", "--depth=1", "--no-tags", "--no-recurse-submodules"})
      .end_of_options()
      .operand(remote)
      .operand(std::string(reference) + ":" + std::string(k_git_source_reference));
  auto output = platform::run_isolated_git(cache.owner, command, cancellation.shared_state());
  if (!output) {
    // If the end of the process could not be confirmed, it may still be writing under these locks,
    // so they stay. For other runner errors they are cleared. A fetch that ended by itself with a
    // non-zero exit code does not come this way, since that counts as output.
    if (output.error().code != platform::k_process_termination_unconfirmed) {
      remove_locks_left_by_ended_fetch(cache);
    }
    return std::unexpected(map_git_process_error(output.error()));
  }
  return std::move(*output);
}

enum class ObjectFormat { sha1, sha256 };

// The object format of a remote that refused to fetch into a repository of the other format;
// Git names it in its (untranslated) message.
std::optional<ObjectFormat> refused_object_format(const platform::ProcessOutput& output) {
  // The message is consulted for failed fetches only; a successful one may print anything without
  // causing a second attempt.
  if (output.exit_code == 0) return std::nullopt;
  if (output.stderr.find("server sha256") != std::string::npos) return ObjectFormat::sha256;
  if (output.stderr.find("server sha1") != std::string::npos) return ObjectFormat::sha1;
  return std::nullopt;
}

// Creates the bare repository at the staged path. It uses git_command_environment, not
// git_cache_command, because there is no repository to point Git at yet. A non-zero exit code is
// already an error here, unlike in run_fetch.
GitResult<void> initialize_stage(const fs::path& git_program, const fs::path& hooks,
                                 const platform::ProcessOwner& owner, const fs::path& staged,
                                 ObjectFormat format, const CancellationFlag& cancellation) {
  platform::GitCommand command = git_command_environment(git_program, hooks);
  command.args({"init", "--bare", "--quiet"});
  // For sha1 no flag is passed and Git's default applies.
  if (format == ObjectFormat::sha256) command.arg("--object-format=sha256");
  command.end_of_options().operand(staged.native());
  auto output = run_git_operation(owner, command, k_initialize_repository_cache, &cancellation);
  if (!output) return std::unexpected(output.error());
  return {};
}

// Removes the stage folder when the creation ends, whatever happened.
class StageFolder {
 public:
  explicit StageFolder(fs::path path) : path_(std::move(path)) {}
  // Copying is deleted so that one object owns the folder; a copy's destructor would remove it
  // while the creation is still working in it.
  StageFolder(const StageFolder&) = delete;
  StageFolder& operator=(const StageFolder&) = delete;
  ~StageFolder() { (void)platform::remove_tree(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Builds the cache in a private folder beside its final place: initialize, fetch, verify, then
// rename. Any early return drops the stage through StageFolder, so a failed creation leaves
// nothing at cache_path and the next call starts anew.
GitResult<GitRepositoryCache> create_repository_cache(
    const platform::ProcessOwner& owner, const fs::path& git_program, const fs::path& cache_path,
    std::string_view remote, std::string_view reference, const CancellationFlag& cancellation,
    GitRemoteSettings remote_settings) {
  auto hooks = make_cache_root(cache_path);
  if (!hooks) return std::unexpected(hooks.error());
  // The stage sits in the cache's own parent folder, which keeps the final step a rename between
  // neighbours, not a copy across file systems.
  auto stage_path =
      platform::make_private_temp_directory(cache_path.parent_path(), k_repository_stage_prefix);
  if (!stage_path) return io_failure(stage_path.error());
  StageFolder stage(std::move(*stage_path));
  const fs::path staged = stage.path() / std::string(k_staged_repository_name);
  // The cache value points at the staged repository for now, so that the fetches below work there;
  // it is redirected after the rename. remote_settings is moved in and must be taken from the
  // cache from here on.
  GitRepositoryCache cache{git_program, staged, *hooks, owner, std::move(remote_settings)};

  ObjectFormat format = ObjectFormat::sha1;
  auto initialized = initialize_stage(git_program, *hooks, owner, staged, format, cancellation);
  if (!initialized) return std::unexpected(initialized.error());
  auto fetched = run_fetch(cache, remote, reference, cancellation);
  if (!fetched) return std::unexpected(fetched.error());
  // A new repository takes Git's default object format; a remote of the other one is fetched
  // into a repository made again in its format.
  if (auto other = refused_object_format(*fetched); other && *other != format) {
    // The first repository has the wrong object format, which cannot be switched in place, so it
    // is removed before init runs again. This happens at most once: a second refusal falls through
    // to the exit status check and becomes an error.
    if (auto removed = platform::remove_tree(staged); !removed) return io_failure(removed.error());
    initialized = initialize_stage(git_program, *hooks, owner, staged, *other, cancellation);
    if (!initialized) return std::unexpected(initialized.error());
    fetched = run_fetch(cache, remote, reference, cancellation);
    if (!fetched) return std::unexpected(fetched.error());
  }
  // The exit code is judged only now, because a refusal over the object format is a non-zero exit
  // that can still be recovered from above.
  if (auto judged = check_git_exit_status(*fetched, k_refresh_repository); !judged) {
    return std::unexpected(judged.error());
  }
  if (auto verified = verify_bare_repository(staged); !verified) {
    return std::unexpected(verified.error());
  }
  // The rename refuses to replace an existing entry, so of two operations creating the same cache
  // one wins and the other gets EEXIST or ENOTEMPTY. The loser opens the winner's repository and
  // its own stage is removed on return.
  if (auto moved = platform::rename_no_replace(staged, cache_path); !moved) {
    // Another operation published the same cache meanwhile: use that one.
    if (moved.error().code == EEXIST || moved.error().code == ENOTEMPTY) {
      return prepare_git_cache_dir(owner, git_program, cache_path,
                                   std::move(cache.remote_settings));
    }
    return io_failure(moved.error());
  }
  // The repository now lives at the final path; the staged path no longer exists, and later
  // commands would fail on it.
  cache.repository = cache_path;
  return cache;
}

}  // namespace

bool is_valid_git_reference(std::string_view reference) {
  // A leading dash could be taken for an option by Git. The test covers this, emptiness, NUL and
  // ASCII white space; it does not apply Git's full naming rules, so Git may still refuse a
  // reference that passes.
  if (reference.empty() || reference.front() == '-') return false;
  for (char c : reference) {
    if (c == '\0' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') return false;
  }
  return true;
}

GitResult<void> check_git_reference(std::string_view reference) {
  if (!is_valid_git_reference(reference)) return unsafe(k_invalid_git_reference);
  return {};
}

// A cheap check of shape, made without running Git: the path is a directory, with a regular file
// HEAD and a directory objects directly inside. A working copy fails it, as its HEAD lies one
// level down in .git.
GitResult<void> verify_bare_repository(const fs::path& path) {
  auto status = platform::inspect_entry(path);
  if (!status) return io_failure(status.error());
  if (!status->is_directory()) return unsafe(k_git_cache_not_bare);
  auto head = platform::resolve_entry(path / "HEAD");
  auto objects = platform::resolve_entry(path / "objects");
  if (!head || !head->is_regular_file() || !objects || !objects->is_directory()) {
    return unsafe(k_git_cache_not_bare);
  }
  return {};
}

// Opens a cache that already exists, without fetching. Verification comes first, so for an absent
// cache the call fails before it creates any folder.
GitResult<GitRepositoryCache> prepare_git_cache_dir(const platform::ProcessOwner& owner,
                                                    const fs::path& git_program,
                                                    const fs::path& cache_path,
                                                    GitRemoteSettings remote_settings) {
  if (auto verified = verify_bare_repository(cache_path); !verified) {
    return std::unexpected(verified.error());
  }
  auto hooks = make_cache_root(cache_path);
  if (!hooks) return std::unexpected(hooks.error());
  return GitRepositoryCache{git_program, cache_path, *hooks, owner, std::move(remote_settings)};
}

GitResult<GitRepositoryCache> ensure_repository_cache(
    const platform::ProcessOwner& owner, const fs::path& git_program, const fs::path& cache_path,
    std::string_view remote, std::string_view reference, const CancellationFlag& cancellation,
    GitRemoteSettings remote_settings) {
  // Done before the disk is touched, so a bad reference leaves neither folders nor a stage behind.
  if (auto checked = check_git_reference(reference); !checked) {
    return std::unexpected(checked.error());
  }
  if (platform::resolve_entry(cache_path)) {
    auto cache = prepare_git_cache_dir(owner, git_program, cache_path, std::move(remote_settings));
    if (!cache) return cache;
    // A failed refresh fails the whole call, even though the repository still holds the earlier
    // commit; the caller is not handed old content as if it were current.
    if (auto fetched = fetch_repository(*cache, remote, reference, cancellation); !fetched) {
      return std::unexpected(fetched.error());
    }
    return cache;
  }
  return create_repository_cache(owner, git_program, cache_path, remote, reference, cancellation,
                                 std::move(remote_settings));
}

// For commands that run without a repository, such as init: the isolation gets no repository path,
// where git_cache_command passes the cache's.
platform::GitCommand git_command_environment(const fs::path& git_program, const fs::path& hooks) {
  platform::GitCommand command(
      platform::GitIsolation{git_program, std::nullopt, false, std::nullopt});
  add_cache_settings(command, hooks);
  return command;
}

platform::GitCommand git_cache_command(const GitRepositoryCache& cache) {
  platform::GitCommand command(
      platform::GitIsolation{cache.git_program, cache.repository, true, std::nullopt});
  add_cache_settings(command, cache.hooks);
  return command;
}

// Cancellation stays distinguishable from failure; every other runner error becomes a network
// error that carries the code, not the message.
SourceObservationError map_git_process_error(const base::Error& error) {
  if (error.code == k_process_cancelled_code) return SourceObservationError::cancelled();
  return SourceObservationError::network(error.code);
}

// Turns a non-zero exit into an error reading "<operation>: <Git's trimmed stderr>". It too has
// the network kind, even for commands that work locally, which read_git_candidate takes into
// account.
GitResult<void> check_git_exit_status(const platform::ProcessOutput& output,
                                      std::string_view operation) {
  if (output.exit_code == 0) return {};
  const std::string error_text = display_text(output.stderr);
  std::string message(operation);
  message.append(": ").append(base::trim_unicode_white_space(error_text));
  return std::unexpected(SourceObservationError::network(std::move(message)));
}

GitResult<platform::ProcessOutput> run_git_operation(const platform::ProcessOwner& owner,
                                                     const platform::GitCommand& command,
                                                     std::string_view operation,
                                                     const CancellationFlag* cancellation) {
  // A null cancellation means that the run cannot be cancelled by the caller;
  // resolve_repository_revision uses this.
  auto output = platform::run_isolated_git(
      owner, command, cancellation != nullptr ? cancellation->shared_state() : nullptr);
  if (!output) return std::unexpected(map_git_process_error(output.error()));
  if (auto judged = check_git_exit_status(*output, operation); !judged) {
    return std::unexpected(judged.error());
  }
  return std::move(*output);
}

GitResult<void> fetch_repository(const GitRepositoryCache& cache, std::string_view remote,
                                 std::string_view reference, const CancellationFlag& cancellation) {
  auto output = run_fetch(cache, remote, reference, cancellation);
  if (!output) return std::unexpected(output.error());
  return check_git_exit_status(*output, k_refresh_repository);
}

GitResult<std::string> resolve_repository_revision(const GitRepositoryCache& cache,
                                                   std::string_view reference) {
  if (auto checked = check_git_reference(reference); !checked) {
    return std::unexpected(checked.error());
  }
  platform::GitCommand command = git_cache_command(cache);
  // The suffix makes Git follow an annotated tag to its commit, and --verify demands exactly one
  // object: "v1" is asked for as "v1^{commit}". A reference to something that leads to no commit
  // fails.
  command.args({"rev-parse", "--verify"}).value(std::string(reference) + "^{commit}");
  auto output = run_git_operation(cache.owner, command, k_resolve_repository_revision, nullptr);
  if (!output) return std::unexpected(output.error());
  if (!base::is_valid_utf8(output->stdout)) {
    return std::unexpected(
        SourceObservationError::unsafe_content(std::string(k_commit_id_not_utf8)));
  }
  std::string id(base::trim_unicode_white_space(output->stdout));
  // 40 is the length of a SHA-1 id in hex; the 64 digits of a SHA-256 id pass as well. Empty
  // output fails here, since the loop below would not run.
  bool valid = id.size() >= 40;
  for (char& c : id) {
    if (!base::is_hex_digit(c)) valid = false;
    // Upper-case digits are lowered so that the same commit has one spelling wherever the id is
    // stored, compared or used as a folder name.
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!valid) {
    return std::unexpected(
        SourceObservationError::unsafe_content(std::string(k_invalid_commit_id)));
  }
  return id;
}

}  // namespace corvane::source_providers

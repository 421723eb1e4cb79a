/*
 * Builds the Git commands used on a snapshot repository, runs them, and turns their results into
 * typed errors, revisions and lines. A command starts from the isolated form with its time and
 * output limits, gains a fixed identity and date, and goes through `run_git`, which maps runner
 * failures to error kinds. Callers that need success as well as output use `run_git_stdout`. The
 * remaining helpers parse revisions and messages, assemble a tree of blobs in memory and name
 * temporary references.
 */
#include "corvane/host_services/snapshot_git/git_invocation.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "corvane/base/hex.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/host_services/snapshot_git/limits.hpp"
#include "corvane/platform/random/random_bytes.hpp"

namespace corvane::host_services {
namespace {

using GitKind = SnapshotGitError::Kind;

std::string_view trim_ascii(std::string_view text) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Bytes that are not valid UTF-8 cannot go through the Unicode trim, so they lose only ASCII white
// space at the ends.
std::string_view trim_white_space(std::string_view text) {
  if (base::is_valid_utf8(text)) return base::trim_unicode_white_space(text);
  return trim_ascii(text);
}

}  // namespace

SnapshotGitResult<std::string> parse_git_revision(std::string_view text) {
  if (!is_git_revision(text)) return snapshot_git_failure(GitKind::RevisionInvalid);
  return std::string(text);
}

platform::GitCommand isolated_git_command(const std::filesystem::path& git_program,
                                          const std::filesystem::path& repository_directory,
                                          const std::filesystem::path& isolated_directory) {
  platform::GitCommand command(
      platform::GitIsolation{git_program, repository_directory, true, isolated_directory});
  command.timeout(k_snapshot_git_timeout).output_limit(k_snapshot_git_output_limit);
  return command;
}

platform::GitCommand git_command(const SnapshotGitContext& context) {
  platform::GitCommand command = isolated_git_command(
      context.git_program, context.repository_directory, context.isolated_directory);
  // Author and committer share one identity and one fixed date. Git hashes these fields into the
  // commit id, so the same tree, parents and message give the same id whenever the commit is made.
  command.env("GIT_AUTHOR_NAME", context.identity_name)
      .env("GIT_AUTHOR_EMAIL", context.identity_email)
      .env("GIT_COMMITTER_NAME", context.identity_name)
      .env("GIT_COMMITTER_EMAIL", context.identity_email)
      .env("GIT_AUTHOR_DATE", std::string(k_fixed_git_date))
      .env("GIT_COMMITTER_DATE", std::string(k_fixed_git_date));
  return command;
}

// Codes other than the two tested here, a timeout among them if it has its own code, become
// Unavailable.
SnapshotGitError snapshot_git_error_from_runner(std::string_view code) {
  if (code == platform::k_process_output_too_large) return SnapshotGitError(GitKind::ResourceLimit);
  if (code == platform::k_process_cancelled) return SnapshotGitError(GitKind::Cancelled);
  return SnapshotGitError(GitKind::Unavailable);
}

// A non-zero exit code is still a result here, and the caller has to look at `exit_code`. An error
// means that the runner itself reported a failure.
SnapshotGitResult<platform::ProcessOutput> run_git(const SnapshotGitContext& context,
                                                   const platform::GitCommand& command) {
  auto output = platform::run_isolated_git(context.owner, command, context.cancellation);
  if (!output) return std::unexpected(snapshot_git_error_from_runner(output.error().code));
  return std::move(*output);
}

SnapshotGitResult<std::string> run_git_stdout(const SnapshotGitContext& context,
                                              const platform::GitCommand& command) {
  auto output = CORVANE_TRY(run_git(context, command));
  if (output.exit_code != 0) return snapshot_git_failure(GitKind::Unavailable);
  return std::move(output.stdout);
}

// Demands the final newline, so output cut off before it is refused. Just one newline is removed;
// whatever else surrounds the id is left for `parse_git_revision` to judge.
SnapshotGitResult<std::string> parse_revision_output(std::string_view bytes) {
  if (bytes.empty() || bytes.back() != '\n' || !base::is_valid_utf8(bytes)) {
    return snapshot_git_failure(GitKind::RevisionInvalid);
  }
  return parse_git_revision(bytes.substr(0, bytes.size() - 1));
}

// Walks the directories of `path`, making those that are missing: `a/b/c` goes through `a` and
// `b`, then adds file `c`. A name cannot be both file and directory, nor a file twice. New nodes
// are empty and cannot conflict, so a refused insertion leaves the tree as it was.
SnapshotGitResult<void> insert_tree_file(TreeNode& node, std::string_view path, bool executable,
                                         std::string blob_id) {
  TreeNode* current = &node;
  for (;;) {
    std::size_t slash = path.find('/');
    if (slash == std::string_view::npos) break;
    std::string directory(path.substr(0, slash));
    if (current->files.contains(directory)) return snapshot_git_failure(GitKind::TreeInvalid);
    current = &current->directories[directory];
    path.remove_prefix(slash + 1);
  }
  std::string name(path);
  if (current->directories.contains(name)) return snapshot_git_failure(GitKind::TreeInvalid);
  auto [where, inserted] =
      current->files.try_emplace(name, TreeBlob{std::move(blob_id), executable});
  (void)where;
  if (!inserted) return snapshot_git_failure(GitKind::TreeInvalid);
  return {};
}

std::string random_incoming_ref() {
  // A predictable reference name could collide with another transfer's.
  std::array<std::uint8_t, 16> bytes{};
  platform::fill_random_bytes(bytes);
  return "refs/incoming/" + base::to_hex(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}

// The lines are views into `text`, which has to outlive them. A carriage return is dropped only
// before a newline: `a\r\nb\r` gives `a` and `b\r`. A final newline adds no empty last line.
std::vector<std::string_view> split_git_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = end == std::string_view::npos ? text : text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Returns copies, so the lines may outlive `text`. `remote:  denied ` becomes `denied`: the
// 7-character prefix goes, then the text is trimmed again.
std::vector<std::string> git_message_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view line : split_git_lines(text)) {
    line = trim_white_space(line);
    if (line.starts_with("remote:")) line = trim_white_space(line.substr(7));
    lines.emplace_back(line);
  }
  return lines;
}

}  // namespace corvane::host_services

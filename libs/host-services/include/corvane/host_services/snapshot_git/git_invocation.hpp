// Git on a snapshot repository: the isolated command, the fixed identity and dates, how the
// runner's failures become snapshot Git errors, the parsing of printed revisions and error
// lines, and the nested tree of a commit being written.
//
// Commands are built on the platform's isolated Git runner (platform/git): no system or global
// configuration, no hooks, no prompts, no inherited GIT_* variable, the "C" locale. Every call
// blocks its thread; a context is shared read-only by the threads of one repository handle.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/host_services/snapshot_git/git_revision.hpp"
#include "corvane/platform/git/git_command.hpp"

namespace corvane::host_services {

// The fixed commit identity of every snapshot repository; it belongs to no person or mailbox.
inline constexpr std::string_view k_snapshot_identity_name = "Account synchronization";
inline constexpr std::string_view k_snapshot_identity_email = "account-sync@corvane.invalid";
// The dates of every command but a commit writer's, which sets its own.
inline constexpr std::string_view k_fixed_git_date = "@1 +0000";

// The invocation context of one repository, made by the repository handle.
struct SnapshotGitContext {
  std::filesystem::path git_program;
  std::filesystem::path repository_directory;
  std::string identity_name;
  std::string identity_email;
  // Holds an empty `config` and an empty `empty/`.
  std::filesystem::path isolated_directory;
  platform::ProcessOwner owner;
  platform::CancelFlag cancellation;
};

// The bare repository at `repository_directory`, isolated in `isolated_directory`, with the
// time-out (120 s) and output cap (288 MiB) of snapshot commands. Callers add the subcommand.
platform::GitCommand isolated_git_command(const std::filesystem::path& git_program,
                                          const std::filesystem::path& repository_directory,
                                          const std::filesystem::path& isolated_directory);

// `isolated_git_command` of the context with its identity as author and committer and the
// fixed date; inherited identity and date variables never reach Git.
platform::GitCommand git_command(const SnapshotGitContext& context);

// The run's output whatever the exit code, or Unavailable, ResourceLimit or Cancelled.
SnapshotGitResult<platform::ProcessOutput> run_git(const SnapshotGitContext& context,
                                                   const platform::GitCommand& command);
// Exit code 0 required (else Unavailable); the standard output.
SnapshotGitResult<std::string> run_git_stdout(const SnapshotGitContext& context,
                                              const platform::GitCommand& command);

// A runner error code as a snapshot Git error.
SnapshotGitError snapshot_git_error_from_runner(std::string_view code);

// One revision printed by Git: valid UTF-8 ending in exactly one line feed, the rest a
// revision. Anything else is RevisionInvalid.
SnapshotGitResult<std::string> parse_revision_output(std::string_view bytes);

struct TreeBlob {
  std::string blob_id;
  bool executable = false;

  friend bool operator==(const TreeBlob&, const TreeBlob&) = default;
};

// One directory of a tree being assembled; both maps ordered by the bytes of the name.
struct TreeNode {
  std::map<std::string, TreeBlob> files;
  std::map<std::string, TreeNode> directories;
};

// Files one path into the node, creating its directories. A file and a directory of the same
// name, or a file given twice, is TreeInvalid.
SnapshotGitResult<void> insert_tree_file(TreeNode& node, std::string_view path, bool executable,
                                         std::string blob_id);

// "refs/incoming/" and 32 random lowercase hexadecimal digits.
std::string random_incoming_ref();

// The lines of a Git error text, each trimmed and without a leading "remote:", empty lines
// kept. Lines end at line feeds (a carriage return before one is dropped); a last line without
// a line feed counts, an empty rest after the last one does not.
std::vector<std::string> git_message_lines(std::string_view text);
// The same splitting without any trimming.
std::vector<std::string_view> split_git_lines(std::string_view text);

}  // namespace corvane::host_services

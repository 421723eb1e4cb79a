// Every Git command of the application, built and run isolated from the user's Git setup.
//
// A `GitCommand` starts from the isolation rules below; callers add the subcommand and its
// arguments through an interface that keeps outside text from ever becoming an option:
//
//   * `arg` takes only a `GitLiteral`, which nothing but a string literal can make;
//   * `value` takes outside text where Git would read an option, and refuses one that starts
//     with "-" (or holds a NUL byte);
//   * `operand` takes any outside text, but only after `end_of_options` ("--");
//   * `option_value` and `config` join outside text to a literal option into one argument.
//
// A refused argument makes the command unrunnable: `run_isolated_git` answers
// "git_argument_refused" and starts nothing.
//
// Isolation, in every command:
//   * no system or global configuration (GIT_CONFIG_NOSYSTEM, GIT_CONFIG_GLOBAL), HOME and
//     XDG_CONFIG_HOME pointing at the private folder or /dev/null, no attributes or exclude
//     files of the user;
//   * every inherited variable whose name starts with "GIT_" (compared ignoring ASCII case)
//     removed, so nothing redirects the repository, the index, the object store, the dates or
//     the configuration; SSH_ASKPASS removed;
//   * no prompts (GIT_TERMINAL_PROMPT=0, an empty askpass), no pager, the "C" locale;
//   * an empty hooks folder, no file-system monitor, no automatic garbage collection or
//     maintenance, no commit signing, no replace objects, no line-ending conversion, no
//     submodule recursion and no LFS filters;
//   * safe.directory is never set: Git's check that the repository belongs to this user stays
//     on.
//
// A command is a plain value built on one thread; running it blocks the calling thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/base/error.hpp"
#include "corvane/platform/fs/fs_error.hpp"
#include "corvane/platform/process/process_command.hpp"
#include "corvane/platform/process/process_owner.hpp"
#include "corvane/platform/process/run_owned_process.hpp"

namespace corvane::platform {

inline constexpr std::string_view k_git_argument_refused = "git_argument_refused";

// A text that the program itself holds: only a constant expression can make one.
class GitLiteral {
 public:
  template <std::size_t N>
  consteval GitLiteral(const char (&text)[N]) : text_(text, N - 1) {}  // NOLINT: implicit

  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

struct GitIsolation {
  // The absolute path of the Git program.
  std::filesystem::path program;
  // Passed as "--git-dir=<repository>" when present.
  std::optional<std::filesystem::path> repository;
  // Adds "core.bare=true" right after the repository.
  bool bare = false;
  // A private folder holding an empty file `config` and an empty folder `empty` (see
  // `prepare_git_private_directory`): the working folder, HOME, XDG_CONFIG_HOME, the global
  // configuration and the hooks folder. Without it they are /dev/null and the working folder
  // is inherited.
  std::optional<std::filesystem::path> private_directory;
};

class GitCommand {
 public:
  explicit GitCommand(const GitIsolation& isolation);

  GitCommand& arg(GitLiteral literal);
  GitCommand& args(std::initializer_list<GitLiteral> literals);
  // Outside text where Git could read an option: a revision, a reference, a path.
  GitCommand& value(std::string_view text);
  // "--": Git takes every later argument as an operand.
  GitCommand& end_of_options();
  GitCommand& operand(std::string_view text);
  // One argument: the option immediately followed by the text ("--template=/a/b").
  GitCommand& option_value(GitLiteral option, std::string_view text);
  // "-c" and "key=text".
  GitCommand& config(GitLiteral key, std::string_view text);
  // "fast-import --quiet", storing objects as `git add` does: each compressed at zlib's fastest
  // level (Git's own for new loose objects) and none as a delta of the object before it in the
  // stream, which is seldom an earlier form of the same file. Other arguments may follow.
  GitCommand& fast_import();

  GitCommand& env(GitLiteral key, std::string value);
  // Wiped from memory when it leaves the command.
  GitCommand& env_secret(GitLiteral key, std::string&& value);
  GitCommand& stdin(std::string bytes);
  GitCommand& stdin_file(std::shared_ptr<const ProcessFile> file);
  GitCommand& timeout(std::chrono::nanoseconds value);
  GitCommand& output_limit(std::size_t bytes);

  // The command as built. A caller whose argument list is written by the program itself may
  // copy it and append that list.
  const ProcessCommand& process() const { return command_; }
  // Why an argument was refused; a refused command never runs.
  const std::optional<base::Error>& refusal() const { return refusal_; }

 private:
  void refuse(std::string message);

  ProcessCommand command_;
  bool options_ended_ = false;
  std::optional<base::Error> refusal_;
};

// Runs the command to its end under the owner (see `run_owned_process`); a non-zero exit code
// is not an error. Errors: "git_argument_refused" or the runner's codes.
base::Result<ProcessOutput> run_isolated_git(const ProcessOwner& owner, const GitCommand& command,
                                             const CancelFlag& cancel = nullptr);

// Fills an existing private folder for `GitIsolation::private_directory`: an empty file
// `config` (0600) and an empty folder `empty` (0700). Nothing is flushed: the folder serves the
// commands of one process, and nothing reads it after a crash.
FsResult<void> prepare_git_private_directory(const std::filesystem::path& directory);

}  // namespace corvane::platform

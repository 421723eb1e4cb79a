/*
 * Builds Git command lines kept apart from the user's and the system's configuration, and runs
 * them as owned processes. The constructor sets the global options and the environment; chained
 * calls then add the subcommand, options and operands in call order to one wrapped process
 * command. A bad argument does not break the chain: the first refusal is stored, and
 * run_isolated_git returns it instead of starting a process. The private directory, when one is
 * given, needs the entries that prepare_git_private_directory makes.
 */
#include "corvane/platform/git/git_command.hpp"

#include <fmt/format.h>

#include "corvane/platform/fs/file_ops.hpp"

extern char** environ;

namespace corvane::platform {
namespace {

constexpr const char* k_null_device = "/dev/null";

// Letters match in either case, so "git_dir" counts, but the underscore is required: "GITX" does
// not.
bool starts_with_git_prefix(std::string_view key) {
  if (key.size() < 4) return false;
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  return upper(key[0]) == 'G' && upper(key[1]) == 'I' && upper(key[2]) == 'T' && key[3] == '_';
}

std::string joined(const std::optional<std::filesystem::path>& folder, std::string_view name) {
  // The null device reads as an empty configuration file, and as a hooks path it has no hooks
  // below it.
  if (!folder) return k_null_device;
  return (*folder / std::string(name)).native();
}

}  // namespace

// Git takes its global options only before the subcommand, so they are added here, before a caller
// can add anything.
GitCommand::GitCommand(const GitIsolation& isolation) : command_(isolation.program) {
  if (isolation.repository) option_value("--git-dir=", isolation.repository->native());
  if (isolation.bare) config("core.bare", "true");
  // A setting given with "-c" wins over the repository's own configuration, which could otherwise
  // name a monitor program to run.
  config("core.fsmonitor", "false");
  config("gc.auto", "0");
  config("maintenance.auto", "false");
  config("commit.gpgSign", "false");
  // Points away from the repository's own hooks folder, so hooks kept there do not run.
  config("core.hooksPath", joined(isolation.private_directory, "empty"));
  // Content goes in and comes out byte for byte, and nothing reaches outside the repository.
  config("core.autocrlf", "false");
  config("core.safecrlf", "false");
  // Left unset, this and the next setting fall back to files in the user's configuration folder.
  config("core.attributesFile", k_null_device);
  config("core.excludesFile", k_null_device);
  config("init.templateDir", "");
  config("init.defaultBranch", "main");
  config("submodule.recurse", "false");
  config("fetch.recurseSubmodules", "false");
  config("filter.lfs.smudge", "");
  config("filter.lfs.process", "");
  config("filter.lfs.required", "false");
  // An empty askpass also keeps Git from falling back to SSH_ASKPASS.
  config("core.askPass", "");
  // What a command wrote (objects, packs, references) is on the disk when it ends: a record that
  // names a commit is written after it, and a power cut must not leave it naming an empty file.
  config("core.fsync", "committed");
  arg("--no-pager");

  // Removals first: a later setting of the same name replaces its removal.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view variable(*entry);
    // Without an equals sign find gives npos, and the whole entry is the key.
    std::string_view key = variable.substr(0, variable.find('='));
    // Inherited variables such as GIT_DIR or GIT_INDEX_FILE would turn the command to another
    // repository or index.
    if (starts_with_git_prefix(key)) command_.env_remove(key);
  }
  command_.env_remove("SSH_ASKPASS");
  command_.env("GIT_CONFIG_NOSYSTEM", "1");
  command_.env("GIT_CONFIG_GLOBAL", joined(isolation.private_directory, "config"));
  // Replacement references would let Git return another object's content for a given id.
  command_.env("GIT_NO_REPLACE_OBJECTS", "1");
  // Git fails instead of waiting at a terminal for a user name or password.
  command_.env("GIT_TERMINAL_PROMPT", "0");
  command_.env("HOME", isolation.private_directory ? isolation.private_directory->native()
                                                   : std::string(k_null_device));
  command_.env("XDG_CONFIG_HOME", isolation.private_directory
                                      ? isolation.private_directory->native()
                                      : std::string(k_null_device));
  // Keeps Git's messages untranslated, whatever the user's language.
  command_.env("LC_ALL", "C");
  if (isolation.private_directory) command_.current_dir(*isolation.private_directory);
}

void GitCommand::refuse(std::string message) {
  // Only the first message is kept; later refusals leave it as it is.
  if (!refusal_) refusal_ = base::Error{std::string(k_git_argument_refused), std::move(message)};
}

GitCommand& GitCommand::arg(GitLiteral literal) {
  command_.arg(std::string(literal.text()));
  return *this;
}

GitCommand& GitCommand::args(std::initializer_list<GitLiteral> literals) {
  for (GitLiteral literal : literals) arg(literal);
  return *this;
}

// For text placed where Git still reads options: "main" passes, while "--output=x" would act as an
// option and is refused.
GitCommand& GitCommand::value(std::string_view text) {
  if (text.starts_with('-')) {
    refuse(fmt::format("an argument may not start with \"-\": {}", text));
  } else if (text.find('\0') != std::string_view::npos) {
    refuse("an argument may not hold a NUL byte");
  }
  // Added even when refused, which is harmless because run_isolated_git checks the refusal before
  // it starts anything.
  command_.arg(std::string(text));
  return *this;
}

GitCommand& GitCommand::end_of_options() {
  // operand() relies on this flag; adding "--" through arg() does not set it.
  options_ended_ = true;
  command_.arg("--");
  return *this;
}

// After "--" a leading "-" no longer makes an option, so unlike value() this accepts it.
GitCommand& GitCommand::operand(std::string_view text) {
  if (!options_ended_) {
    refuse("an operand must follow the end of the options");
  } else if (text.find('\0') != std::string_view::npos) {
    refuse("an argument may not hold a NUL byte");
  }
  command_.arg(std::string(text));
  return *this;
}

GitCommand& GitCommand::option_value(GitLiteral option, std::string_view text) {
  if (text.find('\0') != std::string_view::npos) refuse("an argument may not hold a NUL byte");
  // Option and text form one argument, so text starting with "-" cannot become an option of its
  // own: "--git-dir=" and "-x" give "--git-dir=-x".
  std::string joined_text(option.text());
  joined_text.append(text);
  command_.arg(std::move(joined_text));
  return *this;
}

// Must come before the subcommand, since a later "-c" would be read by the subcommand itself.
GitCommand& GitCommand::config(GitLiteral key, std::string_view text) {
  if (text.find('\0') != std::string_view::npos) refuse("an argument may not hold a NUL byte");
  command_.arg("-c");
  std::string setting(key.text());
  setting.push_back('=');
  setting.append(text);
  command_.arg(std::move(setting));
  return *this;
}

GitCommand& GitCommand::fast_import() {
  // The setting goes in first because it is a global option, so no subcommand may have been added
  // yet. Light compression and no deltas trade a larger pack for speed.
  return config("pack.compression", "1").args({"fast-import", "--quiet", "--depth=0"});
}

GitCommand& GitCommand::env(GitLiteral key, std::string value) {
  command_.env(key.text(), std::move(value));
  return *this;
}

GitCommand& GitCommand::env_secret(GitLiteral key, std::string&& value) {
  command_.env_secret(key.text(), std::move(value));
  return *this;
}

GitCommand& GitCommand::stdin(std::string bytes) {
  command_.stdin(std::move(bytes));
  return *this;
}

GitCommand& GitCommand::stdin_file(std::shared_ptr<const ProcessFile> file) {
  command_.stdin_file(std::move(file));
  return *this;
}

GitCommand& GitCommand::timeout(std::chrono::nanoseconds value) {
  command_.timeout(value);
  return *this;
}

GitCommand& GitCommand::output_limit(std::size_t bytes) {
  command_.output_limit(bytes);
  return *this;
}

base::Result<ProcessOutput> run_isolated_git(const ProcessOwner& owner, const GitCommand& command,
                                             const CancelFlag& cancel) {
  if (command.refusal()) return std::unexpected(*command.refusal());
  return run_owned_process(owner, command.process(), cancel);
}

FsResult<void> prepare_git_private_directory(const std::filesystem::path& directory) {
  // Makes the two entries the constructor points to: "config" as the global configuration and
  // "empty" as the hooks path. If the file fails, the folder is not tried.
  if (auto made = create_new_file_unflushed(directory / "config", "", 0600); !made) return made;
  return make_directory(directory / "empty", 0700);
}

}  // namespace corvane::platform

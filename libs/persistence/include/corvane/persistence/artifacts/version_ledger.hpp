// The version ledger: every stored version of a library skill is a commit in the private bare
// repository `versions.git`, one ref `refs/skills/<center id>` per skill pointing at its newest
// committed version.
//
// Recording and publishing are separate: while a change is prepared the ledger commits and
// answers a PreparedContentVersion for the caller's journal; the ref moves by compare-and-set
// when the change commits.
//
// Git runs through the platform's isolated Git runner (no GIT_* variable, no system or global
// configuration, no hooks, no prompts; see platform/git), and a version's tree is built from the
// artifact's own bytes and executable flags, not by `git add`: attributes, ignore rules, filters or
// a nested
// `.git` inside a skill can never change what is stored, and every object id Git prints is
// checked against the content. The ledger takes no lock; callers hold mutation.lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "corvane/base/clock.hpp"
#include "corvane/persistence/artifacts/message_result.hpp"
#include "corvane/platform/process/process_command.hpp"
#include "corvane/platform/process/process_owner.hpp"

struct sqlite3;

namespace corvane::persistence {

// The fixed identity of every ledger commit; it belongs to no person or mailbox.
inline constexpr const char* k_version_author_name = "Corvane Version Ledger";
inline constexpr const char* k_version_author_email = "versions@corvane.invalid";

struct PreparedContentVersion {
  std::string id;  // version 7 UUID, hyphenated lowercase
  std::string center_id;
  std::string artifact_hash;
  std::string git_revision;
  std::string reason;
  std::int64_t created_at = 0;

  friend bool operator==(const PreparedContentVersion&, const PreparedContentVersion&) = default;
};

struct RecordedContentVersion {
  std::optional<std::string> previous_version_ref;
  std::optional<PreparedContentVersion> version;
};

// Where the ledger works and under whom its children run.
struct VersionLedger {
  platform::ProcessOwner owner;
  std::filesystem::path repository;    // <store root>/versions.git
  std::filesystem::path content_root;  // <store root>/content
  const base::Clock* clock = &base::SystemClock::instance();
};

MessageResult<RecordedContentVersion> record_content_version(
    const VersionLedger& ledger, const std::filesystem::path& git, const std::string& center_id,
    const std::string& artifact_hash, const std::string& reason, bool record,
    const std::optional<std::string>& expected_previous);

MessageResult<void> set_version_ref(const VersionLedger& ledger, const std::filesystem::path& git,
                                    const std::string& center_id,
                                    const std::optional<std::string>& expected_old,
                                    const std::optional<std::string>& new_revision);

MessageResult<void> rewind_version_ref(const VersionLedger& ledger,
                                       const std::filesystem::path& git,
                                       const std::string& center_id,
                                       const std::optional<std::string>& previous,
                                       const std::optional<std::string>& current);

// The commit a center's ref points at; nothing when the ref does not exist. Unlike
// `git_rev_parse_ref`, a damaged repository is a failure, never a missing ref.
MessageResult<std::optional<std::string>> read_version_ref(const VersionLedger& ledger,
                                                           const std::filesystem::path& git,
                                                           const std::string& center_id);

// `--git-dir=<repository>` and three arguments; a non-zero exit reads as no such ref.
MessageResult<std::optional<std::string>> git_rev_parse_ref(const platform::ProcessOwner& owner,
                                                            const std::filesystem::path& git,
                                                            const std::filesystem::path& repository,
                                                            const std::string& a,
                                                            const std::string& b,
                                                            const std::string& c);

MessageResult<void> run_version_git(const platform::ProcessOwner& owner,
                                    const std::filesystem::path& git,
                                    const std::filesystem::path& repository,
                                    const std::vector<std::string>& arguments);

// Exit 0: the trimmed standard output; otherwise "version_git_failed: " and the trimmed
// standard error.
MessageResult<std::string> check_version_git_output(const platform::ProcessOutput& output);

// The recorded versions of a center, newest first. The caller holds the connection's lock.
MessageResult<std::vector<PreparedContentVersion>> list_content_versions(
    sqlite3* connection, const std::string& center_id);

std::string serialize_prepared_content_version(const PreparedContentVersion& version);

std::int64_t now_unix_seconds(const base::Clock& clock = base::SystemClock::instance());

// The command every ledger Git call starts from: the program with the isolating environment
// and configuration of the platform's Git runner, no repository yet.
platform::ProcessCommand isolated_git_command(const std::filesystem::path& git);

}  // namespace corvane::persistence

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
#include "corvane/base/message_result.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/persistence/records/content_version.hpp"
#include "corvane/platform/process/process_command.hpp"
#include "corvane/platform/process/process_owner.hpp"

struct sqlite3;

namespace corvane::persistence {

// The fixed identity of every ledger commit; it belongs to no person or mailbox.
inline constexpr const char* k_version_author_name = "Corvane Version Ledger";
inline constexpr const char* k_version_author_email = "versions@corvane.invalid";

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

base::MessageResult<RecordedContentVersion> record_content_version(
    const VersionLedger& ledger, const std::filesystem::path& git, const std::string& center_id,
    const std::string& artifact_hash, const std::string& reason, bool record,
    const std::optional<std::string>& expected_previous);

// --- many versions through one Git process ------------------------------------------------
//
// A batch records one version each for many skills, for a change that takes many skills in at
// once. It runs in two steps so that the caller can journal the versions before Git writes
// anything: `prepare_content_versions` reads every artifact back through the health scan and
// computes every blob, tree and commit id itself (the commit's author, time and message exactly
// as `record_content_version` writes them); `write_content_versions` then writes every object,
// commit and ref through one `git fast-import`, and accepts the result only when Git named each
// commit as computed here. Git cannot take an empty folder this way, so an artifact with one is
// left out of the batch and recorded with `record_content_version` instead.

struct ContentVersionRequest {
  std::string center_id;
  std::string artifact_hash;
  std::string reason;
  // The commit the center's ref names now, which becomes the parent; none: the ref must not
  // exist yet.
  std::optional<std::string> previous;

  friend bool operator==(const ContentVersionRequest&, const ContentVersionRequest&) = default;
};

struct ContentVersionBatch {
  // In request order; none for a request the batch cannot write (an empty folder).
  std::vector<std::optional<PreparedContentVersion>> versions;
  std::vector<ContentVersionRequest> requests;
  // The fast-import input of the versions present, one part per version: joined, the stream
  // would stand twice in memory at the peak of a batch that takes a whole source in.
  std::vector<std::string> stream;
};

// Fails on an unsafe center id, an invalid or missing artifact, an artifact that cannot be read
// back, or a center named twice.
base::MessageResult<ContentVersionBatch> prepare_content_versions(
    const VersionLedger& ledger, const std::vector<ContentVersionRequest>& requests);

// Writes the batch and moves each center's ref from its `previous` to the new commit. A ref
// that is no longer `previous`, a failing Git or a commit id other than the computed one fails
// the batch; the refs it moved are then put back ("version_content_mismatch" for ids that
// differ, else Git's message).
base::MessageResult<void> write_content_versions(const VersionLedger& ledger,
                                                 const std::filesystem::path& git,
                                                 const ContentVersionBatch& batch);

base::MessageResult<void> set_version_ref(const VersionLedger& ledger,
                                          const std::filesystem::path& git,
                                          const std::string& center_id,
                                          const std::optional<std::string>& expected_old,
                                          const std::optional<std::string>& new_revision);

base::MessageResult<void> rewind_version_ref(const VersionLedger& ledger,
                                             const std::filesystem::path& git,
                                             const std::string& center_id,
                                             const std::optional<std::string>& previous,
                                             const std::optional<std::string>& current);

// The commit a center's ref points at; nothing when the ref does not exist. Unlike
// `git_rev_parse_ref`, a damaged repository is a failure, never a missing ref.
base::MessageResult<std::optional<std::string>> read_version_ref(const VersionLedger& ledger,
                                                                 const std::filesystem::path& git,
                                                                 const std::string& center_id);

// The files of the version committed as `git_revision`, as the ledger holds them: each file's
// bytes and executable flag, in the tree's order. What is stored in an artifact folder can be
// edited in place through an agent's link; the ledger's copy cannot.
base::MessageResult<std::vector<content_contracts::ContentFile>> read_version_files(
    const VersionLedger& ledger, const std::filesystem::path& git, const std::string& git_revision);

// `--git-dir=<repository>` and three arguments; a non-zero exit reads as no such ref.
base::MessageResult<std::optional<std::string>> git_rev_parse_ref(
    const platform::ProcessOwner& owner, const std::filesystem::path& git,
    const std::filesystem::path& repository, const std::string& a, const std::string& b,
    const std::string& c);

base::MessageResult<void> run_version_git(const platform::ProcessOwner& owner,
                                          const std::filesystem::path& git,
                                          const std::filesystem::path& repository,
                                          const std::vector<std::string>& arguments);

// Exit 0: the trimmed standard output; otherwise "version_git_failed: " and the trimmed
// standard error.
base::MessageResult<std::string> check_version_git_output(const platform::ProcessOutput& output);

std::int64_t now_unix_seconds(const base::Clock& clock = base::SystemClock::instance());

// The command every ledger Git call starts from: the program with the isolating environment
// and configuration of the platform's Git runner, no repository yet.
platform::ProcessCommand isolated_git_command(const std::filesystem::path& git);

}  // namespace corvane::persistence

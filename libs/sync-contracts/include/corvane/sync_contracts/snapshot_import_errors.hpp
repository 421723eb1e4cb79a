// The failures of capturing the state store into a snapshot and of importing a snapshot into it.
//
// Each kind is reported to the user under the code that `code` returns. Plain values, safe to
// copy and move between threads.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/snapshot_format/snapshot_format_error.hpp"
#include "corvane/sync_contracts/sync_errors.hpp"

namespace corvane::sync_contracts {

// A Skill whose content holds a path a snapshot cannot carry: its name, its first such path up
// to the file or folder refused, and whether that one is named ".git" (a repository's folder, or
// the file a worktree has in its place) rather than a name other systems cannot keep.
struct UnsafeSkillPath {
  std::string skill_name{};
  std::string path{};
  bool git_folder = false;
  // The skill's own name is what a snapshot cannot carry (too long once written as its folder's
  // key); `path` is then empty.
  bool long_name = false;
  // The skill's own name is one other systems cannot keep (a device name such as CON, one of
  // " * : < > ? | \, a last dot or space, ".git"); `path` is then empty.
  bool unportable_name = false;
  // The record is a Subagent, named by `skill_name`, whose name a snapshot cannot carry, too long
  // or not; `path` is then empty.
  bool subagent = false;

  friend bool operator==(const UnsafeSkillPath&, const UnsafeSkillPath&) = default;
};

// An entry of an agent's skills folder that an import found where it would put a link of its
// own: a folder or file of the user's, or a link that is not the one recorded there (changed,
// or copied from another computer). The agent and the entry's whole path.
struct EntryInTheWay {
  std::string agent_id{};
  std::string path{};

  friend bool operator==(const EntryInTheWay&, const EntryInTheWay&) = default;
};

struct SnapshotCaptureError {
  enum class Kind {
    Busy,
    RecoveryRequired,
    Failed,
    ContentUnavailable,
    ContentNotSaved,
    SourceConfigurationUnavailable,
    Invalid,
  };

  Kind kind = Kind::Failed;
  // The Skill name of the two content kinds, and of an Invalid refusal of a Skill's content path.
  std::string skill_name{};
  // The provider and the provider's error code of an unavailable source configuration.
  std::string provider_id{};
  std::string provider_error_code{};
  // The rule that failed, for Invalid.
  std::string invalid_code{};
  // Every Skill of an Invalid refusal whose content holds such a path ("unsafe_path"), in key
  // order, then every Skill and Subagent whose own name a snapshot cannot carry; `skill_name` is
  // the first.
  std::vector<UnsafeSkillPath> unsafe_skills{};

  // "busy", "state_incomplete", "state_failed", "snapshot_content_unavailable",
  // "snapshot_content_not_saved", "snapshot_source_configuration_unavailable", "snapshot_invalid".
  std::string_view code() const;

  friend bool operator==(const SnapshotCaptureError&, const SnapshotCaptureError&) = default;
};

// Kept as the name the service layer uses for the content failures of a capture.
using SnapshotContentError = SnapshotCaptureError;

class AccountImportError {
 public:
  enum class Kind {
    Capture,
    AgentOriginalRestoreRequired,
    Baseline,
    AgentExtensionsInactive,
    DeviceConflict,
    SourceOperationsUnavailable,
    Stale,
    SourceMappingConflict,
    StateFailed,
    StateIncomplete,
    Format,
  };

  // The kinds without a payload.
  explicit AccountImportError(Kind kind) : kind_(kind) {}
  static AccountImportError capture(SnapshotCaptureError error);
  static AccountImportError baseline(SnapshotBaselineError error);
  static AccountImportError agent_extensions_inactive(std::vector<std::string> agent_ids);
  static AccountImportError format(SnapshotFormatError error);
  // A DeviceConflict that names the entries in the way, in the order they were met.
  static AccountImportError device_conflict(std::vector<EntryInTheWay> entries);

  Kind kind() const { return kind_; }
  const SnapshotCaptureError* capture_error() const {
    return std::get_if<SnapshotCaptureError>(&payload_);
  }
  const SnapshotBaselineError* baseline_error() const {
    return std::get_if<SnapshotBaselineError>(&payload_);
  }
  const SnapshotFormatError* format_error() const {
    return std::get_if<SnapshotFormatError>(&payload_);
  }
  // The agents of AgentExtensionsInactive; empty for the other kinds.
  const std::vector<std::string>& agent_ids() const;
  // The entries in the way of a DeviceConflict, where the import could tell them; empty else.
  const std::vector<EntryInTheWay>& entries_in_the_way() const;

  std::string_view code() const;

  friend bool operator==(const AccountImportError&, const AccountImportError&) = default;

 private:
  using Payload =
      std::variant<std::monostate, SnapshotCaptureError, SnapshotBaselineError,
                   std::vector<std::string>, SnapshotFormatError, std::vector<EntryInTheWay>>;
  AccountImportError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

// Kept as the name the service layer uses for a failed import.
using SnapshotImportError = AccountImportError;

}  // namespace corvane::sync_contracts

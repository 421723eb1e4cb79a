// ApiError: the one error value every command answers to the front end with, and the value
// the shell keeps when building the runtime failed.
//
// It always carries a public snake_case code, a message and a retry flag, and up to seven
// details that let the front end show a precise state. A value is plain data: built once,
// never changed, safe to move to and read from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/shell/json_text.hpp"

namespace corvane::shell {

// How far a batch of discovery item changes got before it failed.
struct BatchProgress {
  std::vector<std::string> completed;
  std::optional<std::string> failed;
  std::vector<std::string> not_started;

  std::string to_json(KeyOrder order) const;
  friend bool operator==(const BatchProgress&, const BatchProgress&) = default;
};

enum class ContentKind { skill };

// A library skill (a center) as a reference.
struct CenterSnapshot {
  std::string id;
  ContentKind kind = ContentKind::skill;
  std::string name;
  std::string artifact_hash;
  std::optional<std::string> origin_item_id;

  std::string to_json(KeyOrder order) const;
  friend bool operator==(const CenterSnapshot&, const CenterSnapshot&) = default;
};

enum class ConflictRelation { same, different };

// A discovery candidate whose name is already taken by a library skill.
struct DiscoveryConflict {
  std::string item_id;
  std::string candidate_name;
  std::string candidate_hash;
  CenterSnapshot existing;
  std::optional<ConflictRelation> relation;

  std::string to_json(KeyOrder order) const;
  friend bool operator==(const DiscoveryConflict&, const DiscoveryConflict&) = default;
};

struct SnapshotAcceptance {
  std::string revision;
  std::string snapshot_digest;

  std::string to_json(KeyOrder order) const;
  friend bool operator==(const SnapshotAcceptance&, const SnapshotAcceptance&) = default;
};

// A written snapshot export or backup.
struct SnapshotExportReceipt {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::string tree_sha256;

  std::string to_json(KeyOrder order) const;
  friend bool operator==(const SnapshotExportReceipt&, const SnapshotExportReceipt&) = default;
};

// How the local library was protected before a snapshot import or restore.
struct SnapshotImportProtectionReceipt {
  struct LocalBackup {
    std::filesystem::path destination;
    SnapshotExportReceipt backup;
    friend bool operator==(const LocalBackup&, const LocalBackup&) = default;
  };
  struct CloudVersion {
    std::string protected_revision;
    SnapshotAcceptance accepted;
    friend bool operator==(const CloudVersion&, const CloudVersion&) = default;
  };
  struct DirectOverwrite {
    friend bool operator==(const DirectOverwrite&, const DirectOverwrite&) = default;
  };

  std::variant<LocalBackup, CloudVersion, DirectOverwrite> receipt;

  // Fails only when the backup destination is not valid UTF-8.
  std::expected<std::string, std::string> to_json(KeyOrder order) const;
  friend bool operator==(const SnapshotImportProtectionReceipt&,
                         const SnapshotImportProtectionReceipt&) = default;
};

struct SnapshotHistoryRestoreProgress {
  std::optional<std::string> candidate;
  std::optional<SnapshotAcceptance> accepted;
  std::optional<SnapshotImportProtectionReceipt> protection;

  std::expected<std::string, std::string> to_json(KeyOrder order) const;
  friend bool operator==(const SnapshotHistoryRestoreProgress&,
                         const SnapshotHistoryRestoreProgress&) = default;
};

// The public form of a runtime error: what the error mapping exposes of a service error.
struct PublicErrorForm {
  std::string code;
  std::string message;
  bool retryable = false;
  std::optional<std::string> field;
  std::optional<std::string> operation_id;
  std::optional<BatchProgress> progress;
  std::optional<DiscoveryConflict> conflict;
  std::vector<std::string> blocked_agent_ids;
  std::optional<SnapshotHistoryRestoreProgress> history_restore;
  std::optional<SnapshotImportProtectionReceipt> protection;
};

// The message written when a path in an error value cannot be written as text.
inline constexpr std::string_view k_invalid_utf8_path_message =
    "path contains invalid UTF-8 characters";

struct ApiError {
  std::optional<SnapshotHistoryRestoreProgress> history_restore;
  std::optional<SnapshotImportProtectionReceipt> protection;
  std::string code;
  std::string message;
  std::optional<std::string> field;
  bool retryable = false;
  std::optional<std::string> operation_id;
  std::optional<BatchProgress> progress;
  std::optional<DiscoveryConflict> conflict;
  // Absent rather than empty.
  std::optional<std::vector<std::string>> blocked_agent_ids;

  // The three plain constructors keep the message they are given; the front end can show
  // every error from its code alone.
  static ApiError make(std::string_view code, std::string_view message);
  static ApiError with_message(std::string_view code, std::string message);
  static ApiError from_strings(std::string code, std::string message);
  // Account and settings error kinds answer their code text as both code and message.
  static ApiError from_account_code(std::string_view account_code);
  static ApiError from_settings_error(std::string_view settings_code);
  static ApiError from_public_error(PublicErrorForm form);

  ApiError clone() const { return *this; }

  // The error value of a failed call: keys (also of details) in ascending byte order.
  // Fails with the path message when a backup destination is not valid UTF-8.
  std::expected<std::string, std::string> to_json_value() const;
  // The same object in declaration order, appended to `out`, as an element of a result.
  std::expected<void, std::string> write_json(std::string& out) const;

  friend bool operator==(const ApiError&, const ApiError&) = default;
};

// The rejection of a failed call: the error object, or the bare JSON string of the writer's
// message when the object cannot be written.
std::string api_error_rejection(const ApiError& error);

}  // namespace corvane::shell

// What an import that replaces local state will do, as the user is shown it before confirming:
// the objects it adds, replaces or removes, the sources that cannot be restored on this device,
// and per source of the target the configuration prepared for this device.
//
// The preview and the prepared configurations are fixed into the import confirmation document,
// the two-element array [preview, {source key: prepared configuration}] written canonically
// (keys in byte order at every depth, two-space indentation, one final line feed, at most
// 1,048,576 bytes), and its token, the SHA-256 of "snapshot-import-confirmation-v1", a zero byte
// and the document. A preview and its apply compute the token from the same records, so equal
// records always give the same bytes. The JSON forms are also what preview answers carry; they
// are written, never read back. Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/json/value.hpp"

namespace corvane::membership_sync {

enum class SnapshotImportKind : std::uint8_t {
  preferences,
  agent_configuration,
  skill,
  subagent,
  source,
};

enum class SnapshotImportAction : std::uint8_t { add, replace, remove };

// "preferences", "agent_configuration", "skill", "subagent", "source".
std::string_view import_kind_text(SnapshotImportKind kind);
// "add", "replace", "remove".
std::string_view import_action_text(SnapshotImportAction action);

json::Value to_json_value(SnapshotImportKind kind);
json::Value to_json_value(SnapshotImportAction action);

// One object that the import changes. A name is absent on the side where the object is absent
// (and always for the preferences); its key is written as null then.
struct SnapshotImportChange {
  SnapshotImportKind kind = SnapshotImportKind::preferences;
  // The object's key within its kind.
  std::string key;
  SnapshotImportAction action = SnapshotImportAction::replace;
  std::optional<std::string> before_name;
  std::optional<std::string> after_name;

  // {"kind", "key", "action", "beforeName", "afterName"}.
  json::Value to_json_value() const;
  friend bool operator==(const SnapshotImportChange&, const SnapshotImportChange&) = default;
};

// A source of the target whose configuration cannot be restored on this device.
struct SourceRestoreProblem {
  std::string source_key;
  std::string provider_id;
  // The snake_case code of the failure.
  std::string code;

  // {"sourceKey", "providerId", "code"}.
  json::Value to_json_value() const;
  friend bool operator==(const SourceRestoreProblem&, const SourceRestoreProblem&) = default;
};

struct SnapshotImportPreview {
  std::string local_digest;
  std::string target_digest;
  std::uint64_t target_files = 0;
  std::uint64_t target_bytes = 0;
  std::vector<SnapshotImportChange> changes;
  std::vector<SourceRestoreProblem> source_problems;

  // {"localDigest", "targetDigest", "targetFiles", "targetBytes", "changes",
  // "sourceProblems"}, the lists in their order.
  json::Value to_json_value() const;
  friend bool operator==(const SnapshotImportPreview&, const SnapshotImportPreview&) = default;
};

// A source configuration restored for this device.
struct RestoredSourceConfiguration {
  std::string provider_key;
  std::string locator;
  json::Value provider_state;
  json::Value metadata;

  // {"providerKey", "locator", "providerState", "metadata"}, the held values unchanged.
  json::Value to_json_value() const;
  friend bool operator==(const RestoredSourceConfiguration&,
                         const RestoredSourceConfiguration&) = default;
};

// What an import will write for one source of the target: the configuration restored for this
// device, or the code of why none could be (the source is then listed among the preview's
// source problems with the same code).
struct PreparedSourceConfiguration {
  struct Deferred {
    std::string code;
    friend bool operator==(const Deferred&, const Deferred&) = default;
  };

  std::variant<RestoredSourceConfiguration, Deferred> value;

  // {"Resolved": {...}} or {"Deferred": {"code": ...}}.
  json::Value to_json_value() const;
  friend bool operator==(const PreparedSourceConfiguration&,
                         const PreparedSourceConfiguration&) = default;
};

// By source key, in ascending byte order.
using PreparedSourceConfigurations = std::map<std::string, PreparedSourceConfiguration>;

inline constexpr std::string_view k_import_confirmation_label = "snapshot-import-confirmation-v1";

// The document's value: [preview, {source key: configuration}].
json::Value import_confirmation_to_json_value(const SnapshotImportPreview& preview,
                                              const PreparedSourceConfigurations& prepared);

// The document's bytes, or "metadata_too_large" when they exceed the document limit.
std::expected<std::string, std::string_view> encode_import_confirmation_document(
    const SnapshotImportPreview& preview, const PreparedSourceConfigurations& prepared);

// The token: 64 lower-case hexadecimal digits, or the failure of the document's encoding.
std::expected<std::string, std::string_view> import_confirmation_digest(
    const SnapshotImportPreview& preview, const PreparedSourceConfigurations& prepared);

}  // namespace corvane::membership_sync

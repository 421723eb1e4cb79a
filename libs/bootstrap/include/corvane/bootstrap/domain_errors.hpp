// The errors of the domain services as the runtime's service error wraps them: each holds the
// kind that decides its public code and the data that the public form reports (blocked agents,
// batch progress, a name conflict, a provider's field and retry flag).
//
// The services that raise them convert their own failures into these values at the facade.
// Plain values, safe to copy and move between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/bootstrap/source_provider_error.hpp"
#include "corvane/content_contracts/library_error.hpp"

namespace corvane::bootstrap {

struct StateStoreError {
  enum class Kind {
    UnsupportedSchemaVersion,
    Busy,
    Unreadable,
    Database,
    FileSystem,
    RecoveryFailed,
    IncompleteMutations,
  };
  Kind kind = Kind::Database;
  // What went wrong, for the logs; never shown to the user.
  std::string detail{};
  // The stored schema version, or the count of incomplete mutations.
  std::int64_t number = 0;

  friend bool operator==(const StateStoreError&, const StateStoreError&) = default;
};

using content_contracts::LibraryError;

struct ExtensionError {
  enum class Kind {
    Io,
    Package,
    StateInvalid,
    AgentRequired,
    StaleRevision,
    NotFound,
    IdConflict,
    PermissionRequired,
    PreviewExpired,
  };
  Kind kind = Kind::Io;
  std::string detail{};

  friend bool operator==(const ExtensionError&, const ExtensionError&) = default;
};

// The error of source management in the discovery service.
struct SourceError {
  enum class Kind {
    Persistence,
    ProviderContract,
    ProviderNotFound,
    ProviderUnavailable,
    SourceNotFound,
    OperationNotSupported,
    Coded,
    Library,
    Provider,
  };
  Kind kind = Kind::Persistence;
  // Coded: its code, message and retry flag.
  std::string code{};
  std::string message{};
  bool retryable = false;
  std::optional<LibraryError> library{};
  std::optional<SourceProviderError> provider{};

  static SourceError coded(std::string code, std::string message, bool retryable);
  static SourceError from_library(LibraryError error);
  static SourceError from_provider(SourceProviderError error);

  friend bool operator==(const SourceError&, const SourceError&) = default;
};

// A library Skill as a name conflict reports it.
struct CenterSnapshot {
  std::string id{};
  std::string kind{};
  std::string name{};
  std::string artifact_hash{};
  std::optional<std::string> origin_item_id{};

  friend bool operator==(const CenterSnapshot&, const CenterSnapshot&) = default;
};

struct DiscoveryError {
  enum class Kind {
    AgentExtensionsInactive,
    ConfirmationRequired,
    PreviewStale,
    Coded,
    SkillNameConflict,
    OperationFailed,
  };
  Kind kind = Kind::Coded;
  std::vector<std::string> agent_ids{};
  // Coded: its code.
  std::string code{};
  // SkillNameConflict.
  std::string item_id{};
  std::string candidate_name{};
  std::string candidate_hash{};
  CenterSnapshot existing{};
  std::optional<std::string> relation{};
  // OperationFailed.
  std::string failed_item_id{};
  std::vector<std::string> completed_item_ids{};
  std::vector<std::string> not_started_item_ids{};

  friend bool operator==(const DiscoveryError&, const DiscoveryError&) = default;
};

struct ManagedStateError {
  enum class Kind { Busy, SourceCheckStale, RecoveryRequired, UnsupportedState, Failed };
  Kind kind = Kind::Failed;
  std::string detail{};

  friend bool operator==(const ManagedStateError&, const ManagedStateError&) = default;
};

struct SkillsActionError {
  enum class Kind {
    AgentExtensionsInactive,
    SkillNotFound,
    AgentNotFound,
    StateFailed,
    ManagedState,
    ActionUnavailable,
    OperationFailed,
  };
  Kind kind = Kind::StateFailed;
  std::vector<std::string> agent_ids{};
  std::optional<ManagedStateError> managed_state{};
  // ActionUnavailable and OperationFailed: their own code and message.
  std::string code{};
  std::string message{};

  friend bool operator==(const SkillsActionError&, const SkillsActionError&) = default;
};

enum class SettingsErrorKind {
  ReadFailed,
  SaveFailed,
  Busy,
  Stale,
  SystemUnavailable,
  ReconcileRequired,
  InvalidValue,
};

// "settings_read_failed", "settings_save_failed", "settings_busy", "settings_stale",
// "settings_system_unavailable", "settings_reconcile_required", "settings_invalid_value".
std::string_view code(SettingsErrorKind kind);

enum class TranslationErrorKind {
  CandidateNotFound,
  DescriptionUnavailable,
  SourceUnavailable,
  AgentUnavailable,
  Busy,
  Stale,
  RequestMismatch,
  InvalidResult,
  StorageFailed,
};

// "translation_candidate_not_found", …, "translation_storage_failed".
std::string_view code(TranslationErrorKind kind);

}  // namespace corvane::bootstrap

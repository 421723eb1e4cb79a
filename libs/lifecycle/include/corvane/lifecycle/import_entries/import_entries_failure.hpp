// How the agent-entry steps of an account snapshot import fail: the plan or the disk no longer
// agrees (stale), the database was busy or locked past its wait (busy), the import's own data
// are incomplete or could not be read (storage), finishing or rolling back could not complete
// (recovery), or saving the journal failed (journal, with the driver's own error). The texts of the
// underlying entry steps are kept as a detail for diagnosis only; the import reports the kind.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "corvane/lifecycle/imports/account_import_error.hpp"

namespace corvane::lifecycle::import_entries {

inline constexpr const char* k_agent_target_unavailable = "agent_target_unavailable";
inline constexpr const char* k_entry_unmanaged = "entry_unmanaged";
inline constexpr const char* k_agent_root_changed = "Agent root changed before publication";
inline constexpr const char* k_directory_identity_required =
    "Agent directory recovery requires its original identity";
inline constexpr const char* k_unsafe_agent_root = "unsafe Agent root";

struct ImportEntriesFailure {
  enum class Kind : std::uint8_t { stale, storage, recovery, journal, busy };

  Kind kind = Kind::stale;
  std::string detail;
  // Set for `journal`: what the journal-saving callback answered.
  std::optional<AccountImportError> journal_error;
  // For `stale`, where planning found entries of the agents' folders in the way.
  std::vector<sync_contracts::EntryInTheWay> in_the_way{};

  static ImportEntriesFailure stale(std::string detail);
  static ImportEntriesFailure storage(std::string detail);
  static ImportEntriesFailure recovery(std::string detail);
  static ImportEntriesFailure journal(AccountImportError error);
  static ImportEntriesFailure busy(std::string detail);
  static ImportEntriesFailure occupied(std::vector<sync_contracts::EntryInTheWay> entries);

  friend bool operator==(const ImportEntriesFailure&, const ImportEntriesFailure&) = default;
};

template <typename T>
using ImportEntriesResult = std::expected<T, ImportEntriesFailure>;

// The import's kind for a failure: stale as "snapshot_import_stale", busy as "busy", storage and
// recovery as a state failure, a journal failure as the callback's own error.
AccountImportError to_account_import_error(const ImportEntriesFailure& failure);

// A stale failure as the import reports a disk that does not fit its plan: a device conflict,
// naming the entries in the way where planning found them.
AccountImportError device_conflict_of(const ImportEntriesFailure& failure);

}  // namespace corvane::lifecycle::import_entries

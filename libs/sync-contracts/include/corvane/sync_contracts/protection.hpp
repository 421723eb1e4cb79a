// The records that travel with a failed import or history restore so that the user can see
// what protection was already taken: the receipt of the protection and how far a restore got.
//
// Plain values, safe to copy and move between threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace corvane::sync_contracts {

// A cloud snapshot that the device and the service agreed on.
struct SnapshotAcceptance {
  std::string revision;
  // 64 lowercase hexadecimal digits.
  std::string snapshot_digest;

  friend bool operator==(const SnapshotAcceptance&, const SnapshotAcceptance&) = default;
};

struct SnapshotExportReceipt {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::string tree_sha256;

  friend bool operator==(const SnapshotExportReceipt&, const SnapshotExportReceipt&) = default;
};

// How the local library was protected before an import.
struct SnapshotImportProtectionReceipt {
  struct DirectOverwrite {
    friend bool operator==(const DirectOverwrite&, const DirectOverwrite&) = default;
  };
  struct CloudVersion {
    std::string protected_revision;
    SnapshotAcceptance accepted;
    friend bool operator==(const CloudVersion&, const CloudVersion&) = default;
  };
  struct LocalBackup {
    std::filesystem::path destination;
    SnapshotExportReceipt backup;
    friend bool operator==(const LocalBackup&, const LocalBackup&) = default;
  };

  std::variant<DirectOverwrite, CloudVersion, LocalBackup> protection;

  friend bool operator==(const SnapshotImportProtectionReceipt&,
                         const SnapshotImportProtectionReceipt&) = default;
};

// How far a history restore got before it failed; each part is present only as far as the
// restore reached it.
struct SnapshotHistoryRestoreProgress {
  std::optional<std::string> candidate{};
  std::optional<SnapshotAcceptance> accepted{};
  std::optional<SnapshotImportProtectionReceipt> protection{};

  friend bool operator==(const SnapshotHistoryRestoreProgress&,
                         const SnapshotHistoryRestoreProgress&) = default;
};

}  // namespace corvane::sync_contracts

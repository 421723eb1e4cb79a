// The protection taken before an import replaces local state, in its three forms: as carried
// out (SnapshotAppliedProtection), as kept in a pending sync (SnapshotPendingProtection), and as
// shown to the user (SnapshotImportProtectionReceipt, protection.hpp); and the two conversions
// between them. Conversions copy; plain values; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "corvane/sync_contracts/protection.hpp"

namespace corvane::sync_contracts {

struct SnapshotAppliedProtection {
  struct CloudVersion {
    std::string protected_revision;
    friend bool operator==(const CloudVersion&, const CloudVersion&) = default;
  };
  struct LocalBackup {
    std::filesystem::path destination;
    SnapshotExportReceipt receipt;
    friend bool operator==(const LocalBackup&, const LocalBackup&) = default;
  };
  struct DirectOverwrite {
    friend bool operator==(const DirectOverwrite&, const DirectOverwrite&) = default;
  };

  std::variant<CloudVersion, LocalBackup, DirectOverwrite> protection;

  friend bool operator==(const SnapshotAppliedProtection&,
                         const SnapshotAppliedProtection&) = default;
};

struct SnapshotPendingProtection {
  struct CloudVersion {
    std::string protected_revision;
    friend bool operator==(const CloudVersion&, const CloudVersion&) = default;
  };
  struct LocalBackup {
    std::filesystem::path destination;
    SnapshotExportReceipt backup;
    // The destination compares component by component.
    friend bool operator==(const LocalBackup& a, const LocalBackup& b);
  };
  struct DirectOverwrite {
    friend bool operator==(const DirectOverwrite&, const DirectOverwrite&) = default;
  };

  std::variant<CloudVersion, LocalBackup, DirectOverwrite> protection;

  static SnapshotPendingProtection from_protection_choice(const SnapshotAppliedProtection& applied);

  friend bool operator==(const SnapshotPendingProtection&,
                         const SnapshotPendingProtection&) = default;
};

// `accepted` fills a cloud version's receipt; the other forms ignore it.
SnapshotImportProtectionReceipt protection_receipt_from_pending(
    const SnapshotPendingProtection& pending, const SnapshotAcceptance& accepted);

}  // namespace corvane::sync_contracts

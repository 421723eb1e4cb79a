/*
 * Carries the record of how an import protected existing data from its applied form to a pending
 * one, and from there to the receipt. Both conversions visit a variant and keep the same
 * alternative, so a local backup stays a local backup throughout. Neither validates what it
 * copies.
 */
#include "corvane/sync_contracts/pending_protection.hpp"

#include <type_traits>

#include "corvane/platform/fs/path_compare.hpp"

namespace corvane::sync_contracts {

// Destinations compare under platform::paths_equal, so the platform's path rules decide, not plain
// text equality.
bool operator==(const SnapshotPendingProtection::LocalBackup& a,
                const SnapshotPendingProtection::LocalBackup& b) {
  return platform::paths_equal(a.destination, b.destination) && a.backup == b.backup;
}

SnapshotPendingProtection SnapshotPendingProtection::from_protection_choice(
    const SnapshotAppliedProtection& applied) {
  return std::visit(
      [](const auto& choice) -> SnapshotPendingProtection {
        using C = std::decay_t<decltype(choice)>;
        if constexpr (std::is_same_v<C, SnapshotAppliedProtection::CloudVersion>) {
          return {CloudVersion{choice.protected_revision}};
        } else if constexpr (std::is_same_v<C, SnapshotAppliedProtection::LocalBackup>) {
          return {LocalBackup{choice.destination, choice.receipt}};
        } else {
          // This branch takes whatever the two tests above did not match, so a new alternative in
          // the variant would still compile and be recorded as a direct overwrite.
          return {DirectOverwrite{}};
        }
      },
      applied.protection);
}

SnapshotImportProtectionReceipt protection_receipt_from_pending(
    const SnapshotPendingProtection& pending, const SnapshotAcceptance& accepted) {
  using Receipt = SnapshotImportProtectionReceipt;
  return std::visit(
      [&accepted](const auto& kept) -> Receipt {
        using K = std::decay_t<decltype(kept)>;
        if constexpr (std::is_same_v<K, SnapshotPendingProtection::CloudVersion>) {
          // Only this receipt holds the acceptance; the other two are the same whichever one is
          // passed.
          return {Receipt::CloudVersion{kept.protected_revision, accepted}};
        } else if constexpr (std::is_same_v<K, SnapshotPendingProtection::LocalBackup>) {
          return {Receipt::LocalBackup{kept.destination, kept.backup}};
        } else {
          return {Receipt::DirectOverwrite{}};
        }
      },
      pending.protection);
}

}  // namespace corvane::sync_contracts

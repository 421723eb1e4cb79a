// The public preview of an import that replaces local state (a backup, a reviewed cloud
// version, a resolved synchronization, a history version): what it changes, the token the
// apply must carry back, and each source of the target with what restoring it here needs.
//
// Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "corvane/content_contracts/portable_source.hpp"
#include "corvane/membership_sync/preview/import_preview.hpp"

namespace corvane::membership_sync {

// One source of the target snapshot as the user is shown it before the import.
struct SnapshotRestoreSource {
  std::string source_key;
  // The source's saved name.
  std::string name;
  // Where the source was saved.
  content_contracts::PortableLocator locator;
  // The code of the preview's source problem of the same key; none when it can be restored.
  std::optional<std::string> problem_code;

  friend bool operator==(const SnapshotRestoreSource&, const SnapshotRestoreSource&) = default;
};

struct SnapshotRestoreImpact {
  SnapshotImportPreview preview;
  // The import confirmation token: 64 lower-case hexadecimal digits.
  std::string confirmation;
  // In ascending byte order of their source keys.
  std::vector<SnapshotRestoreSource> sources;

  friend bool operator==(const SnapshotRestoreImpact&, const SnapshotRestoreImpact&) = default;
};

}  // namespace corvane::membership_sync

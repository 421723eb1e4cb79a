// What the snapshot Git repositories ask of the snapshot format: the safe-path rule for every
// path that goes into or comes out of a tree, the proof that a file map decodes as a valid
// snapshot, and the snapshot digest. The runtime hands the repositories the snapshot format's
// own functions through this interface; `snapshot_format_checks()` is that production form.
//
// Implementations are stateless and callable from any thread.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "corvane/host_services/snapshot_git/snapshot_files.hpp"
#include "corvane/snapshot_format/snapshot_format_error.hpp"

namespace corvane::host_services {

using snapshot_format::SnapshotFormatError;

class SnapshotFormatChecks {
 public:
  virtual ~SnapshotFormatChecks() = default;

  // Success, or the invalid-snapshot error "unsafe_path".
  virtual std::expected<void, SnapshotFormatError> validate_safe_relative_path(
      std::string_view path) const = 0;
  // Decodes and validates the files; the decoded snapshot is not kept.
  virtual std::expected<void, SnapshotFormatError> check_snapshot(
      const SnapshotFileMap& files) const = 0;
  // 64 lowercase hexadecimal digits naming every path, flag and byte of the files.
  virtual std::string snapshot_digest(const SnapshotFileMap& files) const = 0;
};

// The snapshot format's own rules: `validate_safe_relative_path`, `decode_snapshot` of a copy
// and `snapshot_digest`. One shared instance.
std::shared_ptr<const SnapshotFormatChecks> snapshot_format_checks();

}  // namespace corvane::host_services

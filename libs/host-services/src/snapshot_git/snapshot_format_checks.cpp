/*
 * Puts the snapshot format library behind the SnapshotFormatChecks interface: callers get one
 * shared object whose methods forward each question and return the library's answer unchanged.
 */
#include "corvane/host_services/snapshot_git/snapshot_format_checks.hpp"

#include "corvane/snapshot_format/safe_paths.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"

namespace corvane::host_services {
namespace {

class SnapshotFormatRules final : public SnapshotFormatChecks {
 public:
  std::expected<void, SnapshotFormatError> validate_safe_relative_path(
      std::string_view path) const override {
    return snapshot_format::validate_safe_relative_path(path);
  }

  std::expected<void, SnapshotFormatError> check_snapshot(
      const SnapshotFileMap& files) const override {
    // Decoding's verdict, without a copy of the content files.
    return snapshot_format::check_snapshot_files(files);
  }

  std::string snapshot_digest(const SnapshotFileMap& files) const override {
    return snapshot_format::snapshot_digest(files);
  }
};

}  // namespace

std::shared_ptr<const SnapshotFormatChecks> snapshot_format_checks() {
  // Built on the first call, which C++ makes safe across threads, and shared by every caller; the
  // class has no fields, so sharing it carries no state between them.
  static const auto rules = std::make_shared<const SnapshotFormatRules>();
  return rules;
}

}  // namespace corvane::host_services

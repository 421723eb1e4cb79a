// The failure of writing or reading an export folder.
//
// Storage keeps nothing of the platform's error; Invalid carries one of the codes below;
// Snapshot carries the snapshot format's error of files that are not a valid snapshot. Plain
// values, safe to copy and move between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/snapshot_format/snapshot_format_error.hpp"

namespace corvane::host_services {

namespace export_codes {
inline constexpr std::string_view invalid_destination = "invalid_export_destination";
inline constexpr std::string_view size_overflow = "export_size_overflow";
inline constexpr std::string_view invalid_manifest = "invalid_export_manifest";
inline constexpr std::string_view invalid_path = "invalid_export_path";
inline constexpr std::string_view verification_failed = "export_verification_failed";
inline constexpr std::string_view parent_changed = "export_parent_changed";
inline constexpr std::string_view invalid_root = "invalid_export_root";
inline constexpr std::string_view unsupported_format = "unsupported_export_format";
inline constexpr std::string_view invalid_checksum = "invalid_export_checksum";
inline constexpr std::string_view unsafe_entry = "unsafe_export_entry";
inline constexpr std::string_view unlisted_directory = "unlisted_export_directory";
inline constexpr std::string_view unlisted_file = "unlisted_export_file";
inline constexpr std::string_view checksum_mismatch = "export_checksum_mismatch";
inline constexpr std::string_view file_missing = "export_file_missing";
inline constexpr std::string_view changed_during_read = "export_changed_during_read";
}  // namespace export_codes

class SnapshotExportError {
 public:
  enum class Kind : std::uint8_t {
    DestinationManaged,
    DestinationExists,
    Storage,
    Invalid,
    Snapshot,
  };

  // DestinationManaged, DestinationExists or Storage.
  explicit SnapshotExportError(Kind kind) : kind_(kind) {}
  static SnapshotExportError invalid(std::string_view code) {
    SnapshotExportError error(Kind::Invalid);
    error.code_ = std::string(code);
    return error;
  }
  static SnapshotExportError snapshot(snapshot_format::SnapshotFormatError error) {
    SnapshotExportError out(Kind::Snapshot);
    out.format_ = std::move(error);
    return out;
  }

  Kind kind() const { return kind_; }
  // The code of Invalid, else empty.
  const std::string& invalid_code() const { return code_; }
  // The format error of Snapshot, else null.
  const snapshot_format::SnapshotFormatError* format_error() const {
    return format_ ? &*format_ : nullptr;
  }
  // The code of Invalid, the format error's text of Snapshot, and "export_destination_managed",
  // "export_destination_exists" or "export_storage_unavailable" for the others.
  std::string text() const;

  friend bool operator==(const SnapshotExportError&, const SnapshotExportError&) = default;

 private:
  Kind kind_;
  std::string code_;
  std::optional<snapshot_format::SnapshotFormatError> format_;
};

}  // namespace corvane::host_services

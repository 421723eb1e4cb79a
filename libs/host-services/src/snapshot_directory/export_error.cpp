/*
 * Gives each error kind its text: fixed codes for destination and storage, the stored code for
 * Invalid, and the format error's own text, or none, for Snapshot.
 */
#include "corvane/host_services/snapshot_directory/export_error.hpp"

namespace corvane::host_services {

std::string SnapshotExportError::text() const {
  switch (kind_) {
    case Kind::DestinationManaged:
      return "export_destination_managed";
    case Kind::DestinationExists:
      return "export_destination_exists";
    case Kind::Storage:
      return "export_storage_unavailable";
    case Kind::Invalid:
      return code_;
    case Kind::Snapshot:
      return format_ ? format_->text() : std::string();
  }
  return {};
}

}  // namespace corvane::host_services

/*
 * Turns JSON command arguments into a backup import request and the parts it is built from. The
 * readers nest: the request reader hands its fields to the mappings and protection readers, and
 * the protection reader hands its folder to the folder reader. The functions that take a parsed
 * value each pass one of these readers to read_argument_value. Failures travel up as the returned
 * status or result.
 */
#include "corvane/shell/wire/backup_requests.hpp"

#include <string>

#include "corvane/shell/wire/argument_reading.hpp"

namespace corvane::shell::wire {
namespace {

namespace sync = membership_sync;
using Protection = sync::SnapshotBackupProtectionChoice;

}  // namespace

json::Status read_source_mappings(json::Reader& reader, sync::SourceMappings& out) {
  return read_path_map(reader, out);
}

json::Status read_snapshot_backup_folder(json::Reader& reader, sync::SnapshotBackupFolder& out) {
  return json::RecordReader("SnapshotBackupFolder", json::UnknownFields::reject)
      .required("parent", out.parent, read_path_text)
      .required("name", out.name)
      .read(reader);
}

json::Status read_snapshot_backup_protection_choice(json::Reader& reader, Protection& out) {
  // The lambda receives the index of the matched tag in k_backup_protection_types, so the order of
  // that table decides the branch: index 1 is the direct overwrite, every other index is read as a
  // local backup. A tag added to the table needs its own branch here.
  CORVANE_TRY(json::read_internally_tagged(
      reader, "SnapshotBackupProtectionChoice", "type", k_backup_protection_types,
      [&out](json::Reader& fields, std::size_t variant) -> json::Status {
        if (variant == 1) {
          out.choice = Protection::DirectOverwrite{};
          // The variant has no data of its own, yet the remaining fields still go through a
          // reader. Unlike the local backup branch, this one does not ask for unknown fields to be
          // rejected.
          return json::RecordReader("variant SnapshotBackupProtectionChoice::DirectOverwrite")
              .read(fields);
        }
        // Filled on the side and moved into out only after the read has succeeded, so a bad folder
        // leaves out.choice as it was.
        Protection::LocalBackup local;
        CORVANE_TRY(json::RecordReader("variant SnapshotBackupProtectionChoice::LocalBackup",
                                       json::UnknownFields::reject)
                        .required("folder", local.folder, read_snapshot_backup_folder)
                        .read(fields));
        out.choice = std::move(local);
        return {};
      }));
  return {};
}

json::Status read_snapshot_backup_import_request(json::Reader& reader,
                                                 sync::SnapshotBackupImportRequest& out) {
  return json::RecordReader("SnapshotBackupImportRequest", json::UnknownFields::reject)
      .required("source", out.source, read_path_text)
      .required("mappings", out.mappings, read_source_mappings)
      .required("confirmation", out.confirmation)
      .required("protection", out.protection, read_snapshot_backup_protection_choice)
      .read(reader);
}

json::Result<sync::SourceMappings> source_mappings_from_value(const json::Value& value) {
  return read_argument_value<sync::SourceMappings>(value, read_source_mappings);
}

json::Result<sync::SnapshotBackupFolder> snapshot_backup_folder_from_value(
    const json::Value& value) {
  return read_argument_value<sync::SnapshotBackupFolder>(value, read_snapshot_backup_folder);
}

json::Result<sync::SnapshotBackupImportRequest> snapshot_backup_import_request_from_value(
    const json::Value& value) {
  return read_argument_value<sync::SnapshotBackupImportRequest>(
      value, read_snapshot_backup_import_request);
}

}  // namespace corvane::shell::wire

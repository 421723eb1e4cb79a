#include "corvane/host_services/account/pending_sync_record.hpp"

#include <array>

#include "corvane/host_services/account/sync_binding_records.hpp"
#include "corvane/json/document.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::json {

Status Encode<sync_contracts::SnapshotExportReceipt>::write(
    std::string& out, const sync_contracts::SnapshotExportReceipt& receipt) {
  return ObjectWriter(out)
      .field("files", receipt.files)
      .field("bytes", receipt.bytes)
      .field("treeSha256", receipt.tree_sha256)
      .finish();
}

Status Decode<sync_contracts::SnapshotExportReceipt>::read(
    Reader& reader, sync_contracts::SnapshotExportReceipt& out) {
  return RecordReader("SnapshotExportReceipt", UnknownFields::reject)
      .required("files", out.files)
      .required("bytes", out.bytes)
      .required("treeSha256", out.tree_sha256)
      .read(reader);
}

}  // namespace corvane::json

namespace corvane::host_services {
namespace {

constexpr std::array<std::string_view, 3> k_protection_names = {"cloudVersion", "localBackup",
                                                                "directOverwrite"};

json::Status read_optional_revision(json::Reader& reader, std::optional<std::string>& out) {
  if (CORVANE_TRY(reader.read_null())) {
    out.reset();
    return {};
  }
  std::string revision;
  CORVANE_TRY(read_revision(reader, revision));
  out = std::move(revision);
  return {};
}

}  // namespace

json::Status write_json(std::string& out, const SnapshotSyncRecoveryBasis& basis) {
  return json::ObjectWriter(out)
      .field("localRevision", basis.local_revision)
      .field("acceptedRevision", basis.accepted_revision)
      .finish();
}

json::Status write_json(std::string& out, const SnapshotPendingProtection& protection) {
  json::ObjectWriter writer(out);
  writer.field("type", k_protection_names[protection.protection.index()]);
  if (const auto* cloud =
          std::get_if<SnapshotPendingProtection::CloudVersion>(&protection.protection)) {
    writer.field("protectedRevision", cloud->protected_revision);
  } else if (const auto* backup =
                 std::get_if<SnapshotPendingProtection::LocalBackup>(&protection.protection)) {
    writer.field("destination", backup->destination).field("backup", backup->backup);
  }
  return writer.finish();
}

json::Status write_json(std::string& out, const SnapshotReviewedSyncIntent& intent) {
  return json::ObjectWriter(out)
      .field("mappings", intent.mappings)
      .field("protection", intent.protection)
      .field("selected", intent.selected)
      .finish();
}

json::Status write_json(std::string& out, const SnapshotPendingSync& pending) {
  return json::ObjectWriter(out)
      .field("formatVersion", pending.format_version)
      .field("binding", pending.binding)
      .field("deviceId", pending.device_id)
      .field("previous", pending.previous)
      .field("localRevision", pending.local_revision)
      .field("candidate", pending.candidate)
      .field("expectedRemote", pending.expected_remote)
      .field("fallback", pending.fallback)
      .field("reviewed", pending.reviewed)
      .finish();
}

json::Status read_json(json::Reader& reader, SnapshotSyncRecoveryBasis& out) {
  return json::RecordReader("SnapshotSyncRecoveryBasis", json::UnknownFields::reject)
      .required("localRevision", out.local_revision, read_revision)
      .required("acceptedRevision", out.accepted_revision, read_revision)
      .read(reader);
}

json::Status read_json(json::Reader& reader, SnapshotPendingProtection& out) {
  CORVANE_TRY(json::read_internally_tagged(
      reader, "SnapshotPendingProtection", "type", k_protection_names,
      [&out](json::Reader& fields, std::size_t variant) -> json::Status {
        if (variant == 0) {
          SnapshotPendingProtection::CloudVersion cloud;
          CORVANE_TRY(json::RecordReader("CloudVersion", json::UnknownFields::reject)
                          .required("protectedRevision", cloud.protected_revision, read_revision)
                          .read(fields));
          out.protection = std::move(cloud);
        } else if (variant == 1) {
          SnapshotPendingProtection::LocalBackup backup;
          CORVANE_TRY(json::RecordReader("LocalBackup", json::UnknownFields::reject)
                          .required("destination", backup.destination)
                          .required("backup", backup.backup)
                          .read(fields));
          out.protection = std::move(backup);
        } else {
          // Any other member is ignored; the array form holds the tag alone.
          CORVANE_TRY(json::RecordReader("DirectOverwrite").read(fields));
          out.protection = SnapshotPendingProtection::DirectOverwrite{};
        }
        return {};
      }));
  return {};
}

json::Status read_json(json::Reader& reader, SnapshotReviewedSyncIntent& out) {
  return json::RecordReader("SnapshotReviewedSyncIntent", json::UnknownFields::reject)
      .required("mappings", out.mappings)
      .required("protection", out.protection)
      .required("selected", out.selected)
      .read(reader);
}

json::Status read_json(json::Reader& reader, SnapshotPendingSync& out) {
  return json::RecordReader("SnapshotPendingSync", json::UnknownFields::reject)
      .required("formatVersion", out.format_version)
      .required("binding", out.binding)
      .required("deviceId", out.device_id)
      .required("previous", out.previous)
      .required("localRevision", out.local_revision, read_revision)
      .required("candidate", out.candidate, read_revision)
      .required("expectedRemote", out.expected_remote, read_optional_revision)
      .required("fallback", out.fallback)
      .optional_defaulted("reviewed", out.reviewed)
      .read(reader);
}

std::expected<std::string, std::string> serialize_pending_sync(const SnapshotPendingSync& pending) {
  auto text = json::to_record_text(pending);
  if (!text) return std::unexpected(text.error().message);
  return std::move(*text);
}

std::expected<SnapshotPendingSync, std::string_view> read_pending_sync_json(std::string_view text) {
  auto value = json::decode_strict_document(text);
  if (!value) return std::unexpected(value.error());
  auto pending = json::read_from_value<SnapshotPendingSync>(*value);
  if (!pending) return std::unexpected(json::k_invalid_json);
  return std::move(*pending);
}

}  // namespace corvane::host_services

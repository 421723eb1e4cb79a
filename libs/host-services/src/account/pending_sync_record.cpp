/*
 * Turns a pending synchronization and the records inside it into JSON text and back. Writing goes
 * straight from the contract types through the Encode specializations. Reading takes two steps:
 * the JSON first fills PendingSyncFields, where revisions are still plain texts, and
 * pending_sync_of then builds the GitRevision values and the final record. The member names are
 * spelled out separately for each direction and have to agree, since nearly all the readers reject
 * unknown members.
 */
#include "corvane/host_services/account/pending_sync_record.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "corvane/json/document.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/persistence/records/sync_records.hpp"

namespace corvane::json {
namespace {

using sync_contracts::SnapshotPendingProtection;

// The order must follow the alternatives of the protection variant: writing picks the name by the
// variant's index(), and reading picks the branch by the position in this table. Reordering one
// without the other would store a protection under the wrong tag.
constexpr std::array<std::string_view, 3> k_protection_names = {"cloudVersion", "localBackup",
                                                                "directOverwrite"};

}  // namespace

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

Status Encode<SnapshotPendingProtection>::write(std::string& out,
                                                const SnapshotPendingProtection& value) {
  // The tag is written first, then the members of the alternative held. DirectOverwrite has no
  // members, so it comes out as the tag alone.
  ObjectWriter writer(out);
  writer.field("type", k_protection_names[value.protection.index()]);
  if (const auto* cloud = std::get_if<SnapshotPendingProtection::CloudVersion>(&value.protection)) {
    writer.field("protectedRevision", cloud->protected_revision);
  } else if (const auto* backup =
                 std::get_if<SnapshotPendingProtection::LocalBackup>(&value.protection)) {
    writer.field("destination", backup->destination).field("backup", backup->backup);
  }
  return writer.finish();
}

// The tag is matched against k_protection_names, and its position there reaches the callback as
// `variant`: "localBackup" arrives as 1 and is read as a LocalBackup. Each branch fills a local
// value and assigns it to `out` only once its members were read, so a failure inside a branch
// leaves the earlier protection in place.
Status Decode<SnapshotPendingProtection>::read(Reader& reader, SnapshotPendingProtection& out) {
  CORVANE_TRY(read_internally_tagged(
      reader, "SnapshotPendingProtection", "type", k_protection_names,
      [&out](Reader& fields, std::size_t variant) -> Status {
        if (variant == 0) {
          SnapshotPendingProtection::CloudVersion cloud;
          // Strict like LocalBackup below, and the revision must also pass read_revision, so a
          // malformed one fails here and not at a later use.
          CORVANE_TRY(RecordReader("CloudVersion", UnknownFields::reject)
                          .required("protectedRevision", cloud.protected_revision,
                                    persistence::read_revision)
                          .read(fields));
          out.protection = std::move(cloud);
        } else if (variant == 1) {
          SnapshotPendingProtection::LocalBackup backup;
          CORVANE_TRY(RecordReader("LocalBackup", UnknownFields::reject)
                          .required("destination", backup.destination)
                          .required("backup", backup.backup)
                          .read(fields));
          out.protection = std::move(backup);
        } else {
          // Any other member is ignored; the array form holds the tag alone.
          CORVANE_TRY(RecordReader("DirectOverwrite").read(fields));
          out.protection = SnapshotPendingProtection::DirectOverwrite{};
        }
        return {};
      }));
  return {};
}

Status Encode<sync_contracts::SnapshotReviewedSyncIntent>::write(
    std::string& out, const sync_contracts::SnapshotReviewedSyncIntent& intent) {
  return ObjectWriter(out)
      .field("mappings", intent.mappings)
      .field("protection", intent.protection)
      .field("selected", intent.selected)
      .finish();
}

Status Decode<sync_contracts::SnapshotReviewedSyncIntent>::read(
    Reader& reader, sync_contracts::SnapshotReviewedSyncIntent& out) {
  return RecordReader("SnapshotReviewedSyncIntent", UnknownFields::reject)
      .required("mappings", out.mappings)
      .required("protection", out.protection)
      .required("selected", out.selected)
      .read(reader);
}

// There is no Decode beside this one here: the same two members are read into RecoveryBasisFields,
// whose names must be kept equal to these.
Status Encode<sync_contracts::SnapshotSyncRecoveryBasis>::write(
    std::string& out, const sync_contracts::SnapshotSyncRecoveryBasis& basis) {
  return ObjectWriter(out)
      .field("localRevision", basis.local_revision)
      .field("acceptedRevision", basis.accepted_revision)
      .finish();
}

// The counterpart is read_json for PendingSyncFields, which rejects members it does not know. A
// member added here must be added there, to PendingSyncFields and to pending_sync_of, or records
// written by this code can no longer be read back.
Status Encode<sync_contracts::SnapshotPendingSync>::write(
    std::string& out, const sync_contracts::SnapshotPendingSync& pending) {
  return ObjectWriter(out)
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

}  // namespace corvane::json

namespace corvane::host_services {
namespace {

// The records as read, their revisions still texts that passed the revision rule.
struct RecoveryBasisFields {
  std::string local_revision;
  std::string accepted_revision;
};

// Mirrors SnapshotPendingSync member by member, with texts where that type holds GitRevision
// values. The fields can thus start out empty and be filled one at a time by the reader.
struct PendingSyncFields {
  std::uint8_t format_version = 1;
  sync_contracts::SnapshotSyncBinding binding;
  std::string device_id;
  std::optional<sync_contracts::SnapshotSyncBaseline> previous;
  std::string local_revision;
  std::string candidate;
  std::optional<std::string> expected_remote;
  std::optional<RecoveryBasisFields> fallback;
  std::optional<SnapshotReviewedSyncIntent> reviewed;
};

// Used for a member that must be present but may be null. Null clears `out`; anything else has to
// be a text that passes the revision rule, so an empty optional always means an explicit null and
// not a malformed revision.
json::Status read_optional_revision(json::Reader& reader, std::optional<std::string>& out) {
  if (CORVANE_TRY(reader.read_null())) {
    out.reset();
    return {};
  }
  std::string revision;
  CORVANE_TRY(persistence::read_revision(reader, revision));
  out = std::move(revision);
  return {};
}

json::Status read_json(json::Reader& reader, RecoveryBasisFields& out) {
  return json::RecordReader("SnapshotSyncRecoveryBasis", json::UnknownFields::reject)
      .required("localRevision", out.local_revision, persistence::read_revision)
      .required("acceptedRevision", out.accepted_revision, persistence::read_revision)
      .read(reader);
}

// "reviewed" is the one member that may be left out, and then the field keeps its empty default.
// "expectedRemote" is required, so a record without it is refused, while one that holds null is
// accepted.
json::Status read_json(json::Reader& reader, PendingSyncFields& out) {
  return json::RecordReader("SnapshotPendingSync", json::UnknownFields::reject)
      .required("formatVersion", out.format_version)
      .required("binding", out.binding)
      .required("deviceId", out.device_id)
      .required("previous", out.previous)
      .required("localRevision", out.local_revision, persistence::read_revision)
      .required("candidate", out.candidate, persistence::read_revision)
      .required("expectedRemote", out.expected_remote, read_optional_revision)
      .required("fallback", out.fallback)
      .optional_defaulted("reviewed", out.reviewed)
      .read(reader);
}

// Turns a checked text into the revision type. from_string can still refuse, and that becomes an
// ordinary JSON failure that CORVANE_TRY passes up.
json::Result<GitRevision> revision_of(std::string text) {
  auto revision = GitRevision::from_string(std::move(text));
  if (!revision) return json::fail(std::string(persistence::k_git_revision_invalid));
  return std::move(*revision);
}

// Takes the fields by value and moves out of them, so they are used up by the call. The first
// revision that fails to convert ends the function, and no partly built record is returned.
// Optional parts that were absent stay absent.
json::Result<SnapshotPendingSync> pending_sync_of(PendingSyncFields fields) {
  std::optional<GitRevision> expected_remote;
  if (fields.expected_remote) {
    expected_remote = CORVANE_TRY(revision_of(std::move(*fields.expected_remote)));
  }
  std::optional<SnapshotSyncRecoveryBasis> fallback;
  if (fields.fallback) {
    fallback = SnapshotSyncRecoveryBasis{
        CORVANE_TRY(revision_of(std::move(fields.fallback->local_revision))),
        CORVANE_TRY(revision_of(std::move(fields.fallback->accepted_revision)))};
  }
  // The values are given by position, so their order must match the declaration of
  // SnapshotPendingSync. The two revisions next to each other have the same type, and swapping
  // them would still compile.
  return SnapshotPendingSync{fields.format_version,
                             std::move(fields.binding),
                             std::move(fields.device_id),
                             std::move(fields.previous),
                             CORVANE_TRY(revision_of(std::move(fields.local_revision))),
                             CORVANE_TRY(revision_of(std::move(fields.candidate))),
                             std::move(expected_remote),
                             std::move(fallback),
                             std::move(fields.reviewed)};
}

}  // namespace

// On failure the caller gets the encoder's own message, unlike reading, which mostly reports one
// fixed text.
base::MessageResult<std::string> serialize_pending_sync(const SnapshotPendingSync& pending) {
  auto text = json::to_record_text(pending);
  if (!text) return std::unexpected(text.error().message);
  return std::move(*text);
}

// Three stages, each needing the one before: the strict document, the fields, then the revisions.
// Only the first passes on its own error; a wrong shape or a refused revision both give
// k_invalid_json. The error is a view, so whatever text is returned has to outlive this call.
std::expected<SnapshotPendingSync, std::string_view> read_pending_sync_json(std::string_view text) {
  auto value = json::decode_strict_document(text);
  if (!value) return std::unexpected(value.error());
  auto fields = json::read_from_value<PendingSyncFields>(*value);
  if (!fields) return std::unexpected(json::k_invalid_json);
  auto pending = pending_sync_of(std::move(*fields));
  if (!pending) return std::unexpected(json::k_invalid_json);
  return std::move(*pending);
}

}  // namespace corvane::host_services

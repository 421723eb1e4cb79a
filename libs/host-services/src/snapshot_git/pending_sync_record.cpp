/*
 * Converts the snapshot sync records to and from JSON and checks the rules that parsing alone does
 * not cover. Each read_json names its fields to a record reader, nesting through the other
 * read_json overloads or the small readers for revisions, acceptances and receipts, and write_json
 * emits the same keys. A pending record enters as bytes through read_pending_sync_json and leaves
 * as text through serialize_pending_sync. Parsing settles shape and revision form; the validate()
 * methods and verify_history_version_response are separate calls that check digests, versions,
 * generations and times.
 */
#include "corvane/host_services/snapshot_git/pending_sync_record.hpp"

#include <array>

#include "corvane/base/hex.hpp"
#include "corvane/host_services/snapshot_git/git_revision.hpp"
#include "corvane/json/document.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/platform/fs/path_compare.hpp"

namespace corvane::host_services {

// Destinations are compared by the platform's path rules, not as plain values, so the result
// follows paths_equal; the receipts must match as well.
bool operator==(const SnapshotPendingProtection::LocalBackup& a,
                const SnapshotPendingProtection::LocalBackup& b) {
  return platform::paths_equal(a.destination, b.destination) && a.backup == b.backup;
}

namespace {

// Inclusive upper bound for an acceptance time. Reading does not apply it; only
// verify_history_version_response does.
constexpr std::uint64_t k_latest_acceptance_micros = 253'402'300'799'999'999;
// The order is part of the contract: writing picks a tag by the variant's index(), and reading
// gets the tag's position back as the case number. Reordering these, or the alternatives of the
// variant, without the other would pair a tag with the wrong fields.
constexpr std::array<std::string_view, 3> k_protection_tags = {"cloudVersion", "localBackup",
                                                               "directOverwrite"};

// ---- reading ----

json::Status read_revision(json::Reader& reader, std::string& out) {
  // The text goes into a local first, so a malformed revision leaves `out` as it was.
  std::string text = CORVANE_TRY(reader.read_string());
  if (!is_git_revision(text)) return json::fail("invalid Git revision");
  out = std::move(text);
  return {};
}

// Unknown fields are rejected, so the two dropped values still have to be declared for input that
// carries them to be accepted. Being optional, they may also be missing, which is how
// write_acceptance writes the object.
json::Status read_acceptance(json::Reader& reader, SnapshotAcceptance& out) {
  // The wire form also carries two values that the record drops.
  std::optional<std::uint64_t> physical_bytes;
  std::optional<std::uint64_t> accepted_at;
  return json::RecordReader("Wire", json::UnknownFields::reject)
      .required("revision", out.revision, read_revision)
      .required("snapshotDigest", out.snapshot_digest)
      .optional("physicalBytes", physical_bytes)
      .optional("acceptedAtUnixMicros", accepted_at)
      .read(reader);
}

json::Status read_receipt(json::Reader& reader, SnapshotExportReceipt& out) {
  return json::RecordReader("SnapshotExportReceipt", json::UnknownFields::reject)
      .required("files", out.files)
      .required("bytes", out.bytes)
      .required("treeSha256", out.tree_sha256)
      .read(reader);
}

// Reads a revision that may be null. Null empties `out`; any other value must be a string in valid
// revision form, so an empty optional always comes from an explicit null and never from a bad
// string.
json::Status read_optional_revision(json::Reader& reader, std::optional<std::string>& out) {
  if (CORVANE_TRY(reader.read_null())) {
    out.reset();
    return {};
  }
  // A local again, so `out` changes only once the revision has passed.
  std::string revision;
  CORVANE_TRY(read_revision(reader, revision));
  out = std::move(revision);
  return {};
}

}  // namespace

json::Status read_json(json::Reader& reader, SnapshotSyncBaseline& out) {
  return json::RecordReader("SnapshotSyncBaseline", json::UnknownFields::reject)
      .required("binding", out.binding)
      .required("accepted", out.accepted, read_acceptance)
      .required("localProjectionDigest", out.local_projection_digest)
      .read(reader);
}

json::Status read_json(json::Reader& reader, SnapshotSyncRecoveryBasis& out) {
  return json::RecordReader("SnapshotSyncRecoveryBasis", json::UnknownFields::reject)
      .required("localRevision", out.local_revision, read_revision)
      .required("acceptedRevision", out.accepted_revision, read_revision)
      .read(reader);
}

// The acceptance time is taken as it comes, with no range check here;
// verify_history_version_response applies the bounds later.
json::Status read_json(json::Reader& reader, SnapshotHistoryVersion& out) {
  return json::RecordReader("SnapshotHistoryVersion", json::UnknownFields::reject)
      .required("revision", out.revision, read_revision)
      .required("snapshotDigest", out.snapshot_digest)
      .required("acceptedAtUnixMicros", out.accepted_at_unix_micros)
      .required("current", out.current)
      .read(reader);
}

json::Status read_json(json::Reader& reader, SnapshotHistoryLookup& out) {
  return json::RecordReader("SnapshotHistoryLookup", json::UnknownFields::reject)
      .required("accountId", out.account_id)
      .required("generation", out.generation)
      .required("version", out.version)
      .read(reader);
}

// The "type" value selects the alternative: its position in k_protection_tags arrives as
// `variant`, so "localBackup" is 1 and runs the second case. Each case fills a local and assigns
// out.value last, so a failed field never leaves a half-read alternative behind.
json::Status read_json(json::Reader& reader, SnapshotPendingProtection& out) {
  auto read_fields = [&out](json::Reader& fields, std::size_t variant) -> json::Status {
    switch (variant) {
      case 0: {
        SnapshotPendingProtection::CloudVersion cloud;
        CORVANE_TRY(json::RecordReader("CloudVersion", json::UnknownFields::reject)
                        .required("protectedRevision", cloud.protected_revision, read_revision)
                        .read(fields));
        out.value = std::move(cloud);
        return {};
      }
      case 1: {
        SnapshotPendingProtection::LocalBackup backup;
        CORVANE_TRY(json::RecordReader("LocalBackup", json::UnknownFields::reject)
                        .required("destination", backup.destination)
                        .required("backup", backup.backup, read_receipt)
                        .read(fields));
        out.value = std::move(backup);
        return {};
      }
      // Reached for position 2, "directOverwrite", the only tag left after the two cases above.
      default:
        // A variant without fields ignores whatever else the object holds.
        CORVANE_TRY(json::RecordReader("DirectOverwrite").read(fields));
        out.value = SnapshotPendingProtection::DirectOverwrite{};
        return {};
    }
  };
  CORVANE_TRY(json::read_internally_tagged(reader, "SnapshotPendingProtection", "type",
                                           k_protection_tags, read_fields));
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
  // The key "expectedRemote" must be present even when there is no revision, in which case it
  // holds null. "reviewed" alone may be left out, as a format 1 record has none; whether its
  // presence fits formatVersion is decided in validate(), not here.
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

// ---- writing ----

namespace {

// Writes just the two fields the record keeps, so reading an acceptance and writing it again loses
// any byte count or time the input had.
json::Status write_acceptance(std::string& out, const SnapshotAcceptance& accepted) {
  return json::ObjectWriter(out)
      .field("revision", accepted.revision)
      .field("snapshotDigest", accepted.snapshot_digest)
      .finish();
}

json::Status write_receipt(std::string& out, const SnapshotExportReceipt& receipt) {
  return json::ObjectWriter(out)
      .field("files", receipt.files)
      .field("bytes", receipt.bytes)
      .field("treeSha256", receipt.tree_sha256)
      .finish();
}

}  // namespace

json::Status write_json(std::string& out, const SnapshotSyncBaseline& baseline) {
  json::ObjectWriter writer(out);
  writer.field("binding", baseline.binding);
  // key() hands back the output to append to, so the nested object lands directly after its key;
  // it has to be written before the next field is.
  CORVANE_TRY(write_acceptance(writer.key("accepted"), baseline.accepted));
  return writer.field("localProjectionDigest", baseline.local_projection_digest).finish();
}

json::Status write_json(std::string& out, const SnapshotSyncRecoveryBasis& basis) {
  return json::ObjectWriter(out)
      .field("localRevision", basis.local_revision)
      .field("acceptedRevision", basis.accepted_revision)
      .finish();
}

json::Status write_json(std::string& out, const SnapshotHistoryVersion& version) {
  return json::ObjectWriter(out)
      .field("revision", version.revision)
      .field("snapshotDigest", version.snapshot_digest)
      .field("acceptedAtUnixMicros", version.accepted_at_unix_micros)
      .field("current", version.current)
      .finish();
}

json::Status write_json(std::string& out, const SnapshotHistoryLookup& lookup) {
  return json::ObjectWriter(out)
      .field("accountId", lookup.account_id)
      .field("generation", lookup.generation)
      .field("version", lookup.version)
      .finish();
}

json::Status write_json(std::string& out, const SnapshotPendingProtection& protection) {
  json::ObjectWriter writer(out);
  // index() is the position in k_protection_tags: a held LocalBackup gives 1 and writes
  // "localBackup". DirectOverwrite matches neither branch below, so its object holds the tag
  // alone.
  writer.field("type", k_protection_tags[protection.value.index()]);
  if (const auto* cloud = std::get_if<SnapshotPendingProtection::CloudVersion>(&protection.value)) {
    writer.field("protectedRevision", cloud->protected_revision);
  } else if (const auto* backup =
                 std::get_if<SnapshotPendingProtection::LocalBackup>(&protection.value)) {
    writer.field("destination", backup->destination);
    // The nested receipt is skipped once an earlier field has failed; finish() is still reached
    // and gives the result.
    if (writer.ok()) CORVANE_TRY(write_receipt(writer.key("backup"), backup->backup));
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

json::Status write_json(std::string& out, const SnapshotPendingSync& record) {
  return json::ObjectWriter(out)
      .field("formatVersion", record.format_version)
      .field("binding", record.binding)
      .field("deviceId", record.device_id)
      .field("previous", record.previous)
      .field("localRevision", record.local_revision)
      .field("candidate", record.candidate)
      .field("expectedRemote", record.expected_remote)
      .field("fallback", record.fallback)
      .field("reviewed", record.reviewed)
      .finish();
}

json::Result<std::string> serialize_pending_sync(const SnapshotPendingSync& record) {
  return json::to_record_text(record);
}

// Works in two steps: the bytes are decoded strictly into a JSON value, then the record is read
// from that value. validate() is not part of it, so success means the shape is right, not that the
// versions and generations agree.
std::expected<SnapshotPendingSync, std::string_view> read_pending_sync_json(
    std::string_view bytes) {
  json::Value value = CORVANE_TRY(json::decode_strict_document(bytes));
  auto record = json::read_from_value<SnapshotPendingSync>(value);
  // Whatever field failed, the caller gets the one general error; the detailed message is dropped.
  if (!record) return std::unexpected(json::k_invalid_json);
  return std::move(*record);
}

// ---- checks ----

std::expected<void, SnapshotBaselineError> SnapshotSyncBaseline::validate() const {
  CORVANE_TRY(binding.validate());
  // Both digests must be exactly 64 lowercase hex digits; an uppercase digit or another length
  // makes the baseline invalid.
  if (!base::is_lower_hex(accepted.snapshot_digest, 64) ||
      !base::is_lower_hex(local_projection_digest, 64)) {
    return std::unexpected(SnapshotBaselineError::Invalid);
  }
  return {};
}

std::expected<void, SnapshotBaselineError> SnapshotPendingSync::validate() const {
  auto invalid = std::unexpected(SnapshotBaselineError::Invalid);
  CORVANE_TRY(binding.validate());
  // Version and content are tied both ways: 1 requires that `reviewed` is empty, 2 that it is set,
  // and every other number fails.
  bool versions_agree =
      (format_version == 1 && !reviewed) || (format_version == 2 && reviewed.has_value());
  if (!versions_agree) return invalid;
  if (!base::is_lower_hex(device_id, 32)) return invalid;
  // Without a previous baseline there is nothing to compare, so the record is already valid; the
  // checks below rely on it being set.
  if (!previous) return {};
  // The previous baseline's own error is replaced by Invalid, unlike that of the binding above,
  // which is passed on.
  if (!previous->validate()) return invalid;
  if (!previous->binding.same_target(binding)) return invalid;
  // The generation may stay equal or grow: a previous 3 is accepted under 3 or 5, while a previous
  // 4 under 3 is refused.
  if (previous->binding.generation > binding.generation) return invalid;
  return {};
}

bool verify_history_version_response(const SnapshotHistoryLookup& lookup,
                                     std::string_view account_id, std::string_view revision) {
  // As the two ids must be equal, checking the form of one covers both; a malformed id fails even
  // when the caller passes the same text.
  if (!base::is_lower_hex(lookup.account_id, 64) || lookup.account_id != account_id) return false;
  const SnapshotHistoryVersion& version = lookup.version;
  // Accepts only the revision asked for, with a well-formed digest and a time from 1 to the limit
  // inclusive, so a time of 0 is refused. The lookup's generation and the `current` flag play no
  // part.
  return version.revision == revision && base::is_lower_hex(version.snapshot_digest, 64) &&
         version.accepted_at_unix_micros >= 1 &&
         version.accepted_at_unix_micros <= k_latest_acceptance_micros;
}

}  // namespace corvane::host_services

/*
 * Maps history records to and from JSON in two families: the shared contract types, which are both
 * written and read, and the service's replies, which are only read. The families name the
 * acceptance time differently, so their readers are not interchangeable. History replies go
 * through a strict decode of the whole document before a record is read from it, while the
 * prepared and current replies are read directly as stored records. The parsers settle the shape
 * alone; accounts, order and cursors are not checked here.
 */
#include "corvane/host_services/account/history_records.hpp"

#include "corvane/json/document.hpp"

namespace corvane::json {

// The keys must stay the same as in the reader below, which rejects any it does not know.
Status Encode<sync_contracts::SnapshotHistoryVersion>::write(
    std::string& out, const sync_contracts::SnapshotHistoryVersion& version) {
  return ObjectWriter(out)
      .field("revision", version.revision)
      .field("snapshotDigest", version.snapshot_digest)
      .field("acceptedAtUnixMicros", version.accepted_at_unix_micros)
      .field("current", version.current)
      .finish();
}

// The revision goes through its own reader, so a text which that reader refuses fails the whole
// version. The digest is taken as it comes.
Status Decode<sync_contracts::SnapshotHistoryVersion>::read(
    Reader& reader, sync_contracts::SnapshotHistoryVersion& out) {
  return RecordReader("SnapshotHistoryVersion", UnknownFields::reject)
      .required("revision", out.revision, persistence::read_revision)
      .required("snapshotDigest", out.snapshot_digest)
      .required("acceptedAtUnixMicros", out.accepted_at_unix_micros)
      .required("current", out.current)
      .read(reader);
}

// The nested version is written by the encoder above, so its keys are set in one place.
Status Encode<sync_contracts::SnapshotHistoryLookup>::write(
    std::string& out, const sync_contracts::SnapshotHistoryLookup& lookup) {
  return ObjectWriter(out)
      .field("accountId", lookup.account_id)
      .field("generation", lookup.generation)
      .field("version", lookup.version)
      .finish();
}

Status Decode<sync_contracts::SnapshotHistoryLookup>::read(
    Reader& reader, sync_contracts::SnapshotHistoryLookup& out) {
  return RecordReader("SnapshotHistoryLookup", UnknownFields::reject)
      .required("accountId", out.account_id)
      .required("generation", out.generation)
      .required("version", out.version)
      .read(reader);
}

}  // namespace corvane::json

namespace corvane::host_services {
namespace {

// Works in two steps: text to document value, then value to record. The failures are told apart,
// since a caller sees the decoder's own error for a bad document.
template <typename T>
std::expected<T, std::string_view> decode_strictly(std::string_view text) {
  auto value = json::decode_strict_document(text);
  if (!value) return std::unexpected(value.error());
  auto record = json::read_from_value<T>(*value);
  // Whatever field was missing or wrong, the caller is told only that the JSON is invalid.
  if (!record) return std::unexpected(json::k_invalid_json);
  return std::move(*record);
}

}  // namespace

namespace sync_reply {

// Reads the time from "acceptedAt", where the contract type uses "acceptedAtUnixMicros"; each
// reader rejects the other's key.
json::Status read_json(json::Reader& reader, Version& out) {
  return json::RecordReader("Version", json::UnknownFields::reject)
      .required("revision", out.revision, persistence::read_revision)
      .required("snapshotDigest", out.snapshot_digest)
      .required("acceptedAt", out.accepted_at)
      .required("current", out.current)
      .read(reader);
}

// The cursor is required even on the last page, where it has to be sent as an empty text rather
// than left out.
json::Status read_json(json::Reader& reader, Page& out) {
  return json::RecordReader("Page", json::UnknownFields::reject)
      .required("accountId", out.account_id)
      .required("generation", out.generation)
      .required("versions", out.versions)
      .required("nextCursor", out.next_cursor)
      .read(reader);
}

json::Status read_json(json::Reader& reader, Lookup& out) {
  return json::RecordReader("Lookup", json::UnknownFields::reject)
      .required("accountId", out.account_id)
      .required("generation", out.generation)
      .required("version", out.version)
      .read(reader);
}

// All three fields are required, and the address and branch are accepted as plain text without a
// check on their form.
json::Status read_json(json::Reader& reader, Prepared& out) {
  return json::RecordReader("Prepared", json::UnknownFields::reject)
      .required("gitUri", out.git_uri)
      .required("branch", out.branch)
      .required("generation", out.generation)
      .read(reader);
}

json::Status read_json(json::Reader& reader, Current& out) {
  return json::RecordReader("Current", json::UnknownFields::reject)
      .required("generation", out.generation)
      .read(reader);
}

}  // namespace sync_reply

// The result still has to be validated: a page with repeated revisions or the wrong account parses
// without error.
std::expected<sync_reply::Page, std::string_view> parse_history_page_json(std::string_view text) {
  return decode_strictly<sync_reply::Page>(text);
}

std::expected<sync_reply::Lookup, std::string_view> parse_history_lookup_json(
    std::string_view text) {
  return decode_strictly<sync_reply::Lookup>(text);
}

// Reports a json::Result with the reader's own error, unlike the history parsers, which reduce a
// bad record to one message.
json::Result<sync_reply::Prepared> parse_prepared_json(std::string_view text) {
  return json::read_stored_record<sync_reply::Prepared>(text);
}

json::Result<sync_reply::Current> parse_current_json(std::string_view text) {
  return json::read_stored_record<sync_reply::Current>(text);
}

}  // namespace corvane::host_services

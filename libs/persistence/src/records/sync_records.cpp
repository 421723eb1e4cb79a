/*
 * Reads and writes the sync binding, acceptance and baseline as strict JSON documents. Text is
 * decoded to a json::Value, which a Reader then walks while refusing unknown fields; encoding goes
 * the other way, through to_value to a canonical document. A baseline nests a binding and an
 * acceptance, so both directions reuse the code for those parts, and a field added to one of them
 * changes the baseline too.
 */
#include "corvane/persistence/records/sync_records.hpp"

#include <optional>

#include "corvane/json/document.hpp"
#include "corvane/json/record.hpp"

namespace corvane::persistence {
namespace {

template <typename T, typename Read>
json::Result<T> from_value(const json::Value& value, Read read) {
  json::Reader reader = json::Reader::from_value(value);
  return read(reader);
}

// Runs in two stages with different errors: a decoding error is passed on as it is, while a
// failure to read the record becomes k_invalid_json, whichever field caused it. The error is only
// a view, so its text has to outlive this call.
template <typename T>
std::expected<T, std::string_view> parse_document(std::string_view text,
                                                  json::Result<T> (*read)(const json::Value&)) {
  auto document = json::decode_strict_document(text);
  if (!document) return std::unexpected(document.error());
  auto record = read(*document);
  if (!record) return std::unexpected(json::k_invalid_json);
  return std::move(*record);
}

}  // namespace

json::Status read_revision(json::Reader& reader, std::string& out) {
  out = CORVANE_TRY(reader.read_string());
  // The text is stored before it is checked, so after a refusal `out` still holds the refused
  // revision.
  if (!is_git_revision(out)) return json::fail(std::string(k_git_revision_invalid));
  return {};
}

json::Status read_json(json::Reader& reader, SnapshotSyncBinding& out) {
  return json::RecordReader("SnapshotSyncBinding", json::UnknownFields::reject)
      .required("accountId", out.account_id)
      .required("serviceOrigin", out.service_origin)
      .required("gitUri", out.git_uri)
      .required("generation", out.generation)
      .read(reader);
}

// physicalBytes and acceptedAtUnixMicros are read into locals and dropped. They are named because
// unknown fields are refused: without these two lines an acceptance that carries them would not
// read at all. to_value does not write them, so they do not survive reading and writing again.
json::Result<sync_contracts::SnapshotAcceptance> read_snapshot_acceptance(json::Reader& reader) {
  sync_contracts::SnapshotAcceptance out;
  std::optional<std::uint64_t> physical_bytes;
  std::optional<std::uint64_t> accepted_at;
  CORVANE_TRY(json::RecordReader("Wire", json::UnknownFields::reject)
                  .required("revision", out.revision, read_revision)
                  .required("snapshotDigest", out.snapshot_digest)
                  .optional("physicalBytes", physical_bytes)
                  .optional("acceptedAtUnixMicros", accepted_at)
                  .read(reader));
  return out;
}

json::Status read_json(json::Reader& reader, SnapshotSyncBaseline& out) {
  return json::RecordReader("SnapshotSyncBaseline", json::UnknownFields::reject)
      .required("binding", out.binding,
                [](json::Reader& inner, SnapshotSyncBinding& binding) {
                  // Picks the SnapshotSyncBinding overload above by the type of its argument.
                  return read_json(inner, binding);
                })
      .custom("accepted", true,
              [&out](json::Reader& inner) -> json::Status {
                out.accepted = CORVANE_TRY(read_snapshot_acceptance(inner));
                return {};
              })
      .required("localProjectionDigest", out.local_projection_digest)
      .read(reader);
}

// The records belong to the sync contracts, so the toolkit's lookup of `read_json` does not
// reach the readers here: they are named explicitly.
json::Result<SnapshotSyncBinding> snapshot_sync_binding_from_value(const json::Value& value) {
  // The lambda spells out its result type because its two ways out, the error from CORVANE_TRY and
  // the plain binding, have different types that could not be deduced as one.
  return from_value<SnapshotSyncBinding>(
      value, [](json::Reader& reader) -> json::Result<SnapshotSyncBinding> {
        SnapshotSyncBinding binding;
        CORVANE_TRY(read_json(reader, binding));
        return binding;
      });
}

json::Result<SnapshotSyncBaseline> snapshot_sync_baseline_from_value(const json::Value& value) {
  return from_value<SnapshotSyncBaseline>(
      value, [](json::Reader& reader) -> json::Result<SnapshotSyncBaseline> {
        SnapshotSyncBaseline baseline;
        CORVANE_TRY(read_json(reader, baseline));
        return baseline;
      });
}

json::Result<sync_contracts::SnapshotAcceptance> snapshot_acceptance_from_value(
    const json::Value& value) {
  return from_value<sync_contracts::SnapshotAcceptance>(
      value, [](json::Reader& reader) { return read_snapshot_acceptance(reader); });
}

// Keys are added in byte order of their names, "generation" before "gitUri", and not in the order
// the reader lists them. The other two to_value functions keep the same order.
json::Value to_value(const SnapshotSyncBinding& binding) {
  json::Object object;
  object.push_back("accountId", binding.account_id);
  object.push_back("generation", binding.generation);
  object.push_back("gitUri", binding.git_uri);
  object.push_back("serviceOrigin", binding.service_origin);
  return json::Value(std::move(object));
}

json::Value to_value(const sync_contracts::SnapshotAcceptance& acceptance) {
  json::Object object;
  object.push_back("revision", acceptance.revision);
  object.push_back("snapshotDigest", acceptance.snapshot_digest);
  return json::Value(std::move(object));
}

json::Value to_value(const SnapshotSyncBaseline& baseline) {
  json::Object object;
  // Both nested objects come from the overloads for their own types, so a baseline holds them
  // exactly as they are written alone.
  object.push_back("accepted", to_value(baseline.accepted));
  object.push_back("binding", to_value(baseline.binding));
  object.push_back("localProjectionDigest", baseline.local_projection_digest);
  return json::Value(std::move(object));
}

std::expected<SnapshotSyncBinding, std::string_view> parse_snapshot_sync_binding(
    std::string_view text) {
  return parse_document<SnapshotSyncBinding>(text, &snapshot_sync_binding_from_value);
}

std::expected<SnapshotSyncBaseline, std::string_view> parse_snapshot_sync_baseline(
    std::string_view text) {
  return parse_document<SnapshotSyncBaseline>(text, &snapshot_sync_baseline_from_value);
}

std::expected<std::string, std::string_view> encode_snapshot_sync_binding(
    const SnapshotSyncBinding& binding) {
  return json::encode_canonical_document(to_value(binding));
}

std::expected<std::string, std::string_view> encode_snapshot_sync_baseline(
    const SnapshotSyncBaseline& baseline) {
  return json::encode_canonical_document(to_value(baseline));
}

}  // namespace corvane::persistence

/*
 * Reads and writes a PreparedRemoval, either directly from a JSON reader or from members that
 * another record has already buffered. The buffered path keeps only the members whose keys belong
 * to this record and then reads them as an object of their own. One key array serves the filter,
 * the reader and the writer.
 */
#include "corvane/persistence/records/prepared_removal.hpp"

#include <array>

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::persistence {
namespace {

// Both the field declarations and the writer index into this array, and field_from_content returns
// these positions, so reordering it changes all three.
constexpr std::array<std::string_view, 5> k_removal_keys = {"operation_id", "item_id", "decision",
                                                            "center", "artifact"};

// The reader is bound to the fields of out before anything is read, so it must be used while out
// is still alive.
json::RecordReader removal_reader(PreparedRemoval& out) {
  json::RecordReader reader("PreparedRemoval");
  reader.required(k_removal_keys[0], out.operation_id)
      .required(k_removal_keys[1], out.item_id)
      .required(k_removal_keys[2], out.decision)
      .optional_defaulted(k_removal_keys[3], out.center)
      .optional(k_removal_keys[4], out.artifact);
  return reader;
}

}  // namespace

std::optional<std::size_t> PreparedRemoval::field_from_content(std::string_view key) {
  for (std::size_t i = 0; i < k_removal_keys.size(); ++i) {
    if (k_removal_keys[i] == key) return i;
  }
  return std::nullopt;
}

json::Result<PreparedRemoval> PreparedRemoval::deserialize_content(
    const std::vector<json::Member>& members) {
  json::Object flattened;
  for (const json::Member& member : members) {
    // Keys of the enclosing record are dropped here without an error; the ones that remain keep
    // their input order.
    if (field_from_content(member.key)) flattened.push_back(member.key, member.value);
  }
  return record_from_content<PreparedRemoval>(json::Value(std::move(flattened)));
}

json::Status read_json(json::Reader& reader, PreparedRemoval& out) {
  return removal_reader(out).read(reader);
}

// Center and artifact are written even when unset. RemovalJournal's writer depends on this object
// having at least one field, because it appends its own member after a comma.
json::Status write_json(std::string& out, const PreparedRemoval& removal) {
  return json::ObjectWriter(out)
      .field(k_removal_keys[0], removal.operation_id)
      .field(k_removal_keys[1], removal.item_id)
      .field(k_removal_keys[2], removal.decision)
      .field(k_removal_keys[3], removal.center)
      .field(k_removal_keys[4], removal.artifact)
      .finish();
}

}  // namespace corvane::persistence

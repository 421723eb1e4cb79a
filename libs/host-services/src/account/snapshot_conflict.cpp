/*
 * Converts a SnapshotConflict to JSON and back. Writing leaves the whole text to write_compact,
 * while reading goes through a RecordReader that demands path, pointer and kind and refuses
 * unknown members. The kind has its own reader, read_kind, which accepts two spellings and looks
 * the name up in a table built from conflict_kind_text.
 */
#include "corvane/host_services/account/snapshot_conflict.hpp"

#include <array>

#include "corvane/json/describe.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::json {
namespace {

using sync_contracts::SnapshotConflictKind;

// In declaration order, so that a name's place is its kind.
const std::array<std::string_view, 4> k_kind_names = {
    sync_contracts::conflict_kind_text(SnapshotConflictKind::field),
    sync_contracts::conflict_kind_text(SnapshotConflictKind::file),
    sync_contracts::conflict_kind_text(SnapshotConflictKind::object_deleted_and_edited),
    sync_contracts::conflict_kind_text(SnapshotConflictKind::invalid_references)};

// The cast holds as long as the enumerators count up from zero in the table's order: a match at
// index 1 becomes SnapshotConflictKind::file. A name without a match gives an error that is built
// from the whole table.
Result<SnapshotConflictKind> kind_of(std::string_view name) {
  for (std::size_t i = 0; i < k_kind_names.size(); ++i) {
    if (k_kind_names[i] == name) return static_cast<SnapshotConflictKind>(i);
  }
  return std::unexpected(detail::unknown_variant(name, k_kind_names));
}

// A name, or a one-key object of a name whose value is null or an empty object.
Status read_kind(Reader& reader, SnapshotConflictKind& out) {
  auto next = reader.peek();
  if (next == '"') {
    out = CORVANE_TRY(kind_of(CORVANE_TRY(reader.read_string("variant identifier"))));
    return {};
  }
  if (next != '{') return std::unexpected(reader.invalid_type_here("enum SnapshotConflictKind"));
  // For a known name N, both {"N":null} and {"N":{}} pass. {"N":{"a":1}} fails, because the
  // innermost callback refuses the first member it is given.
  return reader.read_single_member(
      [&out](std::string_view key) -> Status {
        out = CORVANE_TRY(kind_of(key));
        return {};
      },
      [](Reader& inner) -> Status {
        if (CORVANE_TRY(inner.read_null())) return {};
        if (inner.peek() != '{') return std::unexpected(inner.invalid_type_here("unit variant"));
        return inner.read_object("unit variant", [](Reader& member, std::string_view) -> Status {
          return std::unexpected(member.error_here(messages::expected_value));
        });
      });
}

}  // namespace

// The same bytes as the conflict's compact form in the resolution token.
Status Encode<sync_contracts::SnapshotConflict>::write(
    std::string& out, const sync_contracts::SnapshotConflict& conflict) {
  sync_contracts::write_compact(out, conflict);
  return {};
}

Status Decode<sync_contracts::SnapshotConflict>::read(Reader& reader,
                                                      sync_contracts::SnapshotConflict& out) {
  return RecordReader("SnapshotConflict", UnknownFields::reject)
      .required("path", out.path)
      .required("pointer", out.pointer)
      .required("kind", out.kind, read_kind)
      .read(reader);
}

}  // namespace corvane::json

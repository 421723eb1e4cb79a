#include "corvane/host_services/account/snapshot_conflict.hpp"

#include <array>

#include "corvane/json/describe.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "json_support.hpp"

namespace corvane::host_services {
namespace {

constexpr std::array<std::string_view, 4> k_kind_names = {
    "field", "file", "object_deleted_and_edited", "invalid_references"};

json::Result<SnapshotConflictKind> kind_of(std::string_view name) {
  for (std::size_t i = 0; i < k_kind_names.size(); ++i) {
    if (k_kind_names[i] == name) return static_cast<SnapshotConflictKind>(i);
  }
  return std::unexpected(json::detail::unknown_variant(name, k_kind_names));
}

// A name, or a one-key object of a name whose value is null or an empty object.
json::Status read_kind(json::Reader& reader, SnapshotConflictKind& out) {
  auto next = reader.peek();
  if (next == '"') {
    out = CORVANE_TRY(kind_of(CORVANE_TRY(reader.read_string("variant identifier"))));
    return {};
  }
  if (next != '{') return std::unexpected(reader.invalid_type_here("enum SnapshotConflictKind"));
  return reader.read_single_member(
      [&out](std::string_view key) -> json::Status {
        out = CORVANE_TRY(kind_of(key));
        return {};
      },
      [](json::Reader& inner) -> json::Status {
        if (CORVANE_TRY(inner.read_null())) return {};
        if (inner.peek() != '{') return std::unexpected(inner.invalid_type_here("unit variant"));
        return inner.read_object(
            "unit variant", [](json::Reader& member, std::string_view) -> json::Status {
              return std::unexpected(member.error_here(json::messages::expected_value));
            });
      });
}

}  // namespace

std::string_view conflict_kind_name(SnapshotConflictKind kind) {
  return k_kind_names[static_cast<std::size_t>(kind)];
}

json::Status write_json(std::string& out, const SnapshotConflict& conflict) {
  json::ObjectWriter writer(out);
  writer.field("path", conflict.path).field("pointer", conflict.pointer);
  json::write_string(writer.key("kind"), conflict_kind_name(conflict.kind));
  return writer.finish();
}

json::Status read_json(json::Reader& reader, SnapshotConflict& out) {
  return json::RecordReader("SnapshotConflict", json::UnknownFields::reject)
      .required("path", out.path)
      .required("pointer", out.pointer)
      .required("kind", out.kind, read_kind)
      .read(reader);
}

}  // namespace corvane::host_services

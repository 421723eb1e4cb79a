/*
 * Turns merge results into previews for the user and the user's resolutions into compact JSON. A
 * preview passes through from_side, which brings the different shapes of a merge side into one
 * value type, and file content then through file_value, which decides whether the bytes can be
 * shown as text. The write_compact overloads nest: a resolution writes its conflict and its
 * choice, and a choice of field edits writes a location and a change for each edit. They keep no
 * state and only append to the caller's string, so the order of the calls fixes the order of the
 * members.
 */
#include "corvane/sync_contracts/conflicts.hpp"

#include <type_traits>

#include "corvane/base/sha256.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/json/write.hpp"

namespace corvane::sync_contracts {
namespace {

// Leaves the object open so that the caller can add members after the tag; the caller must append
// the closing brace. For the tag "set" the output is {"type":"set" with no brace after it.
void write_type(std::string& out, std::string_view tag) {
  out.append("{\"type\":");
  json::write_string(out, tag);
}

SnapshotConflictValue::File file_value(std::string_view bytes, bool executable) {
  const std::string sha256 = base::sha256_hex(bytes);
  const std::uint64_t size = bytes.size();
  // NUL is well-formed UTF-8, so it needs a test of its own: the three bytes "a", NUL, "b" become
  // Binary with size 3. Binary carries the size and hash but not the bytes.
  if (bytes.find('\0') == std::string_view::npos && base::is_valid_utf8(bytes)) {
    return SnapshotConflictValue::Content{std::string(bytes), executable, size, sha256};
  }
  return SnapshotConflictValue::Binary{executable, size, sha256};
}

}  // namespace

std::string_view conflict_kind_text(SnapshotConflictKind kind) {
  switch (kind) {
    case SnapshotConflictKind::field:
      return "field";
    case SnapshotConflictKind::file:
      return "file";
    case SnapshotConflictKind::object_deleted_and_edited:
      return "object_deleted_and_edited";
    case SnapshotConflictKind::invalid_references:
      return "invalid_references";
  }
  // Reached only by a value that matches no case, such as one cast from an integer.
  return "field";
}

void write_compact(std::string& out, const SnapshotConflict& conflict) {
  out.append("{\"path\":");
  json::write_string(out, conflict.path);
  out.append(",\"pointer\":");
  json::write_string(out, conflict.pointer);
  out.append(",\"kind\":");
  json::write_string(out, conflict_kind_text(conflict.kind));
  out.push_back('}');
}

void write_compact(std::string& out, const SnapshotJsonChange& change) {
  // The tag keeps setting null apart from removing: the first gives {"type":"set","value":null},
  // the second {"type":"remove"}.
  if (const auto* set = std::get_if<SnapshotJsonChange::Set>(&change.change)) {
    write_type(out, "set");
    out.append(",\"value\":");
    json::write_compact(set->value, out);
  } else {
    write_type(out, "remove");
  }
  out.push_back('}');
}

void write_compact(std::string& out, const SnapshotConflictFieldEdit& edit) {
  out.append("{\"location\":");
  write_compact(out, edit.location);
  out.append(",\"change\":");
  write_compact(out, edit.change);
  out.push_back('}');
}

void write_compact(std::string& out, const SnapshotConflictChoice& choice) {
  using C = SnapshotConflictChoice;
  std::visit(
      [&out](const auto& chosen) {
        using V = std::decay_t<decltype(chosen)>;
        if constexpr (std::is_same_v<V, C::Base>) {
          write_type(out, "base");
        } else if constexpr (std::is_same_v<V, C::Local>) {
          write_type(out, "local");
        } else if constexpr (std::is_same_v<V, C::Remote>) {
          write_type(out, "remote");
        } else if constexpr (std::is_same_v<V, C::Delete>) {
          write_type(out, "delete");
        } else if constexpr (std::is_same_v<V, C::Json>) {
          write_type(out, "json");
          out.append(",\"value\":");
          json::write_compact(chosen.value, out);
        } else if constexpr (std::is_same_v<V, C::Text>) {
          write_type(out, "text");
          out.append(",\"value\":");
          json::write_string(out, chosen.value);
          out.append(",\"executable\":");
          json::write_bool(out, chosen.executable);
        } else {
          // This branch takes every alternative not named above, so a new one without `edits`
          // fails to compile here until it gets its own branch.
          write_type(out, "fields");
          out.append(",\"edits\":");
          (void)json::write_list(out, chosen.edits, [](std::string& text, const auto& edit) {
            write_compact(text, edit);
          });
        }
      },
      choice.choice);
  out.push_back('}');
}

void write_compact(std::string& out, const SnapshotConflictResolution& resolution) {
  out.append("{\"conflict\":");
  write_compact(out, resolution.conflict);
  out.append(",\"choice\":");
  write_compact(out, resolution.choice);
  out.push_back('}');
}

SnapshotConflictValue SnapshotConflictValue::from_file(std::string_view bytes, bool executable) {
  // file_value answers in the type that Object entries use; the visit moves the alternative it
  // holds into the wider value, so single files and files of an object are classified by the same
  // rule.
  return std::visit([](auto file) { return SnapshotConflictValue{std::move(file)}; },
                    file_value(bytes, executable));
}

SnapshotConflictValue SnapshotConflictValue::from_side(const SnapshotMergeSide& side) {
  if (const auto* value = std::get_if<std::optional<json::Value>>(&side)) {
    // Tests the optional, not the JSON in it: a side holding JSON null is still Json, and only an
    // absent one is Missing.
    if (!*value) return {Missing{}};
    return {Json{**value}};
  }
  if (const auto* file = std::get_if<std::optional<SnapshotFile>>(&side)) {
    if (!*file) return {Missing{}};
    return from_file((*file)->bytes, (*file)->executable);
  }
  Object object;
  // An empty map gives an Object without files, not Missing. The entries follow the map's key
  // order, so equal sides give equal lists.
  for (const auto& [path, file] : std::get<std::map<std::string, SnapshotFile>>(side)) {
    object.files.emplace_back(path, file_value(file.bytes, file.executable));
  }
  return {std::move(object)};
}

SnapshotConflictPreview SnapshotConflictPreview::from_conflict(
    const SnapshotMergeConflict& conflict) {
  // The members are filled by position, and the three sides share one type, so swapping two of
  // them would still compile.
  SnapshotConflictPreview preview{conflict.conflict,
                                  SnapshotConflictValue::from_side(conflict.base),
                                  SnapshotConflictValue::from_side(conflict.local),
                                  SnapshotConflictValue::from_side(conflict.remote),
                                  {}};
  preview.related.reserve(conflict.related.size());
  for (const SnapshotMergeField& field : conflict.related) {
    preview.related.push_back({field.location, SnapshotConflictValue::from_side(field.base),
                               SnapshotConflictValue::from_side(field.local),
                               SnapshotConflictValue::from_side(field.remote)});
  }
  return preview;
}

SnapshotDecisionPreview SnapshotDecisionPreview::from_decision(
    const SnapshotMergeDecision& decision) {
  SnapshotDecisionPreview preview{
      decision.conflict, SnapshotConflictValue::from_side(decision.value), {}};
  preview.related.reserve(decision.related.size());
  for (const SnapshotMergeDecisionField& field : decision.related) {
    preview.related.push_back({field.location, SnapshotConflictValue::from_side(field.value)});
  }
  return preview;
}

}  // namespace corvane::sync_contracts

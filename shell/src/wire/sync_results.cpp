/*
 * Writes the results of snapshot sync as JSON: reports, activity, conflict previews and review
 * previews. The write_* functions append one value to a string and return a json::Status; larger
 * records plug them in through record_of and list, so a conflict detail nests conflict values,
 * which in turn nest text, binary or file entries. The *_to_json_response functions hand such a
 * writer to write_body to get a Body. Each conflict value starts with a type tag that tells the
 * reader which other keys to expect.
 */
#include "corvane/shell/wire/sync_results.hpp"

#include <variant>

#include "corvane/host_services/account/history_records.hpp"
#include "corvane/host_services/account/snapshot_conflict.hpp"
#include "corvane/shell/wire/backup_results.hpp"

namespace corvane::shell::wire {
namespace {

using Value = sync_contracts::SnapshotConflictValue;

// Used for a conflict value that is text and for a text file inside an object value, so both carry
// the same keys.
json::Status write_text_value(std::string& out, const Value::Content& text) {
  return json::ObjectWriter(out)
      .field("type", "text")
      .field("content", text.content)
      .field("executable", text.executable)
      .field("bytes", text.bytes)
      .field("sha256", text.sha256)
      .finish();
}

// Content is left out on purpose of the format: a binary side is described by its size and hash
// alone, without the bytes themselves.
json::Status write_binary_value(std::string& out, const Value::Binary& binary) {
  return json::ObjectWriter(out)
      .field("type", "binary")
      .field("executable", binary.executable)
      .field("bytes", binary.bytes)
      .field("sha256", binary.sha256)
      .finish();
}

json::Status write_file_value(std::string& out, const Value::File& file) {
  if (const auto* text = std::get_if<Value::Content>(&file)) return write_text_value(out, *text);
  // Whatever is not Content must be Binary here. std::get throws std::bad_variant_access for any
  // other alternative, so a new kind of file needs a branch of its own first.
  return write_binary_value(out, std::get<Value::Binary>(file));
}

// Files are written as array entries with a path and a value, not as an object keyed by path, so
// the order of the list survives.
json::Status write_object_file(std::string& out, const std::pair<std::string, Value::File>& file) {
  return json::ObjectWriter(out)
      .field("path", file.first)
      .field("value", record_of(file.second, write_file_value))
      .finish();
}

// Shows the same three sides as write_conflict_detail, but has no related list of its own, so the
// nesting ends after one level.
json::Status write_related_conflict(std::string& out,
                                    const sync_contracts::SnapshotConflictFieldPreview& related) {
  return json::ObjectWriter(out)
      .field("location", related.location)
      .field("base", record_of(related.base, write_conflict_value))
      .field("local", record_of(related.local, write_conflict_value))
      .field("remote", record_of(related.remote, write_conflict_value))
      .finish();
}

json::Status write_related_value(std::string& out,
                                 const sync_contracts::SnapshotDecisionFieldPreview& related) {
  return json::ObjectWriter(out)
      .field("location", related.location)
      .field("value", record_of(related.value, write_conflict_value))
      .finish();
}

}  // namespace

// A plain named function around write_json, so that sync_outcome_to_json_response can pass it to
// record_of.
json::Status write_sync_report(std::string& out, const host_services::SnapshotSyncReport& report) {
  // The stored form of a report is its wire form.
  return host_services::write_json(out, report);
}

json::Status write_conflict_value(std::string& out, const Value& value) {
  // Each if constexpr branch is compiled only for its own alternative, which is why side.files may
  // appear in the last one. A new alternative without a files member would fail to compile there
  // until it gets a branch.
  return std::visit(
      [&out](const auto& side) -> json::Status {
        using Side = std::decay_t<decltype(side)>;
        if constexpr (std::is_same_v<Side, Value::Missing>) {
          // A missing side is still an object, with nothing but its tag, so it stays distinct from
          // a Json side whatever value that one holds.
          return json::ObjectWriter(out).field("type", "missing").finish();
        } else if constexpr (std::is_same_v<Side, Value::Json>) {
          return json::ObjectWriter(out).field("type", "json").field("value", side.value).finish();
        } else if constexpr (std::is_same_v<Side, Value::Content>) {
          return write_text_value(out, side);
        } else if constexpr (std::is_same_v<Side, Value::Binary>) {
          return write_binary_value(out, side);
        } else {
          return json::ObjectWriter(out)
              .field("type", "object")
              .list("files", side.files, write_object_file)
              .finish();
        }
      },
      value.value);
}

json::Status write_conflict_detail(std::string& out,
                                   const sync_contracts::SnapshotConflictPreview& conflict) {
  return json::ObjectWriter(out)
      .field("conflict", conflict.conflict)
      .field("base", record_of(conflict.base, write_conflict_value))
      .field("local", record_of(conflict.local, write_conflict_value))
      .field("remote", record_of(conflict.remote, write_conflict_value))
      .list("related", conflict.related, write_related_conflict)
      .finish();
}

// A decision has a single value for each location, where a conflict detail shows base, local and
// remote.
json::Status write_conflict_decision(std::string& out,
                                     const sync_contracts::SnapshotDecisionPreview& decision) {
  return json::ObjectWriter(out)
      .field("conflict", decision.conflict)
      .field("value", record_of(decision.value, write_conflict_value))
      .list("related", decision.related, write_related_value)
      .finish();
}

Body sync_activity_to_json_response(
    const std::optional<host_services::SnapshotSyncActivity>& activity) {
  // The empty case must be answered before the lambda below, which dereferences the optional.
  if (!activity) return null_response();
  // The stored form of the activity is its wire form.
  return write_body(
      [&activity](std::string& out) { return host_services::write_json(out, *activity); });
}

// The presentation problem stands beside the report instead of replacing it, so the report still
// reaches the caller when there is such a problem.
Body sync_outcome_to_json_response(const host_services::SnapshotSyncReport& report,
                                   const std::optional<std::string>& presentation_problem) {
  return write_body([&](std::string& out) {
    return json::ObjectWriter(out)
        .field("report", record_of(report, write_sync_report))
        .field("presentationProblem", presentation_problem)
        .finish();
  });
}

Body sync_conflicts_preview_to_json_response(
    const membership_sync::SnapshotSyncConflictsPreview& preview) {
  return write_body([&preview](std::string& out) {
    return json::ObjectWriter(out)
        .list("decisions", preview.decisions, write_conflict_decision)
        .field("confirmation", preview.confirmation)
        .field("remote", preview.remote)
        .list("conflicts", preview.conflicts, write_conflict_detail)
        .field("impact", optional_record_of(preview.impact, write_restore_impact))
        .finish();
  });
}

Body sync_review_preview_to_json_response(
    const membership_sync::SnapshotSyncReviewPreview& preview) {
  return write_body([&preview](std::string& out) {
    json::ObjectWriter object(out);
    // Adds its keys to the object that is already open, so the import preview lies flat beside
    // confirmation, remote and sources. The keys added afterwards must differ from the ones it
    // writes, and finish comes once, at the end.
    write_import_preview_fields(object, preview.preview);
    return object.field("confirmation", preview.confirmation)
        .field("remote", preview.remote)
        .list("sources", preview.sources, write_restore_source)
        .finish();
  });
}

}  // namespace corvane::shell::wire

/*
 * Reads the JSON forms of snapshot sync requests into typed structs. Record readers name their
 * required fields and pass nested values to another reader, so a conflict request runs down
 * through resolutions, choices, field edits and locations. Tagged values go through
 * json::read_internally_tagged, whose callback gets a variant index and builds the matching
 * alternative. The *_from_value functions start the same readers from an already parsed
 * json::Value. Errors travel up as json::Status, and since nothing is rolled back, an out object
 * may be partly filled after a failure.
 */
#include "corvane/shell/wire/sync_requests.hpp"

#include <string>
#include <utility>

#include "corvane/shell/wire/argument_reading.hpp"
#include "corvane/shell/wire/backup_requests.hpp"

namespace corvane::shell::wire {
namespace {

namespace contracts = sync_contracts;
using Choice = contracts::SnapshotConflictChoice;
using JsonChange = contracts::SnapshotJsonChange;
using SyncProtection = membership_sync::SnapshotSyncProtectionChoice;

// A variant without fields of `name`: the keys beside the tag are ignored, an element beside it
// in the array form is not.
json::Status read_unit_fields(json::Reader& fields, std::string_view name) {
  // No field is declared and the UnknownFields::reject argument is left out; that is what lets
  // extra keys pass here while the variants that carry fields refuse them.
  return json::RecordReader(name).read(fields);
}

json::Status read_edits(json::Reader& reader,
                        std::vector<contracts::SnapshotConflictFieldEdit>& out) {
  // The caller's vector may already hold elements. Clearing it first makes the result match the
  // array, and an empty array gives an empty vector.
  out.clear();
  return reader.read_array("a sequence", [&out](json::Reader& inner) -> json::Status {
    contracts::SnapshotConflictFieldEdit edit;
    // A bad edit returns before push_back, so it never enters out; the edits ahead of it are
    // already there.
    CORVANE_TRY(read_snapshot_conflict_field_edit(inner, edit));
    out.push_back(std::move(edit));
    return {};
  });
}

// The case numbers must follow the order of k_conflict_choice_types, the tag table that
// read_snapshot_conflict_choice passes along. Reordering one without the other would build the
// wrong alternative for a tag.
json::Status read_choice_fields(json::Reader& fields, std::size_t variant, Choice& out) {
  switch (variant) {
    case 0:
      // A variant without fields is stored before its fields are read, so out.choice has already
      // changed if that read fails. Variants with fields are built in a local and moved in only
      // after a successful read.
      out.choice = Choice::Base{};
      return read_unit_fields(fields, "variant SnapshotConflictChoice::Base");
    case 1:
      out.choice = Choice::Local{};
      return read_unit_fields(fields, "variant SnapshotConflictChoice::Local");
    case 2:
      out.choice = Choice::Remote{};
      return read_unit_fields(fields, "variant SnapshotConflictChoice::Remote");
    case 3: {
      Choice::Json json;
      CORVANE_TRY(
          json::RecordReader("variant SnapshotConflictChoice::Json", json::UnknownFields::reject)
              .required("value", json.value, read_free_value)
              .read(fields));
      out.choice = std::move(json);
      return {};
    }
    case 4:
      out.choice = Choice::Delete{};
      return read_unit_fields(fields, "variant SnapshotConflictChoice::Delete");
    case 5: {
      Choice::Text text;
      CORVANE_TRY(
          json::RecordReader("variant SnapshotConflictChoice::Text", json::UnknownFields::reject)
              .required("value", text.value)
              .required("executable", text.executable)
              .read(fields));
      out.choice = std::move(text);
      return {};
    }
    // Every index above 5 lands here, which also gives each path through the switch a return. A
    // new tag at the end of the table needs its own case, or it would be read as Fields.
    default: {
      Choice::Fields edits;
      // The elements of edits hold a set or remove change and not another choice, so choices
      // cannot nest inside each other.
      CORVANE_TRY(
          json::RecordReader("variant SnapshotConflictChoice::Fields", json::UnknownFields::reject)
              .required("edits", edits.edits, read_edits)
              .read(fields));
      out.choice = std::move(edits);
      return {};
    }
  }
}

}  // namespace

// Serves both as the conflict of a resolution and as the location of a field edit, so a change to
// its keys changes both forms.
json::Status read_snapshot_conflict(json::Reader& reader, contracts::SnapshotConflict& out) {
  return json::RecordReader("SnapshotConflict", json::UnknownFields::reject)
      .required("path", out.path)
      .required("pointer", out.pointer)
      .required("kind", out.kind, enum_field<contracts::SnapshotConflictKind>(k_conflict_kinds))
      .read(reader);
}

json::Status read_snapshot_json_change(json::Reader& reader, JsonChange& out) {
  CORVANE_TRY(json::read_internally_tagged(
      reader, "SnapshotJsonChange", "type", k_json_change_types,
      [&out](json::Reader& fields, std::size_t variant) -> json::Status {
        // Index 1 is Remove and any other index is read as Set. A further entry in
        // k_json_change_types therefore needs its own branch above the Set code.
        if (variant == 1) {
          out.change = JsonChange::Remove{};
          return read_unit_fields(fields, "variant SnapshotJsonChange::Remove");
        }
        JsonChange::Set set;
        CORVANE_TRY(
            json::RecordReader("variant SnapshotJsonChange::Set", json::UnknownFields::reject)
                .required("value", set.value, read_free_value)
                .read(fields));
        out.change = std::move(set);
        return {};
      }));
  return {};
}

json::Status read_snapshot_conflict_field_edit(json::Reader& reader,
                                               contracts::SnapshotConflictFieldEdit& out) {
  return json::RecordReader("SnapshotConflictFieldEdit", json::UnknownFields::reject)
      .required("location", out.location, read_snapshot_conflict)
      .required("change", out.change, read_snapshot_json_change)
      .read(reader);
}

json::Status read_snapshot_conflict_choice(json::Reader& reader, Choice& out) {
  CORVANE_TRY(json::read_internally_tagged(reader, "SnapshotConflictChoice", "type",
                                           k_conflict_choice_types,
                                           [&out](json::Reader& fields, std::size_t variant) {
                                             // out is captured by reference and filled inside the
                                             // callback; read_internally_tagged itself hands back
                                             // only a status.
                                             return read_choice_fields(fields, variant, out);
                                           }));
  return {};
}

json::Status read_snapshot_conflict_resolution(json::Reader& reader,
                                               contracts::SnapshotConflictResolution& out) {
  return json::RecordReader("SnapshotConflictResolution", json::UnknownFields::reject)
      .required("conflict", out.conflict, read_snapshot_conflict)
      .required("choice", out.choice, read_snapshot_conflict_choice)
      .read(reader);
}

// Order is kept and nothing is merged: two resolutions that name the same conflict give two
// elements, and it is left to the consumer to deal with them.
json::Status read_snapshot_conflict_resolutions(
    json::Reader& reader, std::vector<contracts::SnapshotConflictResolution>& out) {
  out.clear();
  return reader.read_array("a sequence", [&out](json::Reader& inner) -> json::Status {
    contracts::SnapshotConflictResolution resolution;
    CORVANE_TRY(read_snapshot_conflict_resolution(inner, resolution));
    out.push_back(std::move(resolution));
    return {};
  });
}

json::Status read_snapshot_sync_protection_choice(json::Reader& reader, SyncProtection& out) {
  CORVANE_TRY(json::read_internally_tagged(
      reader, "SnapshotSyncProtectionChoice", "type", k_sync_protection_types,
      [&out](json::Reader& fields, std::size_t variant) -> json::Status {
        // The variants without fields, 0 and 2, are handled first. What remains is LocalBackup,
        // the one choice that carries data, and its folder is required.
        if (variant == 0) {
          out.choice = SyncProtection::CloudVersion{};
          return read_unit_fields(fields, "variant SnapshotSyncProtectionChoice::CloudVersion");
        }
        if (variant == 2) {
          out.choice = SyncProtection::DirectOverwrite{};
          return read_unit_fields(fields, "variant SnapshotSyncProtectionChoice::DirectOverwrite");
        }
        SyncProtection::LocalBackup local;
        CORVANE_TRY(json::RecordReader("variant SnapshotSyncProtectionChoice::LocalBackup",
                                       json::UnknownFields::reject)
                        .required("folder", local.folder, read_snapshot_backup_folder)
                        .read(fields));
        out.choice = std::move(local);
        return {};
      }));
  return {};
}

// The confirmation is only read here, not compared with anything. The mappings use the same reader
// as the conflict request below, so both requests accept one mapping form.
json::Status read_snapshot_sync_review_request(json::Reader& reader,
                                               membership_sync::SnapshotSyncReviewRequest& out) {
  return json::RecordReader("SnapshotSyncReviewRequest", json::UnknownFields::reject)
      .required("confirmation", out.confirmation)
      .required("mappings", out.mappings, read_source_mappings)
      .required("protection", out.protection, read_snapshot_sync_protection_choice)
      .read(reader);
}

// Has no protection field, and unknown keys are rejected, so a body that also carries the
// protection of a review request fails instead of having it ignored.
json::Status read_snapshot_sync_conflict_request(
    json::Reader& reader, membership_sync::SnapshotSyncConflictRequest& out) {
  return json::RecordReader("SnapshotSyncConflictRequest", json::UnknownFields::reject)
      .required("confirmation", out.confirmation)
      .required("resolutions", out.resolutions, read_snapshot_conflict_resolutions)
      .required("mappings", out.mappings, read_source_mappings)
      .read(reader);
}

// Here the value itself must be the array; the conflict request carries the same list under its
// resolutions key.
json::Result<std::vector<contracts::SnapshotConflictResolution>> conflict_resolutions_from_value(
    const json::Value& value) {
  return read_argument_value<std::vector<contracts::SnapshotConflictResolution>>(
      value, read_snapshot_conflict_resolutions);
}

json::Result<membership_sync::SnapshotSyncConflictRequest> sync_conflict_request_from_value(
    const json::Value& value) {
  return read_argument_value<membership_sync::SnapshotSyncConflictRequest>(
      value, read_snapshot_sync_conflict_request);
}

json::Result<membership_sync::SnapshotSyncReviewRequest> sync_review_request_from_value(
    const json::Value& value) {
  return read_argument_value<membership_sync::SnapshotSyncReviewRequest>(
      value, read_snapshot_sync_review_request);
}

}  // namespace corvane::shell::wire

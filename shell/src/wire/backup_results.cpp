/*
 * Writes the results of backup import, restore, export and history commands as JSON. The small
 * writers append one record to a string and are passed as element writers to lists and nested
 * fields; the response functions give write_body a lambda that calls them. Restore impact and
 * history preview share one set of preview fields. The two outcomes of an applied change also send
 * their body through applied_change_body, so that a failed write still names the operation.
 */
#include "corvane/shell/wire/backup_results.hpp"

#include "corvane/host_services/account/history_records.hpp"
#include "corvane/shell/api_error.hpp"
#include "corvane/shell/wire/source_results.hpp"

namespace corvane::shell::wire {
namespace {

namespace sync = membership_sync;

}  // namespace

// Adds the preview fields to an object that the caller has opened and must finish itself. This
// keeps the fields flat beside the caller's own keys instead of under a nested object. A key added
// here shows up in both the restore impact and the history restore preview, so it must not clash
// with the keys either of them writes.
void write_import_preview_fields(json::ObjectWriter& object,
                                 const sync::SnapshotImportPreview& preview) {
  object.field("localDigest", preview.local_digest)
      .field("targetDigest", preview.target_digest)
      .field("targetFiles", preview.target_files)
      .field("targetBytes", preview.target_bytes)
      .list("changes", preview.changes, write_import_change)
      .list("sourceProblems", preview.source_problems, write_source_restore_problem);
}

// Kind and action go out as the texts given by import_kind_text and import_action_text, so a
// change to those texts changes the response as well.
json::Status write_import_change(std::string& out, const sync::SnapshotImportChange& change) {
  return json::ObjectWriter(out)
      .field("kind", sync::import_kind_text(change.kind))
      .field("key", change.key)
      .field("action", sync::import_action_text(change.action))
      .field("beforeName", change.before_name)
      .field("afterName", change.after_name)
      .finish();
}

json::Status write_source_restore_problem(std::string& out,
                                          const sync::SourceRestoreProblem& problem) {
  return json::ObjectWriter(out)
      .field("sourceKey", problem.source_key)
      .field("providerId", problem.provider_id)
      .field("code", problem.code)
      .finish();
}

// Element writer for the sources list of both the restore impact and the history restore preview;
// a changed key affects the two responses alike.
json::Status write_restore_source(std::string& out, const sync::SnapshotRestoreSource& source) {
  return json::ObjectWriter(out)
      .field("sourceKey", source.source_key)
      .field("name", source.name)
      .field("locator", record_of(source.locator, write_portable_locator))
      .field("problemCode", source.problem_code)
      .finish();
}

json::Status write_restore_impact(std::string& out, const sync::SnapshotRestoreImpact& impact) {
  // Held in a variable instead of one chain because the shared preview fields have to be added
  // between opening the object and writing the confirmation.
  json::ObjectWriter object(out);
  write_import_preview_fields(object, impact.preview);
  return object.field("confirmation", impact.confirmation)
      .list("sources", impact.sources, write_restore_source)
      .finish();
}

// Writes the part that apply_outcome_to_json_response nests under imported. The import response
// further down carries the same four keys at its top level, so the two should be kept in step.
json::Status write_apply_receipt(std::string& out,
                                 const lifecycle::AccountImportRunResult& receipt) {
  return json::ObjectWriter(out)
      .field("operationId", receipt.operation_id)
      .field("targetDigest", receipt.target_digest)
      .field("cleanupPending", receipt.cleanup_pending)
      .field("deviceProblems", receipt.device_problems)
      .finish();
}

json::Status write_protection_receipt(
    std::string& out, const sync_contracts::SnapshotImportProtectionReceipt& receipt) {
  // This receipt brings its own serializer, which returns the whole text instead of appending to
  // out. The text is added only once it is complete, so a failure leaves out untouched, and the
  // error is wrapped so that it travels like the errors of the object writers.
  auto text = to_json(receipt, KeyOrder::declaration);
  if (!text) return json::fail(std::move(text.error()));
  out.append(*text);
  return {};
}

Body restore_impact_to_json_response(const sync::SnapshotRestoreImpact& impact) {
  return write_body([&impact](std::string& out) { return write_restore_impact(out, impact); });
}

// A write failure is returned as it is here: no operation id is attached, in contrast to the
// import outcomes below.
Body export_receipt_to_json_response(const sync_contracts::SnapshotExportReceipt& receipt) {
  return write_body([&receipt](std::string& out) {
    return json::ObjectWriter(out)
        .field("files", receipt.files)
        .field("bytes", receipt.bytes)
        .field("treeSha256", receipt.tree_sha256)
        .finish();
  });
}

Body backup_import_outcome_to_json_response(
    const sync::SnapshotApplyResult& result,
    const std::optional<std::string>& presentation_problem) {
  Body body = write_body([&](std::string& out) {
    return json::ObjectWriter(out)
        .field("operationId", result.operation_id)
        .field("targetDigest", result.target_digest)
        .field("cleanupPending", result.cleanup_pending)
        .field("deviceProblems", result.device_problems)
        .field("protection", record_of(result.protection, write_protection_receipt))
        .list("sourceProblems", result.source_problems, write_source_restore_problem)
        .field("presentationProblem", presentation_problem)
        .finish();
  });
  // The change has already been applied when its result is written, so a write error must not look
  // like a failed import. The operation id is put into the error, from which
  // WriteFailure::rejection builds a message saying that the change was made.
  return applied_change_body(std::move(body), result.operation_id);
}

Body history_page_to_json_response(const sync_contracts::SnapshotHistoryPage& page) {
  return write_body([&page](std::string& out) {
    return json::ObjectWriter(out)
        .field("accountId", page.account_id)
        .field("generation", page.generation)
        .field("versions", page.versions)
        .field("nextCursor", page.next_cursor)
        .finish();
  });
}

Body history_restore_preview_to_json_response(const sync::SnapshotHistoryRestorePreview& preview) {
  return write_body([&preview](std::string& out) {
    // The account fields come before the shared preview fields and the confirmation after them,
    // which is why the object is opened by hand and finished in a second chain.
    json::ObjectWriter object(out);
    object.field("accountId", preview.account_id)
        .field("deviceId", preview.device_id)
        .field("generation", preview.generation);
    write_import_preview_fields(object, preview.preview);
    return object.field("confirmation", preview.confirmation)
        .field("remote", preview.remote)
        .list("sources", preview.sources, write_restore_source)
        .field("selected", preview.selected)
        .finish();
  });
}

Body apply_outcome_to_json_response(const sync::SnapshotApplyOutcome& outcome,
                                    const std::optional<std::string>& presentation_problem) {
  Body body = write_body([&](std::string& out) {
    return json::ObjectWriter(out)
        .field("imported", record_of(outcome.imported, write_apply_receipt))
        .field("accepted", outcome.accepted)
        .field("protection", record_of(outcome.protection, write_protection_receipt))
        .list("sourceProblems", outcome.source_problems, write_source_restore_problem)
        .field("presentationProblem", presentation_problem)
        .finish();
  });
  // The id sits one level down, in the import receipt; it is the same value the response shows as
  // operationId under imported.
  return applied_change_body(std::move(body), outcome.imported.operation_id);
}

}  // namespace corvane::shell::wire

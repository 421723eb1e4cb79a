#include "corvane/shell/api_error.hpp"

#include "corvane/base/try.hpp"
#include "corvane/base/utf8.hpp"

namespace corvane::shell {
namespace {

std::expected<std::string, std::string> path_json(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (!base::is_valid_utf8(text)) return std::unexpected(std::string(k_invalid_utf8_path_message));
  return json_string(text);
}

std::string_view relation_text(ConflictRelation relation) {
  return relation == ConflictRelation::same ? "same" : "different";
}

}  // namespace

std::string BatchProgress::to_json(KeyOrder order) const {
  return JsonObject()
      .string_list("completed", completed)
      .optional_string("failed", failed)
      .string_list("notStarted", not_started)
      .finish(order);
}

std::string CenterSnapshot::to_json(KeyOrder order) const {
  return JsonObject()
      .string("id", id)
      .string("kind", "skill")
      .string("name", name)
      .string("artifactHash", artifact_hash)
      .optional_string("originItemId", origin_item_id)
      .finish(order);
}

std::string DiscoveryConflict::to_json(KeyOrder order) const {
  JsonObject object;
  object.string("itemId", item_id)
      .string("candidateName", candidate_name)
      .string("candidateHash", candidate_hash)
      .raw("existing", existing.to_json(order));
  if (relation) object.string("relation", relation_text(*relation));
  return object.finish(order);
}

std::string SnapshotAcceptance::to_json(KeyOrder order) const {
  return JsonObject()
      .string("revision", revision)
      .string("snapshotDigest", snapshot_digest)
      .finish(order);
}

std::string SnapshotExportReceipt::to_json(KeyOrder order) const {
  return JsonObject()
      .u64("files", files)
      .u64("bytes", bytes)
      .string("treeSha256", tree_sha256)
      .finish(order);
}

std::expected<std::string, std::string> SnapshotImportProtectionReceipt::to_json(
    KeyOrder order) const {
  JsonObject object;
  if (const auto* local = std::get_if<LocalBackup>(&receipt)) {
    object.string("type", "localBackup")
        .raw("destination", CORVANE_TRY(path_json(local->destination)))
        .raw("backup", local->backup.to_json(order));
  } else if (const auto* cloud = std::get_if<CloudVersion>(&receipt)) {
    object.string("type", "cloudVersion")
        .string("protectedRevision", cloud->protected_revision)
        .raw("accepted", cloud->accepted.to_json(order));
  } else {
    object.string("type", "directOverwrite");
  }
  return object.finish(order);
}

std::expected<std::string, std::string> SnapshotHistoryRestoreProgress::to_json(
    KeyOrder order) const {
  JsonObject object;
  object.optional_string("candidate", candidate);
  object.raw("accepted", accepted ? accepted->to_json(order) : std::string("null"));
  object.raw("protection", protection ? CORVANE_TRY(protection->to_json(order)) : "null");
  return object.finish(order);
}

ApiError ApiError::make(std::string_view code, std::string_view message) {
  ApiError error;
  error.code = code;
  error.message = message;
  return error;
}

ApiError ApiError::with_message(std::string_view code, std::string message) {
  ApiError error;
  error.code = code;
  error.message = std::move(message);
  return error;
}

ApiError ApiError::from_strings(std::string code, std::string message) {
  ApiError error;
  error.code = std::move(code);
  error.message = std::move(message);
  return error;
}

ApiError ApiError::from_account_code(std::string_view account_code) {
  return make(account_code, account_code);
}

ApiError ApiError::from_settings_error(std::string_view settings_code) {
  return make(settings_code, settings_code);
}

ApiError ApiError::from_public_error(PublicErrorForm form) {
  ApiError error;
  error.history_restore = std::move(form.history_restore);
  error.protection = std::move(form.protection);
  error.code = std::move(form.code);
  error.message = std::move(form.message);
  error.field = std::move(form.field);
  error.retryable = form.retryable;
  error.operation_id = std::move(form.operation_id);
  error.progress = std::move(form.progress);
  error.conflict = std::move(form.conflict);
  if (!form.blocked_agent_ids.empty()) error.blocked_agent_ids = std::move(form.blocked_agent_ids);
  return error;
}

namespace {

std::expected<std::string, std::string> api_error_json(const ApiError& error, KeyOrder order) {
  JsonObject object;
  if (error.history_restore) {
    object.raw("history_restore", CORVANE_TRY(error.history_restore->to_json(order)));
  }
  if (error.protection) object.raw("protection", CORVANE_TRY(error.protection->to_json(order)));
  object.string("code", error.code).string("message", error.message);
  if (error.field) object.string("field", *error.field);
  object.boolean("retryable", error.retryable);
  if (error.operation_id) object.string("operation_id", *error.operation_id);
  if (error.progress) object.raw("progress", error.progress->to_json(order));
  if (error.conflict) object.raw("conflict", error.conflict->to_json(order));
  if (error.blocked_agent_ids) object.string_list("blocked_agent_ids", *error.blocked_agent_ids);
  return object.finish(order);
}

}  // namespace

std::expected<std::string, std::string> ApiError::to_json_value() const {
  return api_error_json(*this, KeyOrder::sorted);
}

std::expected<void, std::string> ApiError::write_json(std::string& out) const {
  out += CORVANE_TRY(api_error_json(*this, KeyOrder::declaration));
  return {};
}

std::string api_error_rejection(const ApiError& error) {
  auto value = error.to_json_value();
  if (value) return std::move(*value);
  return json_string(value.error());
}

}  // namespace corvane::shell

#include "corvane/shell/api_error.hpp"

#include "corvane/base/try.hpp"
#include "corvane/base/utf8.hpp"

namespace corvane::shell {
namespace {

base::MessageResult<std::string> path_json(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (!base::is_valid_utf8(text)) return std::unexpected(std::string(k_invalid_utf8_path_message));
  return json_string(text);
}

}  // namespace

std::string to_json(const BatchProgress& progress, KeyOrder order) {
  return JsonObject()
      .string_list("completed", progress.completed)
      .optional_string("failed", progress.failed)
      .string_list("notStarted", progress.not_started)
      .finish(order);
}

std::string to_json(const CenterSnapshot& center, KeyOrder order) {
  // Skills are the only kind of content.
  return JsonObject()
      .string("id", center.id)
      .string("kind", "skill")
      .string("name", center.name)
      .string("artifactHash", center.artifact_hash)
      .optional_string("originItemId", center.origin_item_id)
      .finish(order);
}

std::string to_json(const DiscoveryConflict& conflict, KeyOrder order) {
  JsonObject object;
  object.string("itemId", conflict.item_id)
      .string("candidateName", conflict.candidate_name)
      .string("candidateHash", conflict.candidate_hash)
      .raw("existing", to_json(conflict.existing, order));
  if (conflict.relation) object.string("relation", *conflict.relation);
  return object.finish(order);
}

std::string to_json(const SnapshotAcceptance& acceptance, KeyOrder order) {
  return JsonObject()
      .string("revision", acceptance.revision)
      .string("snapshotDigest", acceptance.snapshot_digest)
      .finish(order);
}

std::string to_json(const SnapshotExportReceipt& receipt, KeyOrder order) {
  return JsonObject()
      .u64("files", receipt.files)
      .u64("bytes", receipt.bytes)
      .string("treeSha256", receipt.tree_sha256)
      .finish(order);
}

base::MessageResult<std::string> to_json(const SnapshotImportProtectionReceipt& receipt,
                                         KeyOrder order) {
  using Receipt = SnapshotImportProtectionReceipt;
  JsonObject object;
  if (const auto* local = std::get_if<Receipt::LocalBackup>(&receipt.protection)) {
    object.string("type", "localBackup")
        .raw("destination", CORVANE_TRY(path_json(local->destination)))
        .raw("backup", to_json(local->backup, order));
  } else if (const auto* cloud = std::get_if<Receipt::CloudVersion>(&receipt.protection)) {
    object.string("type", "cloudVersion")
        .string("protectedRevision", cloud->protected_revision)
        .raw("accepted", to_json(cloud->accepted, order));
  } else {
    object.string("type", "directOverwrite");
  }
  return object.finish(order);
}

base::MessageResult<std::string> to_json(const SnapshotHistoryRestoreProgress& progress,
                                         KeyOrder order) {
  JsonObject object;
  object.optional_string("candidate", progress.candidate);
  object.raw("accepted",
             progress.accepted ? to_json(*progress.accepted, order) : std::string("null"));
  object.raw("protection",
             progress.protection ? CORVANE_TRY(to_json(*progress.protection, order)) : "null");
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

// The page tells account failures apart by their code and says each in its own words: the
// message is the code again.
ApiError ApiError::from_account_code(std::string_view account_code) {
  return make(account_code, account_code);
}

ApiError ApiError::from_settings_error(std::string_view settings_code) {
  return make(settings_code, settings_code);
}

ApiError ApiError::from_service_error(const bootstrap::ServiceError& error) {
  return from_public_error(bootstrap::public_error(error));
}

ApiError ApiError::from_public_error(bootstrap::PublicError form) {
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

// Every text goes out as UTF-8: a byte that is not (a path under a home named in another
// encoding) is sent as U+FFFD, so that the answer stays JSON the page's bridge can take.
std::string cut(std::string_view text, std::size_t limit) {
  if (base::is_valid_utf8(text)) return shorten_text(text, limit);
  return shorten_text(base::replace_invalid_utf8(text), limit);
}

std::string detail(std::string_view text) { return cut(text, k_error_detail_limit); }

std::optional<std::string> optional_detail(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return detail(*text);
}

std::vector<std::string> details(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.push_back(detail(text));
  return out;
}

// Most details repeat what the page sent (an item id, a field's value): each is written cut.
base::MessageResult<std::string> api_error_json(const ApiError& error, KeyOrder order) {
  JsonObject object;
  if (error.history_restore) {
    object.raw("history_restore", CORVANE_TRY(to_json(*error.history_restore, order)));
  }
  if (error.protection) object.raw("protection", CORVANE_TRY(to_json(*error.protection, order)));
  object.string("code", detail(error.code)).string("message", cut(error.message, k_refusal_limit));
  // A refusal of the library for a backup lists its skills in `field`, and an import refused
  // for what is in the way in the agents' folders lists those entries: lists the back end made
  // and bounded there, each kept whole up to the refusal limit.
  if (error.field) {
    const bool listed =
        error.code == "snapshot_invalid" || error.code == "snapshot_import_device_conflict";
    object.string("field", listed ? cut(*error.field, k_refusal_limit) : detail(*error.field));
  }
  object.boolean("retryable", error.retryable);
  if (error.operation_id) object.string("operation_id", detail(*error.operation_id));
  if (error.progress) {
    const BatchProgress cut{details(error.progress->completed),
                            optional_detail(error.progress->failed),
                            details(error.progress->not_started)};
    object.raw("progress", to_json(cut, order));
  }
  if (error.conflict) {
    DiscoveryConflict cut = *error.conflict;
    cut.item_id = detail(cut.item_id);
    cut.candidate_name = detail(cut.candidate_name);
    cut.candidate_hash = detail(cut.candidate_hash);
    object.raw("conflict", to_json(cut, order));
  }
  if (error.blocked_agent_ids) {
    object.string_list("blocked_agent_ids", details(*error.blocked_agent_ids));
  }
  return object.finish(order);
}

}  // namespace

base::MessageResult<std::string> ApiError::to_json_value() const {
  return api_error_json(*this, KeyOrder::sorted);
}

base::MessageResult<void> ApiError::write_json(std::string& out) const {
  out += CORVANE_TRY(api_error_json(*this, KeyOrder::declaration));
  return {};
}

std::string api_error_rejection(const ApiError& error) {
  auto value = error.to_json_value();
  if (value) return std::move(*value);
  // Only a backup destination that is not valid UTF-8 fails; the error still reaches the page
  // with its code, message, retry flag and every detail that can be written.
  ApiError writable = error.clone();
  if (writable.history_restore && !to_json(*writable.history_restore, KeyOrder::sorted)) {
    writable.history_restore.reset();
  }
  if (writable.protection && !to_json(*writable.protection, KeyOrder::sorted)) {
    writable.protection.reset();
  }
  return writable.to_json_value().value_or(json_string(value.error()));
}

}  // namespace corvane::shell

/*
 * Computes digests that stand for a sync review, for the resolutions chosen under it, and for a
 * history version to restore under it. Each public function validates its input, writes it as
 * compact JSON and hashes that text behind a label of its own. The resolution and restore digests
 * include the review digest, so a change to a hashed review field changes them too. The exact
 * bytes matter: renaming or reordering a JSON key gives a different digest for the same data.
 */
#include "corvane/sync_contracts/sync_tokens.hpp"

#include "corvane/base/sha256.hpp"
#include "corvane/base/try.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/json/write.hpp"

namespace corvane::sync_contracts {
namespace {

// The labels keep the three uses apart: the same JSON hashed under two labels gives two different
// digests.
constexpr std::string_view k_review_label = "snapshot-sync-review-v1";
constexpr std::string_view k_resolution_label = "snapshot-sync-resolution-v1";
constexpr std::string_view k_history_restore_label = "snapshot-history-restore-v1";
constexpr std::size_t k_initial_buffer = 128;

std::unexpected<SnapshotBaselineError> invalid_token() {
  return std::unexpected(SnapshotBaselineError::Invalid);
}

std::string token(std::string_view label, std::string_view json_text) {
  base::Sha256 hash;
  hash.update(label);
  // The zero byte marks where the label ends, so label "a" with text "bc" cannot hash like "ab"
  // with "c". The explicit length is needed, because a view built from the bare literal would stop
  // at the zero and be empty.
  hash.update(std::string_view("\0", 1));
  hash.update(json_text);
  return hash.finish_hex();
}

// Writes the fields unchecked; the public functions validate the binding before they reach this
// point.
void write_binding(std::string& out, const SnapshotSyncBinding& binding) {
  out.append("{\"accountId\":");
  json::write_string(out, binding.account_id);
  out.append(",\"serviceOrigin\":");
  json::write_string(out, binding.service_origin);
  out.append(",\"gitUri\":");
  json::write_string(out, binding.git_uri);
  out.append(",\"generation\":");
  json::write_unsigned(out, binding.generation);
  out.push_back('}');
}

void write_baseline(std::string& out, const SnapshotSyncBaseline& baseline) {
  out.append("{\"binding\":");
  write_binding(out, baseline.binding);
  out.append(",\"accepted\":{\"revision\":");
  json::write_string(out, baseline.accepted.revision);
  out.append(",\"snapshotDigest\":");
  json::write_string(out, baseline.accepted.snapshot_digest);
  out.append("},\"localProjectionDigest\":");
  json::write_string(out, baseline.local_projection_digest);
  out.push_back('}');
}

// On failure out is left half written, so the caller must drop it, as snapshot_sync_review_digest
// does by returning early.
BaselineCheck<void> write_review(std::string& out, const SnapshotSyncReview& review) {
  out.append("{\"sourceMappings\":{");
  bool first = true;
  // The pairs are written in the order the container yields them, and that order becomes part of
  // the digest.
  for (const auto& [key, path] : review.source_mappings) {
    if (!first) out.push_back(',');
    first = false;
    json::write_string(out, key);
    out.push_back(':');
    // A path that cannot be written makes the whole review invalid, so no digest is made from a
    // review with a mapping left out.
    if (!json::write_path(out, path)) return invalid_token();
  }
  out.append("},\"deviceId\":");
  json::write_string(out, review.device_id);
  out.append(",\"localRevision\":");
  json::write_string(out, review.local_revision.text());
  out.append(",\"previous\":");
  if (review.previous) {
    write_baseline(out, *review.previous);
  } else {
    // An absent baseline is written as null instead of being skipped, so the key is present in
    // both cases.
    json::write_null(out);
  }
  out.append(",\"remote\":");
  write_baseline(out, review.remote);
  out.append(",\"importConfirmation\":");
  json::write_string(out, review.import_confirmation);
  out.push_back('}');
  return {};
}

}  // namespace

BaselineCheck<std::string> snapshot_sync_review_digest(const SnapshotSyncReview& review) {
  // This must come before the previous baseline is compared, because validate_previous_baseline
  // checks only its first argument and takes the binding as already valid.
  CORVANE_TRY(review.remote.validate());
  if (!is_lower_hex(review.device_id, k_device_id_digits) ||
      !is_lower_hex(review.import_confirmation, k_digest_digits)) {
    return invalid_token();
  }
  if (review.previous) {
    CORVANE_TRY(validate_previous_baseline(*review.previous, review.remote.binding));
  }
  std::string text;
  text.reserve(k_initial_buffer);
  CORVANE_TRY(write_review(text, review));
  return token(k_review_label, text);
}

BaselineCheck<std::string> snapshot_sync_resolution_digest(
    const SnapshotSyncReview& review, std::string_view snapshot_digest,
    const std::vector<SnapshotConflictResolution>& resolutions) {
  if (!is_lower_hex(snapshot_digest, k_digest_digits)) return invalid_token();
  // Besides giving the token, this call validates the review, which is not checked anywhere else
  // in this function.
  std::string review_token = CORVANE_TRY(snapshot_sync_review_digest(review));
  std::string text;
  text.reserve(k_initial_buffer);
  // The hashed text is an array of three items: review digest, snapshot digest and list of
  // resolutions. Their positions give them their meaning, as there are no keys.
  text.push_back('[');
  json::write_string(text, review_token);
  text.push_back(',');
  json::write_string(text, snapshot_digest);
  text.push_back(',');
  (void)json::write_list(text, resolutions, [](std::string& out, const auto& resolution) {
    write_compact(out, resolution);
  });
  text.push_back(']');
  return token(k_resolution_label, text);
}

// Ties a restore to one version by its revision, digest and acceptance time. The version's current
// flag is not hashed, so it does not change the result.
BaselineCheck<std::string> snapshot_history_restore_digest(const SnapshotSyncReview& review,
                                                           const SnapshotHistoryLookup& lookup) {
  // The lookup's own revision is the expected one: the account, generation, digest and time
  // rules are what count here, and the remote error itself is not passed on.
  if (!verify_history_version_response(lookup, review.remote.binding.account_id,
                                       lookup.version.revision)) {
    return invalid_token();
  }
  // The response check above is given the account and revision but not the binding's generation,
  // so a lookup from another generation has to be caught here.
  if (lookup.generation != review.remote.binding.generation) return invalid_token();
  std::string review_token = CORVANE_TRY(snapshot_sync_review_digest(review));
  std::string text;
  text.reserve(k_initial_buffer);
  text.push_back('[');
  json::write_string(text, review_token);
  text.push_back(',');
  json::write_string(text, lookup.version.revision);
  text.push_back(',');
  json::write_string(text, lookup.version.snapshot_digest);
  text.push_back(',');
  json::write_unsigned(text, lookup.version.accepted_at_unix_micros);
  text.push_back(']');
  return token(k_history_restore_label, text);
}

}  // namespace corvane::sync_contracts

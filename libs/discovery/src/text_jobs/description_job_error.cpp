/*
 * Maps job errors to their text codes and turns a store's failure text back into a job error. The
 * classifiers compare whole texts, and a text they do not recognise counts as storage_failed.
 */
#include "corvane/discovery/text_jobs/description_job_error.hpp"

#include "corvane/persistence/descriptions/description_operations.hpp"

namespace corvane::discovery {

std::string_view description_job_error_code(DescriptionJobError error) {
  switch (error) {
    case DescriptionJobError::candidate_not_found:
      return "translation_candidate_not_found";
    case DescriptionJobError::description_unavailable:
      return "translation_description_unavailable";
    case DescriptionJobError::source_unavailable:
      return "translation_source_unavailable";
    case DescriptionJobError::agent_unavailable:
      return "translation_agent_unavailable";
    case DescriptionJobError::busy:
      return "translation_busy";
    case DescriptionJobError::stale:
      return "translation_stale";
    case DescriptionJobError::request_mismatch:
      return "translation_request_mismatch";
    case DescriptionJobError::invalid_result:
      return "translation_invalid_result";
    // Leaves the switch for the shared return below, which also answers for a value outside the
    // enumerators.
    case DescriptionJobError::storage_failed:
      break;
  }
  return "translation_storage_failed";
}

// Tests for busy and request_mismatch, then leaves the rest to stale_or_storage_failure, so a
// stale text is still told apart here.
DescriptionJobError classify_store_failure(std::string_view text) {
  if (text == persistence::translation_busy_code) return DescriptionJobError::busy;
  if (text == persistence::translation_request_mismatch_code) {
    return DescriptionJobError::request_mismatch;
  }
  return stale_or_storage_failure(text);
}

// For callers to whom only staleness matters: a busy or mismatch text passed directly here becomes
// storage_failed.
DescriptionJobError stale_or_storage_failure(std::string_view text) {
  return text == persistence::translation_stale_code ? DescriptionJobError::stale
                                                     : DescriptionJobError::storage_failed;
}

}  // namespace corvane::discovery

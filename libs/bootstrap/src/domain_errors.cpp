/*
 * Maps each kind of translation error to a fixed text code, with a distinct code for each kind
 * listed.
 */
#include "corvane/bootstrap/domain_errors.hpp"

namespace corvane::bootstrap {

std::string_view code(TranslationErrorKind kind) {
  switch (kind) {
    case TranslationErrorKind::CandidateNotFound:
      return "translation_candidate_not_found";
    case TranslationErrorKind::DescriptionUnavailable:
      return "translation_description_unavailable";
    case TranslationErrorKind::SourceUnavailable:
      return "translation_source_unavailable";
    case TranslationErrorKind::AgentUnavailable:
      return "translation_agent_unavailable";
    case TranslationErrorKind::Busy:
      return "translation_busy";
    case TranslationErrorKind::Stale:
      return "translation_stale";
    case TranslationErrorKind::RequestMismatch:
      return "translation_request_mismatch";
    case TranslationErrorKind::InvalidResult:
      return "translation_invalid_result";
    case TranslationErrorKind::StorageFailed:
      return "translation_storage_failed";
  }
  // Reached only by a value outside the listed kinds, which is then reported like StorageFailed.
  // With no default label, compilers can warn when a new kind has no case.
  return "translation_storage_failed";
}

}  // namespace corvane::bootstrap

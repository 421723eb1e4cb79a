#include "corvane/bootstrap/domain_errors.hpp"

namespace corvane::bootstrap {

SourceError SourceError::coded(std::string code, std::string message, bool retryable) {
  SourceError error;
  error.kind = Kind::Coded;
  error.code = std::move(code);
  error.message = std::move(message);
  error.retryable = retryable;
  return error;
}

SourceError SourceError::from_library(LibraryError library) {
  SourceError error;
  error.kind = Kind::Library;
  error.library = std::move(library);
  return error;
}

SourceError SourceError::from_provider(SourceProviderError provider) {
  SourceError error;
  error.kind = Kind::Provider;
  error.provider = std::move(provider);
  return error;
}

std::string_view code(SettingsErrorKind kind) {
  switch (kind) {
    case SettingsErrorKind::ReadFailed:
      return "settings_read_failed";
    case SettingsErrorKind::SaveFailed:
      return "settings_save_failed";
    case SettingsErrorKind::Busy:
      return "settings_busy";
    case SettingsErrorKind::Stale:
      return "settings_stale";
    case SettingsErrorKind::SystemUnavailable:
      return "settings_system_unavailable";
    case SettingsErrorKind::ReconcileRequired:
      return "settings_reconcile_required";
    case SettingsErrorKind::InvalidValue:
      return "settings_invalid_value";
  }
  return "settings_read_failed";
}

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
  return "translation_storage_failed";
}

}  // namespace corvane::bootstrap

/*
 * Builds the failures of reading a source and turns them into a line of text or into a provider
 * error. Each factory stores one alternative in a variant, and describe() and
 * map_source_io_error() visit it, so the stored kind picks the handler. Message text matters in
 * two places of the mapping: is_read_bound_refusal() compares it with fixed refusals, and
 * network_failure_reason() searches it for known phrases. Rewording those messages therefore
 * changes the resulting code or field.
 */
#include "corvane/content_contracts/source_observation_error.hpp"

#include "corvane/base/overloaded.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/content_contracts/skill_folder_reader.hpp"

namespace corvane::content_contracts {

SourceObservationError SourceObservationError::invalid_input(std::string message) {
  return SourceObservationError(std::in_place_type<InvalidInput>, std::move(message));
}
SourceObservationError SourceObservationError::unsafe_content(std::string message,
                                                              std::optional<std::string> path) {
  return SourceObservationError(std::in_place_type<UnsafeContent>, std::move(message),
                                std::move(path));
}
SourceObservationError SourceObservationError::changed() {
  return SourceObservationError(std::in_place_type<Changed>);
}
SourceObservationError SourceObservationError::network(std::string message) {
  return SourceObservationError(std::in_place_type<Network>, std::move(message));
}
SourceObservationError SourceObservationError::cancelled() {
  return SourceObservationError(std::in_place_type<Cancelled>);
}
SourceObservationError SourceObservationError::io(IoError error) {
  return SourceObservationError(std::in_place_type<Io>, std::move(error));
}

// The search is case-sensitive and the first matching group wins, so a text with both "returned
// error: 403" and "certificate" asks for sign-in. A text that matches no group gives nullopt.
std::optional<std::string> network_failure_reason(std::string_view text) {
  const auto has = [&](std::string_view words) {
    return text.find(words) != std::string_view::npos;
  };
  if (has("could not read Username") || has("Authentication failed") ||
      has("returned error: 401") || has("returned error: 403")) {
    return std::string(k_network_sign_in_required);
  }
  // The repository's name stands between the quotes, so the two halves of that phrase are sought
  // separately.
  if (has("returned error: 404") || (has("repository '") && has("' not found")) ||
      has("Repository not found")) {
    return std::string(k_network_repository_not_found);
  }
  if (has("certificate")) return std::string(k_network_certificate_untrusted);
  if (has("couldn't find remote ref") || has("Remote branch HEAD not found")) {
    return std::string(k_network_repository_empty);
  }
  // Matching just the first digit covers the whole 5xx range: "returned error: 503" ends here,
  // while 401, 403 and 404 were taken by the groups above.
  if (has("returned error: 5")) return std::string(k_network_server_error);
  return std::nullopt;
}

std::string SourceObservationError::describe() const {
  return std::visit(
      base::Overloaded{
          [](const InvalidInput& e) { return "invalid input: " + e.message; },
          [](const InvalidPath& e) { return "invalid input: " + e.message; },
          [](const UnsafeContent& e) {
            // With a path the text reads "unsafe content: <message>: docs/a.md"; without one it
            // stops after the message.
            return "unsafe content: " + e.message + (e.path ? ": " + *e.path : std::string());
          },
          [](const Changed&) { return std::string(k_source_content_changed_message); },
          [](const Network& e) { return "network: " + e.message; },
          [](const Cancelled&) { return std::string(k_cancelled_message); },
          [](const Io& e) { return "I/O: " + e.error.message; },
      },
      value_);
}

// The last argument of make() is `retryable`. It is false for bad input and refused content, and
// true for changes, network and I/O failures, where the same request may succeed later.
SourceProviderError map_source_io_error(const SourceObservationError& error) {
  return std::visit(
      base::Overloaded{
          [](const SourceObservationError::InvalidInput& e) {
            return SourceProviderError::make("invalid_input", e.message, false);
          },
          [](const SourceObservationError::InvalidPath& e) {
            return SourceProviderError::make("invalid_input", e.message, false);
          },
          [](const SourceObservationError::UnsafeContent& e) {
            // A skill over the library's bounds has a reason of its own: it is not unsafe.
            SourceProviderError mapped = SourceProviderError::make(
                is_read_bound_refusal(e.message) ? k_skill_too_large_code : "unsafe_content",
                e.message, false);
            // `field` holds the refused entry's path here but the reason code in the network case,
            // so its meaning depends on `code`.
            mapped.field = e.path;
            return mapped;
          },
          [](const SourceObservationError::Changed&) {
            return SourceProviderError::make("source_content_changed",
                                             k_source_content_changed_message, true);
          },
          [](const SourceObservationError::Network& e) {
            SourceProviderError mapped = SourceProviderError::make("network", e.message, true);
            // Stays empty when the text is not recognised; the full text is still in the message.
            mapped.field = network_failure_reason(e.message);
            return mapped;
          },
          [](const SourceObservationError::Cancelled&) { return cancelled_provider_error(); },
          [](const SourceObservationError::Io& e) {
            return SourceProviderError::make(
                e.error.is_permission_denied() ? "source_permission_denied" : "source_io",
                e.error.message, true);
          },
      },
      error.value());
}

}  // namespace corvane::content_contracts

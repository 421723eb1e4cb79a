/*
 * Builds the errors of source operations and renders them as a code and a message. Each error has
 * a kind and either a plain text or a payload that holds another error whole. The kind decides
 * which of the two is read, so the factories set them together. Two free functions then translate
 * such an error for provider callers and pick the operation id out of a busy error.
 */
#include "corvane/discovery/errors/source_lifecycle_error.hpp"

#include <fmt/format.h>

namespace corvane::discovery {

SourceLifecycleError SourceLifecycleError::persistence(std::string text) {
  return {Kind::persistence, std::move(text), {}};
}
SourceLifecycleError SourceLifecycleError::provider_contract(std::string text) {
  return {Kind::provider_contract, std::move(text), {}};
}
SourceLifecycleError SourceLifecycleError::provider_not_found(std::string text) {
  return {Kind::provider_not_found, std::move(text), {}};
}
SourceLifecycleError SourceLifecycleError::provider_unavailable(std::string text) {
  return {Kind::provider_unavailable, std::move(text), {}};
}
SourceLifecycleError SourceLifecycleError::source_not_found(std::string text) {
  return {Kind::source_not_found, std::move(text), {}};
}
SourceLifecycleError SourceLifecycleError::operation_not_supported(std::string text) {
  return {Kind::operation_not_supported, std::move(text), {}};
}
// The text stays empty, because code and message for this kind are read from the payload.
SourceLifecycleError SourceLifecycleError::coded(std::string code, std::string message) {
  return {Kind::coded, {}, Coded{std::move(code), std::move(message)}};
}
SourceLifecycleError SourceLifecycleError::library(LibraryError error) {
  return {Kind::library, {}, std::move(error)};
}
SourceLifecycleError SourceLifecycleError::provider(SourceProviderError error) {
  return {Kind::provider, {}, std::move(error)};
}

// Gives null for every payload but a provider error. The pointer leads into this object and is
// valid only as long as the error lives unchanged.
const SourceProviderError* SourceLifecycleError::provider_error() const {
  return std::get_if<SourceProviderError>(&payload_);
}

const LibraryError* SourceLifecycleError::library_error() const {
  return std::get_if<LibraryError>(&payload_);
}

std::string SourceLifecycleError::code() const {
  switch (kind_) {
    case Kind::persistence:
      return "persistence";
    case Kind::provider_contract:
      return "provider_contract";
    case Kind::provider_not_found:
      return "provider_not_found";
    case Kind::provider_unavailable:
      return "provider_unavailable";
    case Kind::source_not_found:
      return "source_not_found";
    case Kind::operation_not_supported:
      return "operation_not_supported";
    case Kind::coded:
      // std::get throws if the payload does not match the kind, so a new factory must never set
      // one without the other.
      return std::get<Coded>(payload_).code;
    case Kind::library:
      // The code hides which library error it was; the message and library_error still give the
      // detail.
      return "library_failed";
    case Kind::provider:
      return std::get<SourceProviderError>(payload_).code;
  }
  return {};
}

std::string SourceLifecycleError::message() const {
  switch (kind_) {
    case Kind::persistence:
      // The stored text is just the detail, and the sentence around it is added here. A text of
      // "disk full" reads "discovery state failed: disk full".
      return fmt::format("discovery state failed: {}", text_);
    case Kind::provider_contract:
      return fmt::format("source provider contract failed: {}", text_);
    case Kind::provider_not_found:
      return fmt::format("source provider was not found: {}", text_);
    case Kind::provider_unavailable:
      return fmt::format("source provider is not available: {}", text_);
    case Kind::source_not_found:
      return fmt::format("source was not found: {}", text_);
    case Kind::operation_not_supported:
      return fmt::format("source operation is not supported: {}", text_);
    case Kind::coded:
      return std::get<Coded>(payload_).message;
    case Kind::library:
      return std::get<LibraryError>(payload_).message();
    case Kind::provider:
      return std::get<SourceProviderError>(payload_).message;
  }
  return {};
}

SourceProviderError to_provider_error(const SourceLifecycleError& error) {
  // A provider error goes back as it came, with its own code and other members. Other kinds are
  // flattened to their code and message.
  if (const SourceProviderError* provider = error.provider_error()) return *provider;
  return SourceProviderError::with_message(error.code(), error.message(), false);
}

std::optional<std::string> busy_operation_id(const SourceLifecycleError& error) {
  const SourceProviderError* provider = error.provider_error();
  // The code alone is not enough, since a busy error may come without an operation. The message
  // must also start with the agreed prefix, so changing that wording where the error is made
  // breaks this lookup.
  if (provider == nullptr || provider->code != k_source_busy_code ||
      !provider->message.starts_with(k_source_busy_prefix)) {
    return std::nullopt;
  }
  // Whatever follows the prefix is the id. A message that ends with the prefix gives an empty id,
  // not an absent one.
  return provider->message.substr(k_source_busy_prefix.size());
}

}  // namespace corvane::discovery

// The error of every source operation of the discovery service (adding, refreshing, discovering,
// removing, browsing and reading sources), and that error together with the id of the source
// operation it ended.
//
// Plain values; safe to copy and move between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "corvane/content_contracts/library_error.hpp"
#include "corvane/content_contracts/source_provider_error.hpp"

namespace corvane::discovery {

using content_contracts::LibraryError;
using content_contracts::SourceProviderError;

class SourceLifecycleError {
 public:
  enum class Kind {
    persistence,
    provider_contract,
    provider_not_found,
    provider_unavailable,
    source_not_found,
    operation_not_supported,
    coded,
    library,
    provider,
  };

  static SourceLifecycleError persistence(std::string text);
  static SourceLifecycleError provider_contract(std::string text);
  static SourceLifecycleError provider_not_found(std::string text);
  static SourceLifecycleError provider_unavailable(std::string text);
  static SourceLifecycleError source_not_found(std::string text);
  static SourceLifecycleError operation_not_supported(std::string text);
  static SourceLifecycleError coded(std::string code, std::string message);
  static SourceLifecycleError library(LibraryError error);
  static SourceLifecycleError provider(SourceProviderError error);

  Kind kind() const { return kind_; }
  // The text of the six text variants; empty for the others.
  const std::string& text() const { return text_; }
  // The error carried by `provider`, or null.
  const SourceProviderError* provider_error() const;
  // The error carried by `library`, or null.
  const LibraryError* library_error() const;

  // "persistence", "provider_contract", ..., the own code of `coded` and `provider`, and
  // "library_failed" for `library`.
  std::string code() const;
  // "discovery state failed: {text}", ..., the message of `coded` and `provider`, the library
  // error's own text.
  std::string message() const;

  friend bool operator==(const SourceLifecycleError&, const SourceLifecycleError&) = default;

 private:
  struct Coded {
    std::string code;
    std::string message;
    friend bool operator==(const Coded&, const Coded&) = default;
  };
  using Payload = std::variant<std::monostate, Coded, LibraryError, SourceProviderError>;

  SourceLifecycleError(Kind kind, std::string text, Payload payload)
      : kind_(kind), text_(std::move(text)), payload_(std::move(payload)) {}

  Kind kind_;
  std::string text_;
  Payload payload_;
};

// The form in which operation records carry the error that ended an operation: a `provider`
// error unchanged; any other with its code, its displayed text as message, no field, neither
// retryable nor a warning.
SourceProviderError to_provider_error(const SourceLifecycleError& error);

// The failure of an operation that starts a source operation: the id of the new operation once
// it started, the id of the running one when the runtime refused the start as busy, else none.
struct SourceOperationFailure {
  std::optional<std::string> operation_id;
  SourceLifecycleError error;

  friend bool operator==(const SourceOperationFailure&, const SourceOperationFailure&) = default;
};

inline constexpr std::string_view k_source_busy_code = "source_busy";
inline constexpr std::string_view k_source_busy_prefix = "source_busy:";

// The running operation's id that a busy refusal of the runtime names, or none.
std::optional<std::string> busy_operation_id(const SourceLifecycleError& error);

}  // namespace corvane::discovery

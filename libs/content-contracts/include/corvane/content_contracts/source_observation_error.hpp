// The failure of observing or reading a local source (a skill folder, a source root), and its
// mapping onto the provider error that callers report.
//
// Plain value; owns its texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "corvane/content_contracts/io_error.hpp"
#include "corvane/content_contracts/source_provider_error.hpp"

namespace corvane::content_contracts {

class SourceObservationError {
 public:
  struct InvalidInput {
    std::string message;
    friend bool operator==(const InvalidInput&, const InvalidInput&) = default;
  };
  // A second invalid-input kind, reported the same way.
  struct InvalidPath {
    std::string message;
    friend bool operator==(const InvalidPath&, const InvalidPath&) = default;
  };
  struct UnsafeContent {
    std::string message;
    // The one file or folder refused, relative to the skill's folder and "/"-separated, bytes
    // that are not UTF-8 as U+FFFD; absent where the refusal is about the whole skill.
    std::optional<std::string> path;
    friend bool operator==(const UnsafeContent&, const UnsafeContent&) = default;
  };
  struct Changed {
    friend bool operator==(const Changed&, const Changed&) = default;
  };
  struct Network {
    std::string message;
    friend bool operator==(const Network&, const Network&) = default;
  };
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  struct Io {
    IoError error;
    friend bool operator==(const Io&, const Io&) = default;
  };

  // Alternatives in the order of the kinds 0 to 6.
  using Variant =
      std::variant<InvalidInput, InvalidPath, UnsafeContent, Changed, Network, Cancelled, Io>;

  SourceObservationError(Variant value) : value_(std::move(value)) {}  // NOLINT: implicit
  template <typename Kind, typename... Args>
  explicit SourceObservationError(std::in_place_type_t<Kind> kind, Args&&... args)
      : value_(kind, std::forward<Args>(args)...) {}

  static SourceObservationError invalid_input(std::string message);
  static SourceObservationError unsafe_content(std::string message,
                                               std::optional<std::string> path = std::nullopt);
  static SourceObservationError changed();
  static SourceObservationError network(std::string message);
  static SourceObservationError cancelled();
  static SourceObservationError io(IoError error);

  const Variant& value() const { return value_; }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value_);
  }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }

  // A readable text of the failure, for logs and tests.
  std::string describe() const;

  friend bool operator==(const SourceObservationError&, const SourceObservationError&) = default;

 private:
  Variant value_;
};

inline constexpr std::string_view k_source_content_changed_message =
    "Source content changed during observation; retry the operation";

// The provider error of an observation failure: "invalid_input", "unsafe_content",
// "source_content_changed", "network", the cancelled error, "source_permission_denied" or
// "source_io". A refusal of one entry names its path in `field`.
SourceProviderError map_source_io_error(const SourceObservationError& error);

// What a failed fetch's text (Git's, in the C locale) says of the repository, for the user to be
// told what to do about it: one of the reasons below, carried in a "network" error's `field`, or
// none where it says nothing more than that the source could not be reached.
inline constexpr std::string_view k_network_sign_in_required = "sign_in_required";
inline constexpr std::string_view k_network_repository_not_found = "repository_not_found";
inline constexpr std::string_view k_network_certificate_untrusted = "certificate_untrusted";
inline constexpr std::string_view k_network_repository_empty = "repository_empty";
inline constexpr std::string_view k_network_server_error = "server_error";
std::optional<std::string> network_failure_reason(std::string_view text);

}  // namespace corvane::content_contracts

// LibraryError: the error of every operation on the library's managed state, with the fixed
// message of each variant and the public code the error mapping gives it.
//
// Plain value; owns its texts.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/content_contracts/io_error.hpp"

namespace corvane::content_contracts {

class LibraryError {
 public:
  struct AgentExtensionsInactive {
    std::vector<std::string> agent_ids;
    friend bool operator==(const AgentExtensionsInactive&,
                           const AgentExtensionsInactive&) = default;
  };
  struct Busy {
    friend bool operator==(const Busy&, const Busy&) = default;
  };
  struct ContentConflict {
    std::string with;
    std::string detail;
    friend bool operator==(const ContentConflict&, const ContentConflict&) = default;
  };
  struct NameConflict {
    std::string with;
    std::string detail;
    friend bool operator==(const NameConflict&, const NameConflict&) = default;
  };
  struct AlreadyManaged {
    std::string item;
    std::string skill;
    friend bool operator==(const AlreadyManaged&, const AlreadyManaged&) = default;
  };
  struct InvalidBundle {
    std::string rule;
    friend bool operator==(const InvalidBundle&, const InvalidBundle&) = default;
  };
  struct Artifact {
    std::string detail;
    friend bool operator==(const Artifact&, const Artifact&) = default;
  };
  struct Repository {
    std::string detail;
    friend bool operator==(const Repository&, const Repository&) = default;
  };
  struct RemovalFailed {
    std::string code;
    std::string message;
    friend bool operator==(const RemovalFailed&, const RemovalFailed&) = default;
  };
  struct Io {
    IoError error;
    friend bool operator==(const Io&, const Io&) = default;
  };

  // Alternatives in the order of the variant numbers 0 to 9.
  using Variant =
      std::variant<AgentExtensionsInactive, Busy, ContentConflict, NameConflict, AlreadyManaged,
                   InvalidBundle, Artifact, Repository, RemovalFailed, Io>;

  LibraryError(Variant value) : value_(std::move(value)) {}  // NOLINT: implicit by design

  static LibraryError agent_extensions_inactive(std::vector<std::string> agent_ids);
  static LibraryError busy();
  static LibraryError content_conflict(std::string with, std::string detail);
  static LibraryError name_conflict(std::string with, std::string detail);
  static LibraryError already_managed(std::string item, std::string skill);
  static LibraryError invalid_bundle(std::string rule);
  static LibraryError artifact(std::string detail);
  static LibraryError repository(std::string detail);
  static LibraryError removal_failed(std::string code, std::string message);
  static LibraryError io(IoError error);

  const Variant& value() const { return value_; }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value_);
  }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }

  // The display text, e.g. "invalid content bundle: Skill manifest is missing".
  std::string message() const;
  // The code the front end receives: "agent_extension_inactive", "busy",
  // "skill_name_conflict", a removal's own code, or "library_failed".
  std::string public_code() const;
  // Only Busy is reported as retryable.
  bool retryable() const;

  friend bool operator==(const LibraryError&, const LibraryError&) = default;

 private:
  Variant value_;
};

inline constexpr std::string_view k_database_lock_poisoned = "database lock is poisoned";

}  // namespace corvane::content_contracts

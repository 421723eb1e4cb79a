// A provider id: the key of a provider in the registry, of stored sources and of portable
// configurations. One or more bytes, the first in a-z, each further one in a-z, 0-9 or "-".
//
// Plain value; any thread.
#pragma once

#include <compare>
#include <expected>
#include <string>
#include <string_view>

#include "corvane/content_contracts/source_provider_error.hpp"

namespace corvane::source_providers {

class SourceProviderId {
 public:
  // Fails with "invalid_provider_id" / "invalid source provider id: " followed by the text.
  static std::expected<SourceProviderId, content_contracts::SourceProviderError> parse(
      std::string_view text);

  const std::string& as_string() const { return id_; }

  friend auto operator<=>(const SourceProviderId&, const SourceProviderId&) = default;

 private:
  explicit SourceProviderId(std::string id) : id_(std::move(id)) {}
  std::string id_;
};

// The ids of the built-in providers; each always parses.
inline constexpr std::string_view k_agent_filesystem_provider_id = "agent-filesystem";
inline constexpr std::string_view k_local_directory_provider_id = "local-directory";
inline constexpr std::string_view k_project_history_provider_id = "project-history";

// The id of a built-in provider from one of the constants above.
SourceProviderId builtin_provider_id(std::string_view constant_id);

}  // namespace corvane::source_providers

// The live preview of a running source operation: the sources and skills its provider has
// reported so far, and the event that carries one accepted progress batch. The desktop turns the
// events into "discovery://preview".
//
// Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/content_contracts/source_provider_error.hpp"

namespace corvane::discovery {

using content_contracts::SourceProviderError;

enum class PreviewPhase : std::uint8_t { scanning = 0, completed = 1, failed = 2, cancelled = 3 };

struct PreviewItem {
  std::string id;  // the candidate id
  std::string name;
  std::string kind;           // always "skill"
  std::string relative_path;  // normalised
  std::optional<std::string> description;

  friend bool operator==(const PreviewItem&, const PreviewItem&) = default;
};

struct PreviewSource {
  std::string source_id;
  std::string provider_key;
  std::string name;
  std::string locator;
  PreviewPhase phase = PreviewPhase::scanning;
  std::uint64_t discovered = 0;
  std::vector<PreviewItem> items;  // by relative path, byte order
  std::vector<SourceProviderError> diagnostics;

  friend bool operator==(const PreviewSource&, const PreviewSource&) = default;
};

struct OperationPreview {
  std::string operation_id;
  std::uint64_t sequence = 0;
  std::string provider_id;
  std::vector<PreviewSource> sources;  // by provider key, byte order

  friend bool operator==(const OperationPreview&, const OperationPreview&) = default;
};

// One accepted batch: `source` is made from that batch alone.
struct PreviewEvent {
  std::string operation_id;
  std::uint64_t sequence = 0;
  std::string provider_id;
  PreviewSource source;

  friend bool operator==(const PreviewEvent&, const PreviewEvent&) = default;
};

inline constexpr std::string_view k_skill_kind = "skill";

}  // namespace corvane::discovery

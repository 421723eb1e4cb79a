// The stored enumerations: each is kept as the exact, case-sensitive text of its variant, in a
// database column or as a field of a stored JSON record.
//
// A field of one of these kinds is read from a bare JSON string or from a one-key object whose
// value is null (from buffered content also an empty object), and written as the bare string.
// The variant lists below are in declaration order; the unknown-variant message lists them in
// that order. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/write.hpp"
#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::persistence {

enum class CandidateDisposition : std::uint8_t { pending, managed, ignored };
enum class MutationState : std::uint8_t { prepared, committed, completed, rolled_back };
enum class UnmanagedDecision : std::uint8_t { pending, ignored };
enum class ContentKind : std::uint8_t { skill };
enum class SourceCheckOutcome : std::uint8_t {
  unchanged,
  update_available,
  source_removed,
  failed
};
enum class SourceCheckState : std::uint8_t {
  no_source,
  unchecked,
  unchanged,
  update_available,
  source_removed,
  failed
};
enum class CommitMode : std::uint8_t { draft, direct };
enum class TranslationItemState : std::uint8_t {
  queued,
  running,
  reused,
  completed,
  failed,
  cancelled
};
enum class SnapshotObjectKind : std::uint8_t {
  preferences,
  agent_configuration,
  skill,
  subagent,
  source
};
enum class Theme : std::uint8_t { system, light, dark };
enum class Language : std::uint8_t { system, zh_cn, en };
enum class AnalyticsConsent : std::uint8_t { undecided, granted, denied };

// The stored texts of each enumeration, indexed by the enumerator's value.
template <typename E>
struct StoredEnum;

#define CORVANE_STORED_ENUM(Type, ...)                                          \
  template <>                                                                   \
  struct StoredEnum<Type> {                                                     \
    static constexpr auto names = std::to_array<std::string_view>(__VA_ARGS__); \
  }

CORVANE_STORED_ENUM(CandidateDisposition, {"pending", "managed", "ignored"});
CORVANE_STORED_ENUM(MutationState, {"prepared", "committed", "completed", "rolled_back"});
CORVANE_STORED_ENUM(UnmanagedDecision, {"pending", "ignored"});
CORVANE_STORED_ENUM(ContentKind, {"skill"});
CORVANE_STORED_ENUM(SourceCheckOutcome,
                    {"unchanged", "update_available", "source_removed", "failed"});
CORVANE_STORED_ENUM(SourceCheckState, {"no_source", "unchecked", "unchanged", "update_available",
                                       "source_removed", "failed"});
CORVANE_STORED_ENUM(CommitMode, {"draft", "direct"});
CORVANE_STORED_ENUM(TranslationItemState,
                    {"queued", "running", "reused", "completed", "failed", "cancelled"});
CORVANE_STORED_ENUM(SnapshotObjectKind,
                    {"preferences", "agent_configuration", "skill", "subagent", "source"});
CORVANE_STORED_ENUM(Theme, {"system", "light", "dark"});
CORVANE_STORED_ENUM(Language, {"system", "zh-CN", "en"});
CORVANE_STORED_ENUM(AnalyticsConsent, {"undecided", "granted", "denied"});

#undef CORVANE_STORED_ENUM

template <typename E>
concept StoredEnumeration = requires {
  StoredEnum<E>::names;
};

template <StoredEnumeration E>
constexpr std::span<const std::string_view> stored_names() {
  return StoredEnum<E>::names;
}

// The stored text of a variant.
template <StoredEnumeration E>
constexpr std::string_view stored_name(E value) {
  return StoredEnum<E>::names[static_cast<std::size_t>(value)];
}

// The bare-string step: a JSON string naming a variant.
template <StoredEnumeration E>
json::Result<E> read_stored_variant_name(json::Reader& reader) {
  return static_cast<E>(CORVANE_TRY(read_variant_name(reader, stored_names<E>())));
}

// A variant named by a column text (the decision of a candidate, the state of a mutation).
template <StoredEnumeration E>
json::Result<E> stored_variant_from_text(std::string_view text) {
  return static_cast<E>(CORVANE_TRY(variant_from_text(text, stored_names<E>())));
}

json::Status read_stored_enum(json::Reader& reader, std::size_t& index,
                              std::span<const std::string_view> names);

// The field readers and writers, found by the record toolkit through argument lookup.
template <StoredEnumeration E>
json::Status read_json(json::Reader& reader, E& out) {
  std::size_t index = 0;
  CORVANE_TRY(read_stored_enum(reader, index, stored_names<E>()));
  out = static_cast<E>(index);
  return {};
}

template <StoredEnumeration E>
json::Status write_json(std::string& out, const E& value) {
  json::write_string(out, stored_name(value));
  return {};
}

}  // namespace corvane::persistence

// The records the two description stores share: a request to store a draft text, and the state
// of a candidate translation or a source description as every read and write gives it back.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/persistence/db/connection.hpp"

namespace corvane::persistence {

// A draft to store: written by an agent (its result) or by the user.
struct DescriptionDraft {
  // Absent: no row may exist yet. Present: the row must be at this revision.
  std::optional<std::uint64_t> expected_revision;
  // The candidate item id, or for source descriptions the source id.
  std::string item_id;
  // Lowercase hexadecimal SHA-256 of the text the draft was written from.
  std::string source_hash;
  std::string target_language;
  std::string text;
  // The agent that wrote the text; absent (or empty) when the user wrote it.
  std::optional<std::string> agent_id;

  friend bool operator==(const DescriptionDraft&, const DescriptionDraft&) = default;
};

using TranslationDraftInput = DescriptionDraft;

struct TranslationDraftState {
  std::string item_id;
  // The draft's source hash, else the confirmed text's, else empty.
  std::string source_hash;
  // The draft's language, else the confirmed text's, else empty.
  std::string target_language;
  std::optional<std::string> draft_text;
  std::optional<std::string> confirmed_text;
  // The draft's agent, else the confirmed text's.
  std::optional<std::string> agent_id;
  std::uint64_t revision = 0;
  // The text the state was made from has changed since (or is gone while a hash is recorded).
  bool stale = false;

  friend bool operator==(const TranslationDraftState&, const TranslationDraftState&) = default;
};

// Maps a row of item id, the four draft columns (text, language, hash, agent), the four
// confirmed columns (the same), revision and the current source text (NULL when there is none):
// the item id is required text, the revision a non-negative integer, the rest optional texts.
// The state is stale when the SHA-256 hex of the current source text (the empty text when it is
// NULL) differs from the state's source hash.
DbResult<TranslationDraftState> map_translation_draft_row(const Row& row);

// The lowercase hexadecimal SHA-256 of a text's UTF-8 bytes.
std::string description_source_hash(std::string_view text);

// A draft that holds something besides white space (Unicode White_Space) can be confirmed.
bool has_confirmable_text(const std::optional<std::string>& text);

}  // namespace corvane::persistence

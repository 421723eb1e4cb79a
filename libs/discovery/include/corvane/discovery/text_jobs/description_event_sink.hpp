// Where agent text jobs announce that an item's translation or description changed: the
// desktop's sink emits "discovery://description-translation-invalidated" with
// {operationId, itemId} and then "discovery://invalidated", so the page reads the item again.
// The draft operations announce under the words "draft", "discard" and "confirm" in place of
// an operation id.
//
// Thread-safety: called from callers' threads and the jobs' background threads at once, never
// while a job service holds its registry lock. Nothing is returned; a failed emit is the
// sink's own business.
#pragma once

#include <string_view>

namespace corvane::discovery {

inline constexpr std::string_view k_draft_announcement = "draft";
inline constexpr std::string_view k_discard_announcement = "discard";
inline constexpr std::string_view k_confirm_announcement = "confirm";

class DescriptionEventSink {
 public:
  virtual ~DescriptionEventSink() = default;
  virtual void emit_description_translation_invalidated(std::string_view operation_id,
                                                        std::string_view item_id) = 0;
};

}  // namespace corvane::discovery

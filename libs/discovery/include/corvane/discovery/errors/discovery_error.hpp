// DiscoveryError: the error of the candidate decisions, the decision preview and the same-name
// conflicts, with the public code of each variant and what the front end shows of it (the
// blocked agents, a name conflict, the progress of a batch that stopped part-way).
//
// Plain value; owns its texts; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "corvane/discovery/decisions/decision_records.hpp"

namespace corvane::discovery {

inline constexpr std::string_view k_preflight_failed = "preflight_failed";
inline constexpr std::string_view k_stale_candidate = "stale_candidate";
inline constexpr std::string_view k_skill_name_conflict = "skill_name_conflict";
// A found skill whose name no backup can carry, as no agent on every computer can keep it.
inline constexpr std::string_view k_unsafe_skill_name = "unsafe_skill_name";
inline constexpr std::string_view k_conflict_unresolved = "conflict_unresolved";
inline constexpr std::string_view k_confirmation_required = "confirmation_required";
inline constexpr std::string_view k_preview_stale = "preview_stale";
inline constexpr std::string_view k_operation_failed = "operation_failed";
// A batch whose intake stopped because the disk that holds the library lacks free space.
inline constexpr std::string_view k_insufficient_space = "insufficient_space";
// A batch whose intake stopped because that disk can hold no more files (no inodes left, or a
// quota on their number), whatever bytes are free.
inline constexpr std::string_view k_insufficient_file_slots = "insufficient_file_slots";
// A batch whose intake stopped at content the library already stores in a folder that holds
// changes an agent made through a link and that are not kept as a version.
inline constexpr std::string_view k_stored_content_edited = "stored_content_edited";
// A batch whose release stopped at an agent's skills folder that may not be written.
inline constexpr std::string_view k_agent_root_unwritable = "agent_root_unwritable";
inline constexpr std::string_view k_agent_extension_inactive = "agent_extension_inactive";
// The target of a failure that concerns no one candidate.
inline constexpr std::string_view k_discovery_target = "discovery";

// What a batch had done when it stopped. No item failed when the disk ran short of space: the
// ones that did not go in are all not started.
struct BatchProgress {
  std::vector<std::string> completed;
  std::optional<std::string> failed;
  std::vector<std::string> not_started;

  friend bool operator==(const BatchProgress&, const BatchProgress&) = default;
};

class DiscoveryError {
 public:
  struct AgentExtensionsInactive {
    std::vector<std::string> agent_ids;
    friend bool operator==(const AgentExtensionsInactive&,
                           const AgentExtensionsInactive&) = default;
  };
  struct ConfirmationRequired {
    friend bool operator==(const ConfirmationRequired&, const ConfirmationRequired&) = default;
  };
  struct PreviewStale {
    friend bool operator==(const PreviewStale&, const PreviewStale&) = default;
  };
  struct ItemFailed {
    std::string target;
    std::string code;
    std::string message;
    // The file or folder of the candidate's content that was refused, where one was.
    std::optional<std::string> entry{};
    friend bool operator==(const ItemFailed&, const ItemFailed&) = default;
  };
  struct NameConflict {
    DiscoveryConflict conflict;
    friend bool operator==(const NameConflict&, const NameConflict&) = default;
  };
  struct BatchFailed {
    BatchProgress progress;
    std::string message;
    // "operation_failed", "stored_content_edited" (with the library skill whose edits are in the
    // way in `field`, where known), "agent_root_unwritable", "insufficient_space" with the
    // bytes needed (decimal) in `field`, or "insufficient_file_slots" with the files and folders
    // needed (decimal) in `field`.
    std::string code{k_operation_failed};
    std::optional<std::string> field{};
    friend bool operator==(const BatchFailed&, const BatchFailed&) = default;
  };

  using Variant = std::variant<AgentExtensionsInactive, ConfirmationRequired, PreviewStale,
                               ItemFailed, NameConflict, BatchFailed>;

  DiscoveryError(Variant value) : value_(std::move(value)) {}  // NOLINT: implicit by design

  static DiscoveryError agent_extensions_inactive(std::vector<std::string> agent_ids);
  static DiscoveryError confirmation_required();
  static DiscoveryError preview_stale();
  static DiscoveryError item_failed(std::string target, std::string_view code, std::string message,
                                    std::optional<std::string> entry = std::nullopt);
  static DiscoveryError name_conflict(DiscoveryConflict conflict);
  static DiscoveryError batch_failed(BatchProgress progress, std::string message);
  // The batch's intake stopped at content whose stored folder holds a skill's unkept edits;
  // that library skill's name in `field`, where it is known.
  static DiscoveryError batch_stopped_at_edited_content(BatchProgress progress, std::string message,
                                                        std::string skill_name = {});
  // The batch's releases stopped at a skill applied in an agent's skills folder that may not
  // be written, before anything of that skill moved.
  static DiscoveryError batch_stopped_at_unwritable_agent_folder(BatchProgress progress,
                                                                 std::string message);
  // The batch's intake stopped for want of space, before it began or on the way: the bundles
  // that did not go in need the `needed` bytes free.
  static DiscoveryError batch_short_of_space(BatchProgress progress, std::string message,
                                             std::uint64_t needed);
  // The same where the disk has the bytes but not the `needed` file slots.
  static DiscoveryError batch_short_of_file_slots(BatchProgress progress, std::string message,
                                                  std::uint64_t needed);

  const Variant& value() const { return value_; }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }

  // "agent_extension_inactive", "confirmation_required", "preview_stale", the carried code of
  // ItemFailed, "skill_name_conflict", "operation_failed".
  std::string code() const;
  // The internal text: the carried message of ItemFailed and BatchFailed; the library's texts
  // of the blocked agents and the name conflict; a fixed text for the other two.
  std::string message() const;

  friend bool operator==(const DiscoveryError&, const DiscoveryError&) = default;

 private:
  Variant value_;
};

}  // namespace corvane::discovery

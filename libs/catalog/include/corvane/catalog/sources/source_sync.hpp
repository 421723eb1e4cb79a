// Synchronising a library skill from its source: the second step after a source check found an
// update. The call carries the check's confirmation; every fact it stands for is verified again
// (the stored check, Git, the stored content before and after the source is read, the live
// member and the bytes it serves) before the lifecycle replaces the skill's content, records a
// version and re-points the agents' entries, as one journaled change.
//
// Stored content edited in place (agents' entries link into it) would be lost: the first call
// then records a source sync conflict in the skill's check and refuses, and every later call
// for that skill is the conflict's resolution (source_conflicts.hpp) until a new check
// replaces the record. A confirmation authorises one synchronisation only.
//
// Blocking; any thread. Nothing but the conflict record is written before the content change.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/catalog/errors/skills_action_error.hpp"
#include "corvane/catalog/service/skill_action_service.hpp"
#include "corvane/catalog/sources/source_check.hpp"
#include "corvane/lifecycle/content/content_change_outcome.hpp"

namespace corvane::catalog {

inline constexpr std::string_view k_confirmation_required = "confirmation_required";
inline constexpr std::string_view k_confirmation_required_message = "Check the source first";
inline constexpr std::string_view k_source_check_stale = "source_check_stale";
inline constexpr std::string_view k_confirmation_stale_message =
    "Source check confirmation is missing or stale";
inline constexpr std::string_view k_source_changed_message = "Source changed after it was checked";
inline constexpr std::string_view k_source_bytes_changed_message =
    "Source bytes do not match the checked content";
inline constexpr std::string_view k_sync_requires_git_message =
    "Git is required to save a recoverable version before updating";
inline constexpr std::string_view k_center_content_unsaved_message =
    "Center content must be saved before synchronizing";
inline constexpr std::string_view k_reason_source_sync = "source_sync";

// The lifecycle's answer to a content change: the operation, the agents whose entries it
// concerns (sorted, no repeats) and the skill as it is afterwards.
using ContentChangeReceipt = lifecycle::content::ContentChangeOutcome;

struct SourceSyncResult {
  std::string operation_id;
  std::vector<std::string> affected;
  // The content the skill held when the call started is saved as a version.
  bool center_saved = false;
  // The skill now holds the source's content.
  bool source_synced = false;
  std::string saved_artifact_hash;
  bool version_recorded = false;
  // A failed synchronisation after a successful save of edited content: both the code text.
  std::optional<std::string> source_error_code;
  std::optional<std::string> source_error_message;

  friend bool operator==(const SourceSyncResult&, const SourceSyncResult&) = default;
};

ActionResult<SourceSyncResult> sync_skill_source(const SkillActionService& service,
                                                 const std::string& center_id,
                                                 const std::string& confirmation);

// The synchronisation proper, for a confirmation the caller has.
ActionResult<ContentChangeReceipt> sync_skill_from_source(const SkillActionService& service,
                                                          const std::string& center_id,
                                                          const std::string& confirmation);

// Passes while the stored content still hashes to the skill's artifact hash; otherwise records
// the conflict against `stored` and answers "source_sync_conflict".
ActionResult<void> check_center_content(const SkillActionService& service,
                                        const CenterSnapshot& center,
                                        const ContentSourceSnapshot& stored);

// "Source changed after it was checked" unless the member's revision and hash are the checked
// ones and the confirmation is their digest.
ActionResult<void> check_source_unchanged(const CenterSnapshot& center,
                                          const ContentSourceSnapshot& stored,
                                          const std::string& confirmation,
                                          const std::string& member_revision,
                                          const std::string& member_content_hash);

// Reads the member through its read token; the bytes must hash to the checked content hash.
ActionResult<source_providers::ContentBundle> read_checked_source_content(
    const SkillActionService& service, const CenterOrigin& origin, const MemberCheck& member,
    const std::string& member_content_hash);

}  // namespace corvane::catalog

// The source check of a library skill: compares the skill with what the member of its source
// that it was taken from holds now, and stores the outcome as the skill's source status
// (unchanged, update available, member removed, or failed), together with the check's
// "check_content" source operation row, in one transaction under mutation.lock.
//
// A check is prepared (`check_skill_source_action`), its operation row recorded as running
// (`record_source_check_start`), then run (`run_source_check`) on a worker of its own while the
// user can cancel it; the commit gate of the caller's context decides the race with a cancel.
// Every run ends its operation, whatever path it leaves by: the row is committed, or written as
// failed or cancelled, and the context is told the final state.
//
// When an update is available the status carries a confirmation, `source_check_digest` of the
// skill id, its artifact hash, the member's revision and its content hash: only that digest
// lets the user synchronise afterwards. A skill whose stored content was edited in place is
// marked with the reason "source_sync_conflict" instead, and carries no confirmation.
//
// Blocking; any thread. The job's cancellation flag is the only state shared with other threads.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/catalog/errors/skills_action_error.hpp"
#include "corvane/catalog/service/skill_action_service.hpp"
#include "corvane/persistence/discovery/source_operation_log.hpp"
#include "corvane/persistence/records/content_source_snapshot.hpp"
#include "corvane/source_providers/source_provider.hpp"

namespace corvane::catalog {

using persistence::ContentSourceSnapshot;
using persistence::SourceOperationRecord;
using persistence::SourceOperationState;
using source_providers::SourceProviderError;

inline constexpr std::string_view k_source_not_associated = "source_not_associated";
inline constexpr std::string_view k_source_not_associated_message =
    "Skill has no source association";
inline constexpr std::string_view k_source_removed = "source_removed";
inline constexpr std::string_view k_source_removed_message =
    "Associated source member no longer exists";
inline constexpr std::string_view k_source_check_incomplete = "source_check_incomplete";
inline constexpr std::string_view k_source_check_incomplete_message =
    "Source check did not return a content hash";
inline constexpr std::string_view k_center_content_missing = "center_content_missing";
inline constexpr std::string_view k_center_content_missing_message = "Center content is missing";
// The skill's stored folder is there but holds no file (its SKILL.md deleted through an agent's
// link, say): there is nothing to keep as a version; restoring a version brings the files back.
inline constexpr std::string_view k_center_content_empty = "center_content_empty";
inline constexpr std::string_view k_center_content_empty_message = "Center content holds no file";
inline constexpr std::string_view k_source_sync_conflict = "source_sync_conflict";
inline constexpr std::string_view k_cancelled = "cancelled";
inline constexpr std::string_view k_cancelled_message = "source operation cancelled";
inline constexpr std::string_view k_commit_gate_failed = "source check commit gate failed: ";
inline constexpr std::string_view k_operation_log_unavailable =
    "source operation persistence is unavailable";
inline constexpr std::string_view k_commit_port_unavailable =
    "source check commit port is unavailable";
inline constexpr std::string_view k_check_result_missing = "source check result is missing";

// What the member check answers for a member that is still there: the source as the provider
// sees it now (its name and revision) and the member with its content hash and read token.
using MemberCheck = source_providers::CandidateCheckOutcome::Present;

// What runs a check gives it: the gate that makes the check uncancellable just before its
// commit, and the report of its final state.
class SourceOperationContext {
 public:
  virtual ~SourceOperationContext() = default;
  // True to go on; false when a cancel was asked for; a failure text otherwise.
  virtual base::MessageResult<bool> commit_gate() = 0;
  virtual base::MessageResult<void> finish(SourceOperationState state,
                                           const std::vector<SourceProviderError>& failures) = 0;
};

// The context of a check run on the caller's thread: never cancelled, reports nowhere.
class InlineSourceOperationContext final : public SourceOperationContext {
 public:
  base::MessageResult<bool> commit_gate() override { return true; }
  base::MessageResult<void> finish(SourceOperationState,
                                   const std::vector<SourceProviderError>&) override {
    return {};
  }
};

struct SourceCheckJob {
  SourceOperationRecord operation;
  // The skill's status as the user sees it before the check.
  ContentSourceSnapshot current_snapshot;
  // The skill's stored check; none when it was never checked.
  std::optional<ContentSourceSnapshot> stored_check;
  CenterSnapshot center;
  CenterOrigin origin;
  source_providers::CancellationFlag cancellation;
};

struct SourceCheckRunResult {
  ContentSourceSnapshot snapshot;
  std::string operation_id;
  // The first target of the operation.
  std::string skill_id;
};

// Reads only: the skill, its origin, its status and stored check, and a new operation id (a
// time-ordered UUID). "source_not_associated" for a skill without an origin.
ActionResult<SourceCheckJob> check_skill_source_action(const SkillActionService& service,
                                                       const std::string& skill_id);

// Inserts the operation row; without an operation log StateFailed.
ActionResult<void> record_source_check_start(const SkillActionService& service,
                                             const SourceOperationRecord& operation);

// Checks the member, then commits the outcome under mutation.lock once the context's gate lets
// it. A failed check is committed too and answered with its error; a cancelled one is written
// as cancelled and leaves the skill's status alone.
ActionResult<SourceCheckRunResult> run_source_check(const SkillActionService& service,
                                                    SourceCheckJob job,
                                                    SourceOperationContext& context);

// Prepare, record the start and run with the inline context.
ActionResult<SourceCheckRunResult> check_source_inline(const SkillActionService& service,
                                                       const std::string& skill_id);

// The member through the discovery service's access when the service has one, else through the
// source provider. A member that is gone is "source_removed"; a provider error keeps its code
// and message.
ActionResult<MemberCheck> check_source_member(const SkillActionService& service,
                                              const CenterOrigin& origin,
                                              const source_providers::CancellationFlag& flag);

// The operation row as a run leaves it: never cancellable; with an error failed (or cancelled,
// with the cancel recorded, for the code "cancelled") with that one diagnostic; without one
// completed with the check's result when there is a snapshot.
SourceOperationRecord apply_check_outcome(SourceOperationRecord record,
                                          const std::optional<SkillsActionError>& error,
                                          const std::optional<ContentSourceSnapshot>& snapshot);

// SHA-256 over the four texts, each followed by one zero byte, as 64 lowercase hexadecimal
// digits.
std::string source_check_digest(std::string_view center_id, std::string_view artifact_hash,
                                std::string_view source_revision, std::string_view content_hash);

// The source as the store keeps it, in the form providers are handed.
source_providers::SavedSourceRecord saved_source_of(const CenterOrigin& origin);

}  // namespace corvane::catalog

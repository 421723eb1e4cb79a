/*
 * Finds out whether a skill's source still offers the content the library holds, and stores the
 * answer. check_skill_source_action gathers a job, record_source_check_start writes its running
 * row, and run_source_check reads the member, compares hashes and commits the snapshot together
 * with the final row; check_source_inline does these three in turn. apply_check_outcome turns an
 * error or a snapshot into the final row. The context is told the end of a run whether it commits,
 * fails or is cancelled.
 */
#include "corvane/catalog/sources/source_check.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "corvane/base/sha256.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/catalog/detail/skill_detail.hpp"
#include "corvane/catalog/errors/port_results.hpp"
#include "corvane/lifecycle/subagents/removal_impact.hpp"
#include "corvane/persistence/artifacts/version_ledger.hpp"

namespace corvane::catalog {
namespace {

using persistence::SourceCheckOutcome;
using persistence::SourceCheckResult;
using persistence::SourceCheckState;

// The three states without a usable result share the failed outcome. They are listed in place of a
// default, so a compiler can warn when a new state is not handled.
SourceCheckOutcome outcome_of(SourceCheckState state) {
  switch (state) {
    case SourceCheckState::unchanged:
      return SourceCheckOutcome::unchanged;
    case SourceCheckState::update_available:
      return SourceCheckOutcome::update_available;
    case SourceCheckState::source_removed:
      return SourceCheckOutcome::source_removed;
    case SourceCheckState::failed:
    case SourceCheckState::no_source:
    case SourceCheckState::unchecked:
      break;
  }
  return SourceCheckOutcome::failed;
}

// The cancellation code can arrive in two forms of error, so both are looked at; an error of
// another form does not count as a cancellation.
bool is_cancellation(const SkillsActionError& error) {
  if (const auto* unavailable = error.as<SkillsActionError::Unavailable>()) {
    return unavailable->code == k_cancelled;
  }
  if (const auto* failed = error.as<SkillsActionError::Failed>()) {
    return failed->code == k_cancelled;
  }
  return false;
}

// Whether the origin member is now this skill's own managed entry: the link the library put in
// place of an agent's own folder when an apply adopted it. No source lists a link, so the member
// has left its source; what the check meets there is the library's own content, not the source's.
bool member_is_own_entry(const SkillActionService& service, const CenterSnapshot& center,
                         const CenterOrigin& origin) {
  namespace fs = std::filesystem;
  // With an empty relative path the joined path would name the source folder itself and not a
  // member of it.
  if (origin.item.relative_path.empty()) return false;
  // lexically_normal works on the text alone and follows no link, so the place of the link is what
  // gets compared with the managed paths. A locator "/a/b" and a relative path "./c" give
  // "/a/b/c".
  const fs::path member =
      (fs::path(origin.source.locator) / origin.item.relative_path).lexically_normal();
  std::error_code error;
  // symlink_status looks at the entry itself; status would follow the link and report on its
  // target.
  if (!fs::is_symlink(fs::symlink_status(member, error)) || error) return false;
  auto impact = service.catalog().load_managed_skill(center.id);
  if (!impact) return false;
  const bool listed = std::ranges::any_of(impact->managed_entry_paths, [&](const fs::path& entry) {
    return entry.lexically_normal() == member;
  });
  if (!listed) return false;
  auto artifact = service.catalog().artifact_path(center.artifact_hash);
  if (!artifact) return false;
  // equivalent follows the link, so the result is true only while the link leads to the artifact
  // the skill has now. A target that cannot be examined sets error and gives false.
  return fs::equivalent(member, *artifact, error) && !error;
}

// Whether a failed read of the member may have met a change of the library under way: the
// member is a folder on this computer (an agent's skills folder, where an apply puts its link
// in place of the agent's own folder and a put-back moves it back) and the read failed on what
// it found there, not on being stopped or on a member that is gone.
bool may_have_met_a_change(const SkillsActionError& error, const CenterOrigin& origin) {
  if (error.code() != "unsafe_content" && error.code() != "source_io") return false;
  const std::filesystem::path locator(origin.source.locator);
  std::error_code failed;
  // A relative locator, one that is not a folder, or a folder that cannot be examined gives false,
  // and then the member is not read a second time.
  return locator.is_absolute() && std::filesystem::is_directory(locator, failed) && !failed;
}

SourceProviderError diagnostic_of(const SkillsActionError& error) {
  SourceProviderError diagnostic;
  diagnostic.code = error.code();
  diagnostic.message = skills_action_error_text(error);
  return diagnostic;
}

}  // namespace

// An error outranks a snapshot: the row becomes cancelled or failed and carries no check result.
// With neither of them the row keeps its state and merely loses its cancel flags.
SourceOperationRecord apply_check_outcome(SourceOperationRecord record,
                                          const std::optional<SkillsActionError>& error,
                                          const std::optional<ContentSourceSnapshot>& snapshot) {
  record.cancellable = false;
  if (error) {
    record.cancel_requested = is_cancellation(*error);
    record.state =
        record.cancel_requested ? SourceOperationState::cancelled : SourceOperationState::failed;
    record.message = skills_action_error_text(*error);
    record.diagnostics = {diagnostic_of(*error)};
    record.check_result.reset();
    return record;
  }
  record.cancel_requested = false;
  if (!snapshot) return record;
  record.state = SourceOperationState::completed;
  SourceCheckResult result;
  // targets holds the skill ID first and the origin item ID second, as check_skill_source_action
  // fills it. A shorter list leaves the matching fields at their defaults.
  if (!record.targets.empty()) result.content_id = record.targets[0];
  if (record.targets.size() > 1) result.origin_id = record.targets[1];
  result.outcome = outcome_of(snapshot->state);
  result.source_revision = snapshot->source_revision;
  result.checked_at = snapshot->checked_at.value_or(0);
  record.check_result = std::move(result);
  return record;
}

namespace {

// Writes the row of a run that commits nothing and reports the final state. The context is told
// the end even when the row cannot be written, so the runtime never keeps a finished check as
// running.
ActionResult<SourceCheckRunResult> finish_source_check_uncommitted(
    const SkillActionService& service, const SourceOperationRecord& operation,
    SourceOperationContext& context, SkillsActionError error) {
  // The row gets a copy of the error, because the original may still be returned at the end.
  const SourceOperationRecord record = apply_check_outcome(operation, error, std::nullopt);
  std::optional<SkillsActionError> recorded_failure;
  if (const persistence::SourceOperationLog* log = service.operation_log()) {
    if (auto saved = log->save_source_operation(record); !saved) {
      recorded_failure = SkillsActionError::state_failed(std::move(saved).error());
    }
  } else {
    recorded_failure = SkillsActionError::state_failed(std::string(k_operation_log_unavailable));
  }
  (void)context.finish(record.state, record.diagnostics);
  // A row that could not be written outranks the reason the check ended, so the caller learns of
  // the storage failure; the first reason still reaches the context through the diagnostics.
  return std::unexpected(recorded_failure ? std::move(*recorded_failure) : std::move(error));
}

// All values come from the job and none is read again, so the commit port receives the state on
// which the check was based.
lifecycle::SourceCheckFacts facts_of(const SourceCheckJob& job) {
  lifecycle::SourceCheckFacts facts;
  facts.operation_id = job.operation.id;
  facts.provider_id = job.operation.provider_id;
  facts.source_id = job.origin.source.id;
  facts.center_id = job.operation.targets.empty() ? job.center.id : job.operation.targets[0];
  facts.origin_item_id = job.origin.item.id;
  facts.artifact_hash = job.center.artifact_hash;
  facts.center = job.center;
  facts.origin = job.origin;
  facts.stored_check = job.stored_check;
  return facts;
}

// A failed or changed stored artifact turns what the member check found into a failure or a
// conflict; it never turns a removed member or a failed check into anything else.
void apply_stored_content(const SkillActionService& service, const CenterSnapshot& center,
                          std::optional<ContentSourceSnapshot>& snapshot,
                          std::optional<SkillsActionError>& error) {
  auto stored = service.catalog().stored_artifact_content_hash(center.artifact_hash);
  // Two cases meet here: the read failed, or it worked and found no content. Both replace error,
  // while an existing snapshot is kept and marked as failed, so the failure itself can be
  // committed.
  if (!stored || !*stored) {
    error = !stored ? SkillsActionError::state_failed(std::move(stored).error())
                    : SkillsActionError::unavailable(std::string(k_center_content_missing),
                                                     std::string(k_center_content_missing_message));
    if (snapshot) {
      snapshot->state = SourceCheckState::failed;
      snapshot->reason_code = error->code();
      snapshot->confirmation.reset();
    }
    return;
  }
  // Equal hashes mean that the stored files still match the hash they are saved under, so the
  // result of the member check stands.
  if (**stored == center.artifact_hash || !snapshot) return;
  // A conflict needs a known source side. A removed member has neither a revision nor an observed
  // hash and therefore passes through unchanged.
  if (!snapshot->source_revision || !snapshot->observed_content_hash) return;
  // Even an unchanged result is replaced: with artifact hash A, source content A and stored files
  // B, the check ends as update_available with the conflict code. preview_source_conflict looks
  // for that code and makes its own confirmations, so the plain one is withdrawn.
  snapshot->state = SourceCheckState::update_available;
  snapshot->reason_code = std::string(k_source_sync_conflict);
  snapshot->confirmation.reset();
}

}  // namespace

source_providers::SavedSourceRecord saved_source_of(const CenterOrigin& origin) {
  source_providers::SavedSourceRecord source;
  source.source_id = origin.source.id;
  source.provider_key = origin.source.provider_key;
  source.name = origin.source.name;
  source.locator = origin.source.locator;
  source.revision = origin.source.revision;
  source.provider_state = origin.source.provider_state;
  source.metadata = origin.source.metadata;
  return source;
}

// The zero byte after each text keeps the borders between them. Without it "ab" followed by "c"
// would hash the same as "a" followed by "bc".
std::string source_check_digest(std::string_view center_id, std::string_view artifact_hash,
                                std::string_view source_revision, std::string_view content_hash) {
  base::Sha256 hasher;
  // The length is given because a view made from the literal alone would stop at the zero byte and
  // be empty.
  const std::string_view zero("\0", 1);
  for (std::string_view text : {center_id, artifact_hash, source_revision, content_hash}) {
    hasher.update(text);
    hasher.update(zero);
  }
  return hasher.finish_hex();
}

// A member that is gone comes back as an error with k_source_removed and not as a value;
// run_source_check tells it from other failures by that code.
ActionResult<MemberCheck> check_source_member(const SkillActionService& service,
                                              const CenterOrigin& origin,
                                              const source_providers::CancellationFlag& flag) {
  // The provider is looked up even when the source access does the check, so an unknown or
  // unavailable provider ends the check either way.
  const SharedSourceProvider provider =
      CORVANE_TRY(find_source_provider(service, origin.source.provider_id));
  source_providers::CandidateCheckRequest request;
  request.source = saved_source_of(origin);
  request.relative_path = origin.item.relative_path;
  auto checked = service.source_access() != nullptr
                     ? service.source_access()->check(origin, request, flag)
                     : provider->check(request, flag);
  if (!checked) {
    return std::unexpected(
        SkillsActionError::unavailable(checked.error().code, checked.error().message));
  }
  if (auto* present = std::get_if<MemberCheck>(&checked->value)) return std::move(*present);
  return std::unexpected(SkillsActionError::unavailable(std::string(k_source_removed),
                                                        std::string(k_source_removed_message)));
}

// This only reads and gathers. The record in the job already says running, but it is stored only
// once record_source_check_start is called with it.
ActionResult<SourceCheckJob> check_skill_source_action(const SkillActionService& service,
                                                       const std::string& skill_id) {
  SourceCheckJob job;
  job.center = CORVANE_TRY(load_skill_center(service, skill_id));
  auto origin = CORVANE_TRY(state_read(service.catalog().list_center_origin_sources(skill_id)));
  if (!origin) {
    return std::unexpected(SkillsActionError::unavailable(
        std::string(k_source_not_associated), std::string(k_source_not_associated_message)));
  }
  job.origin = std::move(*origin);
  // A version 7 UUID starts with a timestamp, taken here from the service's clock, so an injected
  // clock also governs the operation IDs.
  const std::string operation_id = base::Uuid::new_v7(service.clock()).to_string();
  job.current_snapshot = CORVANE_TRY(read_source_snapshot(service.catalog(), job.center.id));
  job.stored_check = CORVANE_TRY(state_read(service.catalog().load_source_check(skill_id)));

  SourceOperationRecord& operation = job.operation;
  operation.id = operation_id;
  operation.kind = persistence::SourceOperationKind::check_content;
  operation.state = SourceOperationState::running;
  operation.provider_id = job.origin.source.provider_id;
  operation.source_id = job.origin.source.id;
  operation.targets = {skill_id, job.origin.item.id};
  operation.cancellable = true;
  operation.cancel_requested = false;
  return job;
}

// A missing log is an error here, so check_source_inline never runs a check whose running row was
// not written.
ActionResult<void> record_source_check_start(const SkillActionService& service,
                                             const SourceOperationRecord& operation) {
  const persistence::SourceOperationLog* log = service.operation_log();
  if (log == nullptr) {
    return std::unexpected(
        SkillsActionError::state_failed(std::string(k_operation_log_unavailable)));
  }
  return state_read(log->save_source_operation(operation));
}

// The source is read before a commit is begun, so an open commit never waits for a slow source.
// From the begin of the commit on, the order is stored content, gate, commit, and then the report
// to the context.
ActionResult<SourceCheckRunResult> run_source_check(const SkillActionService& service,
                                                    SourceCheckJob job,
                                                    SourceOperationContext& context) {
  // Taken before the source is read, so the stored time marks the start of the check and not its
  // end.
  const std::int64_t checked_at = persistence::now_unix_seconds(service.clock());
  const CenterSnapshot& center = job.center;
  std::optional<SkillsActionError> error;
  ContentSourceSnapshot outcome;

  auto member = check_source_member(service, job.origin, job.cancellation);
  if (!member && may_have_met_a_change(member.error(), job.origin)) {
    // A check pressed right after Apply reads the agent's folder while the apply may still be
    // moving it aside and putting the link in its place. Once no change holds the library the
    // member is read again, once, so the check tells the folder as the change left it.
    if (const lifecycle::SourceCheckCommitPort* commits = service.commit_port()) {
      commits->wait_for_running_change();
    }
    member = check_source_member(service, job.origin, job.cancellation);
  }
  if (!member) {
    // These two findings are results and not failures: error stays empty, so the run can complete
    // as source_removed. An unsafe_content error counts as removal only when the member is the
    // library's own link.
    if (member.error().code() == k_source_removed ||
        (member.error().code() == "unsafe_content" &&
         member_is_own_entry(service, center, job.origin))) {
      outcome.state = SourceCheckState::source_removed;
      outcome.reason_code = std::string(k_source_removed);
    } else {
      outcome.state = SourceCheckState::failed;
      outcome.reason_code = member.error().code();
      error = member.error();
    }
  } else if (!member->candidate.content_hash) {
    // Without a content hash there is nothing to compare, so the check fails even though the
    // member was found.
    outcome.state = SourceCheckState::failed;
    error = SkillsActionError::unavailable(std::string(k_source_check_incomplete),
                                           std::string(k_source_check_incomplete_message));
    outcome.reason_code = std::string(k_source_check_incomplete);
  } else if (*member->candidate.content_hash == center.artifact_hash) {
    outcome.state = SourceCheckState::unchanged;
  } else {
    outcome.state = SourceCheckState::update_available;
    // The digest binds the skill, its artifact, and the revision and content just seen at the
    // source; if one of the four changes, an earlier confirmation no longer matches.
    outcome.confirmation = source_check_digest(
        center.id, center.artifact_hash, member->source.revision, *member->candidate.content_hash);
  }
  outcome.source_id = job.origin.source.id;
  // The name just read from the source wins over the saved one, which serves only when the member
  // could not be read.
  outcome.source_name = member ? member->source.name : job.origin.source.name;
  if (member) {
    outcome.source_revision = member->source.revision;
    outcome.observed_content_hash = member->candidate.content_hash;
  }
  outcome.checked_artifact_hash = center.artifact_hash;
  outcome.checked_at = checked_at;

  std::optional<ContentSourceSnapshot> snapshot;
  // An ordinary failure keeps both its error and its snapshot, so it is stored as a failed check.
  // A cancelled check leaves no snapshot, and the earlier stored result is not replaced by it.
  if (!error || !is_cancellation(*error)) snapshot = std::move(outcome);
  if (error && is_cancellation(*error)) {
    return finish_source_check_uncommitted(service, job.operation, context, std::move(*error));
  }

  const lifecycle::SourceCheckCommitPort* commits = service.commit_port();
  if (commits == nullptr) {
    // Nothing can be stored; the operation is still ended, as failed.
    return finish_source_check_uncommitted(
        service, job.operation, context,
        SkillsActionError::state_failed(std::string(k_commit_port_unavailable)));
  }
  // A refusal to begin is a managed-state error and ends the run with only its row written.
  auto commit = commits->begin_source_check_commit(facts_of(job));
  if (!commit) {
    return finish_source_check_uncommitted(service, job.operation, context,
                                           SkillsActionError::managed_state(commit.error()));
  }

  // Skipped after a failed member check, because apply_stored_content could replace the first
  // error with its own.
  if (!error) apply_stored_content(service, center, snapshot, error);
  // The last point at which a cancellation counts, asked after all reading is done. An error from
  // the gate fails the run, false means cancelled, and true lets the snapshot through. In the
  // first two cases the snapshot is dropped, so the commit gets just the final row.
  auto gate = context.commit_gate();
  if (!gate) {
    snapshot.reset();
    error = SkillsActionError::state_failed(std::string(k_commit_gate_failed) + gate.error());
  } else if (!*gate) {
    snapshot.reset();
    error =
        SkillsActionError::unavailable(std::string(k_cancelled), std::string(k_cancelled_message));
  }

  const SourceOperationRecord record = apply_check_outcome(job.operation, error, snapshot);
  // Snapshot and row go over in one call, so the stored check and the state of its operation are
  // handed on together.
  auto committed = (*commit)->commit(snapshot, record);
  // The commit object is destroyed first, so neither the port nor the context is told of the end
  // while the commit is still open.
  commit->reset();
  if (!committed) {
    // The commit wrote nothing. The operation still ends, as failed with the refusal, unless
    // it is no longer this run's running row.
    SkillsActionError refusal = SkillsActionError::managed_state(committed.error());
    // Built from job.operation again and not from record, which may already say completed.
    const SourceOperationRecord ended = apply_check_outcome(job.operation, refusal, std::nullopt);
    (void)commits->end_running_check(ended);
    (void)context.finish(ended.state, ended.diagnostics);
    return std::unexpected(std::move(refusal));
  }
  (void)context.finish(record.state, record.diagnostics);

  // A failed check is an error for the caller even when its snapshot was committed without
  // trouble.
  if (error) return std::unexpected(std::move(*error));
  // Reached with no error and no snapshot, a combination that is reported and not dereferenced.
  if (!snapshot) {
    return std::unexpected(SkillsActionError::state_failed(std::string(k_check_result_missing)));
  }
  SourceCheckRunResult result;
  result.snapshot = std::move(*snapshot);
  result.operation_id = job.operation.id;
  result.skill_id = job.operation.targets.empty() ? center.id : job.operation.targets[0];
  return result;
}

ActionResult<SourceCheckRunResult> check_source_inline(const SkillActionService& service,
                                                       const std::string& skill_id) {
  SourceCheckJob job = CORVANE_TRY(check_skill_source_action(service, skill_id));
  // The running row has to be stored before the run, since the run ends by writing the final state
  // under the same operation ID.
  CORVANE_TRY(record_source_check_start(service, job.operation));
  InlineSourceOperationContext context;
  return run_source_check(service, std::move(job), context);
}

}  // namespace corvane::catalog

// The agent text jobs' operations: translating candidates' descriptions and describing a source
// in one sentence, with their status, cancellation, agents and drafts. A start or a translation
// draft change holds a lease, so that an exit waits for it; the status reads, the cancels and
// the source description drafts take none. Candidates of the built-in source are the
// application's own and are refused before any lease.
#include "corvane/base/try.hpp"
#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "facade/passed_on.hpp"

namespace corvane::bootstrap {
namespace {

// Serves both kinds of job, as translations and source descriptions share `DescriptionJobError`.
// Both therefore fail under `Translation`, and a caller cannot tell them apart by the alternative.
template <typename T>
std::expected<T, ServiceError> from_jobs(std::expected<T, discovery::DescriptionJobError> result) {
  return passed_on<ServiceError::Translation>(std::move(result));
}

// The discovery service's refusal of built-in candidates, before anything else.
std::expected<void, ServiceError> refuse_builtin_candidates(
    const discovery::DiscoveryService& discovery, const std::vector<std::string>& item_ids) {
  // Goes out as a `Source` failure, not a `Translation` one, because the discovery service and not
  // the job service makes the refusal.
  return passed_on<ServiceError::Source>(discovery.refuse_builtin_candidates(item_ids));
}

}  // namespace

// The caller chooses `operation_id` and uses the same id later to read the status or to cancel.
// Each step returns on failure, so the job service is called only once the candidates, the lease
// and the agent's arguments are in hand.
std::expected<persistence::DescriptionTranslationOperation, ServiceError>
DesktopRuntime::start_description_translation(const std::string& operation_id,
                                              const std::vector<std::string>& item_ids,
                                              const std::string& target_language,
                                              const std::string& agent_id) const {
  CORVANE_TRY(refuse_builtin_candidates(*members_.discovery, item_ids));
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  // Loaded for each start and handed over with the job, so a start uses the arguments saved at
  // that moment. If they cannot be loaded, no operation is started.
  const auto arguments = CORVANE_TRY(saved_agent_arguments(agent_id));
  return from_jobs(members_.translations->start_description_translation(
      operation_id, item_ids, target_language, agent_id, arguments));
}

std::expected<std::optional<persistence::DescriptionTranslationOperation>, ServiceError>
DesktopRuntime::description_translation_operation(const std::string& operation_id) const {
  // An empty optional is a success without a record, while a failed read comes back as the error.
  // Callers must test both levels.
  return from_jobs(members_.translations->jobs().operation_status(operation_id));
}

std::expected<bool, ServiceError> DesktopRuntime::cancel_description_translation(
    const std::string& operation_id) const {
  // The flag is the job service's own answer about the cancel; `false` is a success and must not
  // be read as an error. No lease is asked for, so a cancel is not turned away for want of one.
  return from_jobs(members_.translations->jobs().cancel_operation(operation_id));
}

std::vector<base::AgentInvocationDescriptor> DesktopRuntime::description_translation_agents()
    const {
  // Passed on without an error channel; the list comes from the same job service that
  // `start_description_translation` leads to.
  return members_.translations->jobs().list_agents();
}

std::expected<persistence::TranslationDraftState, ServiceError>
DesktopRuntime::save_description_translation_draft(const std::string& item_id,
                                                   const std::string& text,
                                                   std::uint64_t expected_revision) const {
  // The check takes a list, so the single id is wrapped as a list of one and follows the same rule
  // as a start.
  CORVANE_TRY(refuse_builtin_candidates(*members_.discovery, {item_id}));
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  // The expected revision goes on unchanged and nothing here compares it, so a mismatch is for the
  // service to report.
  return from_jobs(
      members_.translations->save_description_translation_draft(item_id, text, expected_revision));
}

std::expected<persistence::TranslationDraftState, ServiceError>
DesktopRuntime::confirm_description_translation(const std::string& item_id,
                                                std::uint64_t expected_revision) const {
  // Confirming is guarded like saving. Both need the check, since each can be called without the
  // other having run first.
  CORVANE_TRY(refuse_builtin_candidates(*members_.discovery, {item_id}));
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  return from_jobs(
      members_.translations->confirm_description_translation(item_id, expected_revision));
}

std::expected<persistence::TranslationDraftState, ServiceError>
DesktopRuntime::discard_description_translation_draft(const std::string& item_id,
                                                      std::uint64_t expected_revision) const {
  // Dropping a draft is allowed on any candidate, built-in ones included.
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  // Discarding carries the expected revision too, so the service is told which state of the draft
  // the caller means to drop.
  return from_jobs(
      members_.translations->discard_description_translation_draft(item_id, expected_revision));
}

// Works on a source, not on candidates, so there are no item ids to check and the lease comes
// first. From there it follows the same path as a translation start: arguments first, then the
// job.
std::expected<persistence::DescriptionTranslationOperation, ServiceError>
DesktopRuntime::start_source_description(const std::string& operation_id,
                                         const std::string& source_id,
                                         const std::string& target_language,
                                         const std::string& agent_id) const {
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  const auto arguments = CORVANE_TRY(saved_agent_arguments(agent_id));
  return from_jobs(members_.source_descriptions->start_source_description(
      operation_id, source_id, target_language, agent_id, arguments));
}

std::expected<std::optional<persistence::DescriptionTranslationOperation>, ServiceError>
DesktopRuntime::source_description_operation(const std::string& operation_id) const {
  // Shares its record type with translations but asks the source description jobs. An id given to
  // `start_source_description` belongs here and not in `description_translation_operation`.
  return from_jobs(members_.source_descriptions->jobs().operation_status(operation_id));
}

std::expected<bool, ServiceError> DesktopRuntime::cancel_source_description(
    const std::string& operation_id) const {
  // Must go to the same job service that started the operation, so it pairs with
  // `start_source_description`.
  return from_jobs(members_.source_descriptions->jobs().cancel_operation(operation_id));
}

// Differs from the translation draft in two ways: the language comes with the text, and the
// revision may be absent. An absent revision is passed on as absent, not turned into 0, so the
// service can tell the two apart.
std::expected<persistence::TranslationDraftState, ServiceError>
DesktopRuntime::save_source_description_draft(
    const std::string& source_id, const std::string& text, const std::string& target_language,
    std::optional<std::uint64_t> expected_revision) const {
  return from_jobs(members_.source_descriptions->save_source_description_draft(
      source_id, text, target_language, expected_revision));
}

std::expected<persistence::TranslationDraftState, ServiceError>
DesktopRuntime::confirm_source_description(const std::string& source_id,
                                           std::uint64_t expected_revision) const {
  // Here the revision is required, unlike in the save: a caller has to have seen a draft state
  // before confirming it.
  return from_jobs(
      members_.source_descriptions->confirm_source_description(source_id, expected_revision));
}

std::expected<persistence::TranslationDraftState, ServiceError>
DesktopRuntime::discard_source_description_draft(const std::string& source_id,
                                                 std::uint64_t expected_revision) const {
  // Answers with the draft state after the discard, as save and confirm do, so the caller can take
  // its next expected revision from any of the three.
  return from_jobs(
      members_.source_descriptions->discard_source_description_draft(source_id, expected_revision));
}

}  // namespace corvane::bootstrap

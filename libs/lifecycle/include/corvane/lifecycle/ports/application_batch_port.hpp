// ApplicationBatchPort: the interface through which the Skill action service applies library
// Skills to agents and removes them again. It reads what a plan is made from (the application
// row and the observation of each agent entry), answers a repeated request by its id, and hands
// a planned batch to the lifecycle's batch apply, which the store is given at assembly.
//
// A request's journal entry has the request id as its mutation id, so a request sent twice is
// applied once. Failures are texts. Thread-safety: any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "corvane/base/clock.hpp"
#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/batches/application_requests.hpp"
#include "corvane/lifecycle/entries/application_rows.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/records/batch_mutation.hpp"
#include "corvane/persistence/records/stored_enums.hpp"

namespace corvane::lifecycle {

class ApplicationBatchPort {
 public:
  virtual ~ApplicationBatchPort() = default;

  virtual base::MessageResult<std::optional<ApplicationMutationState>> load_application_mutation(
      const std::string& mutation_id) const = 0;
  // The name of the center's managed entry in the agent's folder; "application_state_stale"
  // when the store holds two.
  virtual base::MessageResult<std::optional<std::string>> managed_entry_name(
      const std::string& center_id, const std::string& agent_id) const = 0;
  // The replay answer of check_application_request_replay; a run of the same request that is
  // still under way is waited for (through mutation.lock) and its outcome answered.
  virtual base::MessageResult<std::optional<std::string>> check_request_replay(
      const std::string& request_id, const std::string& fingerprint) const = 0;
  virtual base::MessageResult<std::string> apply_batch(const ApplicationBatch& batch) const = 0;
  virtual base::MessageResult<std::string> apply_batch_with_checkpoint(
      const ApplicationBatch& batch, const BatchCheckpoint& checkpoint) const = 0;
  virtual base::MessageResult<std::optional<AgentApplication>> load_agent_application(
      const std::string& center_id, const std::string& agent_id) const = 0;
  virtual base::MessageResult<EntryObservation> inspect_agent_entry(
      const std::string& center_id, const persistence::AgentEntryPlan& plan) const = 0;
  // One target under a new request id ("single:" and a version 7 UUID as its fingerprint),
  // planned from the row and the observation read now.
  virtual base::MessageResult<std::string> apply_single_application(
      const persistence::CenterSnapshot& center, const persistence::AgentEntryPlan& plan,
      const persistence::ApplicationPlan& application_plan) const = 0;
  // Runs `reads` with the store's reads on the calling thread in one read transaction, for a
  // check that asks the store several things in a row; each read still reports its own failure.
  // Only for code that reads.
  virtual void read_together(const std::function<void()>& reads) const { reads(); }
};

// What `reads` answers, read as one by `port`.
template <typename Reads>
std::invoke_result_t<Reads&> read_together(const ApplicationBatchPort& port, Reads&& reads) {
  std::optional<std::invoke_result_t<Reads&>> answer;
  port.read_together([&] { answer.emplace(reads()); });
  return std::move(*answer);
}

class StateStoreApplicationBatchPort final : public ApplicationBatchPort {
 public:
  StateStoreApplicationBatchPort(persistence::StateStore store, BatchApply apply,
                                 const base::Clock* clock = &base::SystemClock::instance())
      : store_(std::move(store)), apply_(std::move(apply)), clock_(clock) {}

  base::MessageResult<std::optional<ApplicationMutationState>> load_application_mutation(
      const std::string& mutation_id) const override;
  base::MessageResult<std::optional<std::string>> managed_entry_name(
      const std::string& center_id, const std::string& agent_id) const override;
  base::MessageResult<std::optional<std::string>> check_request_replay(
      const std::string& request_id, const std::string& fingerprint) const override;
  base::MessageResult<std::string> apply_batch(const ApplicationBatch& batch) const override;
  base::MessageResult<std::string> apply_batch_with_checkpoint(
      const ApplicationBatch& batch, const BatchCheckpoint& checkpoint) const override;
  base::MessageResult<std::optional<AgentApplication>> load_agent_application(
      const std::string& center_id, const std::string& agent_id) const override;
  base::MessageResult<EntryObservation> inspect_agent_entry(
      const std::string& center_id, const persistence::AgentEntryPlan& plan) const override;
  base::MessageResult<std::string> apply_single_application(
      const persistence::CenterSnapshot& center, const persistence::AgentEntryPlan& plan,
      const persistence::ApplicationPlan& application_plan) const override;
  void read_together(const std::function<void()>& reads) const override;

 private:
  persistence::StateStore store_;
  BatchApply apply_;
  const base::Clock* clock_;
};

}  // namespace corvane::lifecycle

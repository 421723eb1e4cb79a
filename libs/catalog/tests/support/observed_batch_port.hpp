// The store's application batch port with a test's hooks around the batch apply: one runs just
// before the real port takes over (while the request waits for mutation.lock), one right after
// it answered.
#pragma once

#include <functional>
#include <memory>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/ports/application_batch_port.hpp"

namespace corvane::catalog::testing {

// Wraps another batch port and forwards each call to it, so code under test runs against the
// wrapped port's real behaviour. Both batch entry points meet in apply_batch_with_checkpoint, the
// one place where the hooks run; lookups, entry inspection and single applications pass straight
// through. The hooks are plain public members read without a lock, so assign them before another
// thread can apply a batch.
class ObservedBatchPort final : public lifecycle::ApplicationBatchPort {
 public:
  // The port must not be null: every forwarded call dereferences it unchecked.
  explicit ObservedBatchPort(std::shared_ptr<const lifecycle::ApplicationBatchPort> real)
      : real_(std::move(real)) {}

  // Either hook may stay empty, in which case it is skipped. They run synchronously on the thread
  // that applies the batch, so a hook that blocks holds up that call.
  std::function<void()> before_apply;
  std::function<void()> after_apply;

  base::MessageResult<std::optional<lifecycle::ApplicationMutationState>> load_application_mutation(
      const std::string& id) const override {
    return real_->load_application_mutation(id);
  }
  base::MessageResult<std::optional<std::string>> managed_entry_name(
      const std::string& center_id, const std::string& agent_id) const override {
    return real_->managed_entry_name(center_id, agent_id);
  }
  base::MessageResult<std::optional<std::string>> check_request_replay(
      const std::string& request_id, const std::string& fingerprint) const override {
    return real_->check_request_replay(request_id, fingerprint);
  }
  base::MessageResult<std::string> apply_batch(
      const lifecycle::ApplicationBatch& batch) const override {
    // Goes through this class's own checkpoint overload rather than the wrapped port's
    // apply_batch; otherwise a batch applied without a checkpoint would bypass both hooks.
    return apply_batch_with_checkpoint(batch, lifecycle::no_op_checkpoint());
  }
  base::MessageResult<std::string> apply_batch_with_checkpoint(
      const lifecycle::ApplicationBatch& batch,
      const lifecycle::BatchCheckpoint& checkpoint) const override {
    if (before_apply) before_apply();
    // The answer is kept while after_apply runs, so that hook sees the finished effects but cannot
    // replace the result. It runs for a returned failure too, but not if the call throws.
    auto answer = real_->apply_batch_with_checkpoint(batch, checkpoint);
    if (after_apply) after_apply();
    return answer;
  }
  base::MessageResult<std::optional<lifecycle::AgentApplication>> load_agent_application(
      const std::string& center_id, const std::string& agent_id) const override {
    return real_->load_agent_application(center_id, agent_id);
  }
  base::MessageResult<lifecycle::EntryObservation> inspect_agent_entry(
      const std::string& center_id, const persistence::AgentEntryPlan& plan) const override {
    return real_->inspect_agent_entry(center_id, plan);
  }
  base::MessageResult<std::string> apply_single_application(
      const persistence::CenterSnapshot& center, const persistence::AgentEntryPlan& plan,
      const persistence::ApplicationPlan& application_plan) const override {
    // Runs neither hook, so a test waiting on them sees nothing from a single application made
    // here.
    return real_->apply_single_application(center, plan, application_plan);
  }

 private:
  std::shared_ptr<const lifecycle::ApplicationBatchPort> real_;
};

}  // namespace corvane::catalog::testing

// A subagent configuration change as one journaled "configure_subagents" mutation: the native
// file edits are planned and journaled, the files written and checked, the subagent rows
// committed together with the journal state, and the staging names and backups cleaned up.
// A request id makes the change idempotent; recovery rolls a "prepared" row's files back and
// finishes a "committed" one.
//
// Errors are code texts. Runs on the caller's blocking worker; takes mutation.lock itself.
#pragma once

#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/native_config/native_config_planning.hpp"
#include "corvane/lifecycle/subagents/subagent_port.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/mutation_scope.hpp"

namespace corvane::lifecycle::native_config {

base::MessageResult<SubagentConfigurationOutcome> store_configure_subagents(
    const persistence::StateStore& store, const SubagentConfigurationRequest& request,
    const SubagentConfigurationHook& hook, const persistence::EntryScopeBuilder& pending_scope);

base::MessageResult<void> recover_subagent_configuration(const persistence::StateStore& store);

persistence::MutationScope subagent_configuration_scope(
    const SubagentConfigurationRequest& request);
base::MessageResult<persistence::MutationScope> pending_subagent_configuration_scope(
    std::string_view payload);
base::MessageResult<bool> subagent_cleanup_pending(std::string_view payload);
base::MessageResult<void> persist_subagent_journal(
    const persistence::StateStore& store, std::string_view request_id,
    const persistence::SubagentConfigJournal& journal);

// The store side of the subagent port's configure request.
class StoreSubagentConfigurationRunner final : public SubagentConfigurationRunner {
 public:
  StoreSubagentConfigurationRunner(const persistence::StateStore& store,
                                   persistence::EntryScopeBuilder pending_scope)
      : store_(&store), pending_scope_(std::move(pending_scope)) {}
  base::MessageResult<SubagentConfigurationOutcome> store_configure_subagents(
      const SubagentConfigurationRequest& request, const SubagentConfigurationHook& hook) override;

 private:
  const persistence::StateStore* store_;
  persistence::EntryScopeBuilder pending_scope_;
};

}  // namespace corvane::lifecycle::native_config

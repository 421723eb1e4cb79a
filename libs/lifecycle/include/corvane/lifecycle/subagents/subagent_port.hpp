// SubagentPort: how the subagent service reaches the state store. Loading the stored
// subagents, reading an agent's native configuration file, answering replays of a configure
// request, running a configure request, and checking what a native file holds.
//
// The port keeps nothing between calls; the state is in the subagent tables, the journal and
// the agents' files. Failures are code texts, except that load_subagents reports a poisoned
// connection lock by its message.
//
// Thread-safety: called from the blocking pool; load_subagents holds the connection lock for
// its read, configure_subagents takes mutation.lock inside the runner; the file reads and
// content checks take no lock of the store.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/content_contracts/subagent_contracts.hpp"
#include "corvane/lifecycle/subagents/subagent_requests.hpp"
#include "corvane/lifecycle/subagents/subagent_store.hpp"
#include "corvane/persistence/db/state_store.hpp"

namespace corvane::lifecycle {

// A configure request as the subagent service hands it over: request id, fingerprint, the
// SubagentMutation and the planned native changes. Defined with the store side of the
// configuration, which is the only code that looks inside it.
struct SubagentConfigurationRequest;

// The result of a configure request.
struct SubagentConfigurationOutcome {
  std::string request_id;
  // Committed, but its native files are not finished yet; recovery finishes them.
  bool cleanup_pending = false;

  friend bool operator==(const SubagentConfigurationOutcome&,
                         const SubagentConfigurationOutcome&) = default;
};

// The subagent service's own re-check of the state, which the store runs twice while it holds
// mutation.lock; its failure is passed through unchanged.
using SubagentConfigurationHook = std::function<base::MessageResult<void>()>;

// The store side of a configure request: replay check, mutation.lock, journal entry, native
// file writes, subagent rows.
class SubagentConfigurationRunner {
 public:
  virtual ~SubagentConfigurationRunner() = default;
  virtual base::MessageResult<SubagentConfigurationOutcome> store_configure_subagents(
      const SubagentConfigurationRequest& request, const SubagentConfigurationHook& hook) = 0;
};

class SubagentPort {
 public:
  virtual ~SubagentPort() = default;

  virtual base::MessageResult<persistence::SubagentsState> load_subagents() = 0;
  // The file's text below the agent's home, none when it does not exist.
  virtual base::MessageResult<std::optional<std::string>> read_native_config(
      const std::filesystem::path& agent_home, const std::filesystem::path& path) = 0;
  virtual base::MessageResult<std::optional<SubagentRequestOutcome>> completed_subagent_request(
      std::string_view request_id) = 0;
  virtual base::MessageResult<std::optional<std::string>> find_subagent_request(
      std::string_view request_id, std::string_view fingerprint) = 0;
  virtual base::MessageResult<SubagentConfigurationOutcome> configure_subagents(
      const SubagentConfigurationRequest& request, const SubagentConfigurationHook& hook) = 0;
  virtual base::MessageResult<bool> native_config_content_matches(
      const std::optional<std::string>& text,
      const content_contracts::NativeConfigContent& content) = 0;
  virtual base::MessageResult<bool> native_config_content_present(
      const std::optional<std::string>& text,
      const content_contracts::NativeConfigContent& content) = 0;
};

// The port of a StateStore. Without a runner, configure_subagents fails with "state_failed".
class StoreSubagentPort final : public SubagentPort {
 public:
  explicit StoreSubagentPort(const persistence::StateStore& store,
                             SubagentConfigurationRunner* runner = nullptr)
      : store_(&store), runner_(runner) {}

  base::MessageResult<persistence::SubagentsState> load_subagents() override;
  base::MessageResult<std::optional<std::string>> read_native_config(
      const std::filesystem::path& agent_home, const std::filesystem::path& path) override;
  base::MessageResult<std::optional<SubagentRequestOutcome>> completed_subagent_request(
      std::string_view request_id) override;
  base::MessageResult<std::optional<std::string>> find_subagent_request(
      std::string_view request_id, std::string_view fingerprint) override;
  base::MessageResult<SubagentConfigurationOutcome> configure_subagents(
      const SubagentConfigurationRequest& request, const SubagentConfigurationHook& hook) override;
  base::MessageResult<bool> native_config_content_matches(
      const std::optional<std::string>& text,
      const content_contracts::NativeConfigContent& content) override;
  base::MessageResult<bool> native_config_content_present(
      const std::optional<std::string>& text,
      const content_contracts::NativeConfigContent& content) override;

 private:
  const persistence::StateStore* store_;
  SubagentConfigurationRunner* runner_;
};

}  // namespace corvane::lifecycle

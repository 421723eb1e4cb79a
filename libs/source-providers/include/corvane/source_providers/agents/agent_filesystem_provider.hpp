// The agent-filesystem provider ("Agent"): the skill folders the agents keep on this device and
// the folder all agents share (agent_skill_roots.hpp). Nobody adds such a source: a refresh of
// the whole provider answers a record for every listed folder that exists, so new agent folders
// show up by themselves. A saved source of an agent whose extension is not loaded is frozen: it
// keeps its stored state, and reading, checking, releasing or refreshing it alone fails with
// "agent_unavailable".
//
// Every refresh and check asks the loaded agent extensions for their folders again, one after
// another on the calling thread.
//
// Immutable after construction; safe to call from several threads at once.
#pragma once

#include <filesystem>
#include <vector>

#include "corvane/extension_runtime/adapter/extension_agent.hpp"
#include "corvane/source_providers/source_provider.hpp"

namespace corvane::source_providers {

class AgentFilesystemProvider final : public SourceProvider {
 public:
  // `home` is canonicalised here; when that fails it is held as given.
  AgentFilesystemProvider(std::filesystem::path home,
                          std::vector<extension_runtime::adapter::ExtensionAgent> agents);

  const std::filesystem::path& home() const { return home_; }
  const std::vector<extension_runtime::adapter::ExtensionAgent>& agents() const { return agents_; }

  SourceProviderDescriptor descriptor() const override;
  ProviderResult<RestoredSourceConfiguration> restore_configuration(
      const SourceObject& object, const std::optional<std::string>& mapping) const override;
  ProviderResult<SourceObject> export_configuration(const SavedSourceRecord& source) const override;
  ProviderResult<ProviderSourceRecord> add_with_progress(
      const SourceInput& input, SourceOperationContext& context) const override;
  ProviderResult<AddManyOutcome> add_many(const std::vector<SourceInput>& inputs,
                                          SourceOperationContext& context) const override;
  ProviderResult<RefreshOutcome> refresh_with_progress(
      const std::optional<std::string>& target, const std::vector<SavedSourceRecord>& sources,
      SourceOperationContext& context) const override;
  ProviderResult<ContentBundle> read(const CandidateReference& reference,
                                     const CancellationFlag& cancellation) const override;
  ProviderResult<CandidateCheckOutcome> check(const CandidateCheckRequest& request,
                                              const CancellationFlag& cancellation) const override;
  ProviderResult<void> release_source(const SavedSourceRecord& source) const override;

 private:
  // "agent_unavailable" when the source's metadata names an agent that is not loaded.
  ProviderResult<void> check_not_frozen(const SavedSourceRecord& source) const;

  std::filesystem::path home_;
  std::vector<extension_runtime::adapter::ExtensionAgent> agents_;
};

}  // namespace corvane::source_providers

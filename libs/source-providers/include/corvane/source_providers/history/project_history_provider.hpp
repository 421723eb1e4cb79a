// The project-history provider ("Historical projects"): project folders that the agents'
// history indexes name, proposed by discovery. A source whose history index belongs to an
// inactive agent extension is frozen: it keeps its saved state, is neither refreshed nor
// proposed again, and reading, checking or releasing it fails with "agent_unavailable".
//
// Discovery asks the history indexes (history_indexes.hpp), raises the folders to their Git
// roots (project_root_normalization.hpp) and observes them with the parallel project scan;
// refresh observes the saved folders again with the locators they were discovered with
// (history_refresh.hpp).
//
// Immutable after construction; safe to call from several threads at once.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "corvane/source_providers/builtin_providers.hpp"
#include "corvane/source_providers/source_provider.hpp"

namespace corvane::source_providers {

class ProjectHistoryProvider final : public SourceProvider {
 public:
  // `home` is canonicalised here; when that fails it is held as given. Repeated texts of the
  // two lists collapse.
  ProjectHistoryProvider(std::filesystem::path home, SharedAgentHistoryProviders history_providers,
                         const std::vector<std::string>& inactive_locators,
                         const std::vector<std::string>& frozen_project_keys);

  const std::filesystem::path& home() const { return home_; }
  const SharedAgentHistoryProviders& history_providers() const { return history_providers_; }
  const std::set<std::string>& inactive_locators() const { return inactive_locators_; }
  const std::set<std::string>& frozen_project_keys() const { return frozen_project_keys_; }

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
  ProviderResult<DiscoveryOutcome> discover_with_progress(
      const DiscoveryScope& scope, SourceOperationContext& context) const override;
  ProviderResult<ContentBundle> read(const CandidateReference& reference,
                                     const CancellationFlag& cancellation) const override;
  ProviderResult<CandidateCheckOutcome> check(const CandidateCheckRequest& request,
                                              const CancellationFlag& cancellation) const override;
  ProviderResult<void> release_source(const SavedSourceRecord& source) const override;

 private:
  std::filesystem::path home_;
  SharedAgentHistoryProviders history_providers_;
  std::set<std::string> inactive_locators_;
  std::set<std::string> frozen_project_keys_;
};

}  // namespace corvane::source_providers

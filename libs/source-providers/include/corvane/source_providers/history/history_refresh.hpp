// What a project-history source carries and when it is frozen: the scan items that discovered
// project roots become (their metadata lists the history indexes that named them), and the
// test that freezes a saved source while one of those indexes belongs to an inactive agent
// extension. The refresh itself is ProjectHistoryProvider::refresh_with_progress.
//
// Pure functions; any thread.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/content_contracts/source_provider_error.hpp"
#include "corvane/source_providers/history/history_project.hpp"
#include "corvane/source_providers/scan/project_scan.hpp"
#include "corvane/source_providers/source_provider.hpp"

namespace corvane::source_providers {

inline constexpr std::string_view k_history_source_frozen =
    "Agent extension is inactive; history source is frozen";
inline constexpr std::string_view k_unsupported_path_code = "unsupported_path";
inline constexpr std::string_view k_project_not_found = "project not found";
inline constexpr std::string_view k_default_project_name = "project";
inline constexpr std::string_view k_icon_key = "icon";

// One item per project, in order. A root that is not UTF-8 is skipped with an
// "unsupported_path" problem; a root whose key is frozen is skipped silently.
std::vector<ProjectScanItem> history_scan_items(
    const std::vector<HistoryProject>& projects, const std::set<std::string>& frozen_project_keys,
    std::vector<content_contracts::SourceProviderError>& problems);

// True when one of the ids of the saved metadata's "locators" is inactive.
bool history_source_frozen(const SavedSourceRecord& source,
                           const std::set<std::string>& inactive_locators);

// "agent_unavailable" / "Agent extension is inactive; history source is frozen".
SourceProviderError history_source_frozen_error();

}  // namespace corvane::source_providers

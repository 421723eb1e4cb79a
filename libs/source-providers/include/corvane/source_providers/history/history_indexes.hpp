// Asking the agents' history indexes for the projects they were used in, two agents at a time,
// and merging the folders they name into one list of checked project roots, each with the
// indexes that named it. Indexes that cannot be read are listed with their status and become
// problems of the discovery; nothing here looks inside a project.
//
// collect_history_projects starts at most two threads at a time and has ended them before it
// returns; the providers must be callable from several threads at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "corvane/content_contracts/cancellation.hpp"
#include "corvane/content_contracts/source_provider_error.hpp"
#include "corvane/extension_runtime/contracts/agent_history.hpp"
#include "corvane/source_providers/builtin_providers.hpp"
#include "corvane/source_providers/history/history_project.hpp"

namespace corvane::source_providers {

inline constexpr std::string_view k_history_index_unavailable_code = "history_index_unavailable";
inline constexpr std::string_view k_history_index_unavailable = " history index is unavailable";

struct HistoryProjects {
  std::vector<extension_runtime::HistoryIndexResult> indexes;  // one per provider, in order
  std::vector<HistoryProject> projects;  // ordered by root, component by component
};

// None when the operation was cancelled (no partial result). A provider whose call ends
// abnormally is listed as "unreadable".
std::optional<HistoryProjects> collect_history_projects(
    const std::filesystem::path& home, const AgentHistoryProviders& providers,
    const content_contracts::CancellationFlag& cancellation);

// One "history_index_unavailable" problem (field = the index's id, retryable) per index that is
// "unreadable" or "incompatible", in order.
std::vector<content_contracts::SourceProviderError> history_index_problems(
    const std::vector<extension_runtime::HistoryIndexResult>& indexes);

}  // namespace corvane::source_providers

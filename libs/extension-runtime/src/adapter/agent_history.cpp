/*
 * Asks the component for the history under `home` and turns its answer into a sorted index without
 * repeats. The result starts as `missing`, and a step that fails sets another status and returns
 * early. Projects are filled in only once the answer is read and cancellation has been checked
 * again.
 */
#include <algorithm>

#include "corvane/base/utf8.hpp"
#include "corvane/extension_runtime/adapter/extension_agent.hpp"
#include "corvane/json/write.hpp"

namespace corvane::extension_runtime::adapter {

namespace fs = std::filesystem;

HistoryCapability ExtensionAgent::history_capability() const {
  return HistoryCapability{identity_->agent_id, identity_->display_name};
}

HistoryIndexResult ExtensionAgent::locate_history(const fs::path& home,
                                                  const std::atomic<bool>& cancelled) const {
  HistoryIndexResult result;
  result.capability = history_capability();
  result.status = HistoryIndexStatus::missing;
  if (cancelled.load()) return result;
  // The path travels as a JSON string, which has to be valid Unicode.
  if (!base::is_valid_utf8(home.native())) {
    result.status = HistoryIndexStatus::unreadable;
    return result;
  }
  json::Object input;
  input.push_back("home", json::Value(home.native()));
  auto answer = call("locate-history", json::to_compact_string(json::Value(std::move(input))));
  if (!answer) {
    result.status = HistoryIndexStatus::unreadable;
    return result;
  }
  auto index = deserialize_history_index_result(*answer);
  if (!index) {
    result.status = HistoryIndexStatus::incompatible;
    return result;
  }
  // A cancel that arrives during the call drops the answer: the status stays `missing` and no
  // projects are returned.
  if (cancelled.load()) return result;
  result.status = index->status;
  result.projects = collect_history_entries(std::move(index->projects), home);
  // `unique` drops only equal neighbours, so the sort must come first.
  std::sort(result.projects.begin(), result.projects.end());
  result.projects.erase(std::unique(result.projects.begin(), result.projects.end()),
                        result.projects.end());
  return result;
}

}  // namespace corvane::extension_runtime::adapter

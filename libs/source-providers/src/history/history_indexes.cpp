/*
 * Asks the agent history indexes which folders they know and turns the answers into one sorted
 * list of project roots. The indexes are queried in pairs on worker threads, while the calling
 * thread passes cancellation on to them. Each reported path is then checked and made canonical, so
 * that entries for the same folder merge into one project that carries the locators of the indexes
 * naming it. The index results are returned beside the projects, because a second function derives
 * the list of problems from their status.
 */
#include "corvane/source_providers/history/history_indexes.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/path_compare.hpp"
#include "corvane/source_providers/history/project_root_normalization.hpp"
#include "corvane/source_providers/scan/local_path.hpp"
#include "corvane/source_providers/scan/skill_folder_scan.hpp"

namespace corvane::source_providers {
namespace {

namespace fs = std::filesystem;
using extension_runtime::HistoryCapability;
using extension_runtime::HistoryIndexResult;
using extension_runtime::HistoryIndexStatus;
using HistoryProviderPointer =
    std::shared_ptr<const extension_runtime::adapter::AgentHistoryProvider>;

// How often the waiting thread passes a cancellation on to the running calls.
constexpr std::chrono::milliseconds k_cancellation_relay_interval(25);

// Runs the locate calls of one batch, each on its own thread, and waits for all of them. The
// adapters watch a plain flag, so the operation's cancellation is handed on while they run.
std::vector<HistoryIndexResult> locate_batch(
    std::span<const HistoryProviderPointer> batch, const fs::path& home,
    const content_contracts::CancellationFlag& cancellation) {
  // One slot per call, sized before the first thread starts. Each thread writes its own slot, so
  // the mutex has only the finished count to guard. A slot that is still empty after the joins
  // means that the call threw or that its thread could not be started.
  std::vector<std::optional<HistoryIndexResult>> answers(batch.size());
  std::atomic<bool> cancelled{cancellation.is_cancelled()};
  std::mutex mutex;
  std::condition_variable finished_changed;
  std::size_t finished = 0;
  std::vector<std::thread> threads;
  threads.reserve(batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    try {
      // The index is captured by value because the loop variable moves on while the thread runs.
      // Everything else is captured by reference, so the locals above must outlive the threads,
      // which the joins below ensure.
      threads.emplace_back([&, i] {
        try {
          answers[i] = batch[i]->locate_history(home, cancelled);
        } catch (...) {
          // An index whose call ends abnormally counts as unreadable.
        }
        // Reached after a throwing call as well; without this count the waiting loop would not
        // end.
        std::lock_guard lock(mutex);
        ++finished;
        finished_changed.notify_all();
      });
    } catch (const std::system_error&) {
      // No thread for this index: it is listed as unreadable.
      std::lock_guard lock(mutex);
      // No thread will report for this slot, so it is counted here.
      ++finished;
    }
  }
  {
    std::unique_lock lock(mutex);
    while (finished < batch.size()) {
      // The timeout lets the loop look at the cancellation even when no call ends, so a request is
      // passed on after about 25 ms. The flag only asks the adapters to stop: the loop still waits
      // until the count is complete.
      finished_changed.wait_for(lock, k_cancellation_relay_interval);
      if (cancellation.is_cancelled()) cancelled.store(true);
    }
  }
  for (std::thread& thread : threads) thread.join();

  // Results follow the order of the batch, not the order in which the calls ended.
  std::vector<HistoryIndexResult> results;
  results.reserve(batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (answers[i]) {
      results.push_back(std::move(*answers[i]));
    } else {
      results.push_back(
          HistoryIndexResult{batch[i]->history_capability(), HistoryIndexStatus::unreadable, {}});
    }
  }
  return results;
}

// A root with a parent: "/" and the like are no project.
bool has_parent(const fs::path& path) {
  return platform::path_components(path.native()).size() > 1;
}

bool has_skipped_component(const fs::path& canonical) {
  // The folders no project lives in are the ones the plain skill walk never enters.
  const auto components = platform::path_components(canonical.native());
  return std::any_of(components.begin(), components.end(),
                     [](const std::string& name) { return directory_walk_prunes(name); });
}

// The canonical project root a history entry names, or none for an entry that names none.
std::optional<fs::path> project_root(const fs::path& path, const std::optional<fs::path>& home) {
  if (!path.native().starts_with('/') || !has_parent(path)) return std::nullopt;
  auto status = platform::inspect_entry(path);
  if (!status || !status->is_directory()) return std::nullopt;
  auto canonical = canonicalize_path(path);
  if (!canonical) return std::nullopt;
  // Compared in canonical form, as home is, so another spelling of the home folder is turned down
  // too.
  if (home && platform::paths_equal(*canonical, *home)) return std::nullopt;
  if (has_skipped_component(*canonical)) return std::nullopt;
  return std::move(*canonical);
}

}  // namespace

// Returns none only for a cancelled collection. An index that fails stays in the result with its
// status and contributes whatever projects it lists, so one bad index does not hide the others.
std::optional<HistoryProjects> collect_history_projects(
    const fs::path& home, const AgentHistoryProviders& providers,
    const content_contracts::CancellationFlag& cancellation) {
  std::vector<HistoryProviderPointer> asked;
  for (const HistoryProviderPointer& provider : providers) {
    // Null entries are dropped first, since locate_batch dereferences each pointer it is given.
    if (provider) asked.push_back(provider);
  }
  HistoryProjects result;
  // At most two indexes run at a time. With five of them the batches start at 0, 2 and 4 and hold
  // 2, 2 and 1.
  for (std::size_t start = 0; start < asked.size(); start += 2) {
    if (cancellation.is_cancelled()) return std::nullopt;
    const std::size_t count = std::min<std::size_t>(2, asked.size() - start);
    for (HistoryIndexResult& index :
         locate_batch(std::span(asked).subspan(start, count), home, cancellation)) {
      result.indexes.push_back(std::move(index));
    }
  }
  // A cancellation during the last batch may have cut its answers short, so they are not passed
  // off as a full list.
  if (cancellation.is_cancelled()) return std::nullopt;

  std::optional<fs::path> canonical_home;
  if (auto canonical = canonicalize_path(home)) canonical_home = std::move(*canonical);
  std::map<std::string, HistoryProject> by_root;
  std::map<std::string, std::map<std::string, HistoryCapability>> locators;
  for (const HistoryIndexResult& index : result.indexes) {
    for (const fs::path& path : index.projects) {
      auto root = project_root(path, canonical_home);
      if (!root) continue;
      const std::string key = root->native();
      // The first entry for a root creates the project; later ones only add to its locators. An
      // index that lists the same root twice still counts once, because locators are keyed by id.
      by_root.try_emplace(key, HistoryProject{*root, {}});
      locators[key].insert_or_assign(index.capability.id, index.capability);
    }
  }
  for (auto& [key, project] : by_root) {
    // The inner map hands the locators out ordered by id, whichever index answered first.
    for (auto& [id, capability] : locators[key]) project.locators.push_back(std::move(capability));
    result.projects.push_back(std::move(project));
  }
  std::stable_sort(result.projects.begin(), result.projects.end(),
                   [](const HistoryProject& a, const HistoryProject& b) {
                     return path_components_less(a.root, b.root);
                   });
  return result;
}

std::vector<content_contracts::SourceProviderError> history_index_problems(
    const std::vector<HistoryIndexResult>& indexes) {
  std::vector<content_contracts::SourceProviderError> problems;
  for (const HistoryIndexResult& index : indexes) {
    // Only these two statuses are reported; an index with another status yields no problem. The
    // field carries the index id, so the error can be tied to its index.
    if (index.status != HistoryIndexStatus::unreadable &&
        index.status != HistoryIndexStatus::incompatible) {
      continue;
    }
    auto problem = content_contracts::SourceProviderError::with_message(
        k_history_index_unavailable_code,
        index.capability.name + std::string(k_history_index_unavailable), true);
    problem.field = index.capability.id;
    problems.push_back(std::move(problem));
  }
  return problems;
}

}  // namespace corvane::source_providers

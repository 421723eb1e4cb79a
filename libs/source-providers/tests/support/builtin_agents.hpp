// The program's own agent extensions loaded over a fixture home, and history indexes that a
// test scripts (answers, failures, calls that wait until released), for the history and agent
// tests.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvane/extension_runtime/adapter/extension_agent.hpp"
#include "corvane/extension_runtime/contracts/extension_manifest.hpp"
#include "corvane/extension_runtime/registry/bundled_extensions.hpp"
#include "corvane/source_providers/builtin_providers.hpp"

namespace corvane::source_providers::testing {

namespace er = extension_runtime;

// One of the built-in agent extensions ("codex", "claude-code", ...) loaded for `home`; none
// when its component was not built.
inline std::optional<er::adapter::ExtensionAgent> builtin_agent(const std::string& short_name,
                                                                const std::filesystem::path& home) {
  auto text = er::bundled_manifest_text(short_name);
  if (!text) return std::nullopt;
  auto manifest = er::parse_extension_manifest(*text);
  if (!manifest) return std::nullopt;
  auto wasm = er::adapter::program_bundled_wasm(manifest->id);
  if (!wasm || wasm->empty()) return std::nullopt;
  auto agent = er::adapter::load_agent_extension(*manifest, *wasm, home,
                                                 er::permission_set_from_manifest(*manifest));
  if (!agent) return std::nullopt;
  return std::move(*agent);
}

#define CORVANE_REQUIRE_BUILTIN_AGENT(variable, short_name, home)                        \
  auto variable = ::corvane::source_providers::testing::builtin_agent(short_name, home); \
  if (variable) {                                                                        \
  } else                                                                                 \
    GTEST_SKIP() << "built-in agent " << short_name << " was not built"

// A SQLite database made of `sql`, as the agents keep their histories.
inline void make_database(const std::filesystem::path& path, const std::string& sql) {
  std::filesystem::create_directories(path.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int done = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(done, SQLITE_OK) << message;
}

// A history index with a scripted answer. It can fail by throwing, and can hold its call until
// the test releases it; it counts how many calls run at once.
class ScriptedHistory final : public er::adapter::AgentHistoryProvider {
 public:
  struct Calls {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int most_at_once = 0;
    std::vector<std::string> started;  // ids, in the order the calls began
  };

  ScriptedHistory(std::string id, std::string name, std::shared_ptr<Calls> calls = nullptr)
      : capability_{std::move(id), std::move(name)},
        calls_(calls ? std::move(calls) : std::make_shared<Calls>()) {}

  void answer(er::HistoryIndexStatus status, std::vector<std::filesystem::path> projects) {
    status_ = status;
    projects_ = std::move(projects);
  }
  void fail() { throws_ = true; }
  // The call waits until release() (or the flag it is given is set).
  void hold() { held_ = true; }
  void release() {
    std::lock_guard lock(calls_->mutex);
    held_ = false;
    calls_->changed.notify_all();
  }
  // Waits until this index's call has begun.
  bool wait_started() const {
    std::unique_lock lock(calls_->mutex);
    return calls_->changed.wait_for(lock, std::chrono::seconds(30), [&] { return begun_; });
  }
  int call_count() const { return call_count_; }
  const std::shared_ptr<Calls>& calls() const { return calls_; }

  er::HistoryCapability history_capability() const override { return capability_; }

  er::HistoryIndexResult locate_history(const std::filesystem::path& /*home*/,
                                        const std::atomic<bool>& cancelled) const override {
    ++call_count_;
    {
      std::unique_lock lock(calls_->mutex);
      calls_->started.push_back(capability_.id);
      ++calls_->running;
      calls_->most_at_once = std::max(calls_->most_at_once, calls_->running);
      begun_ = true;
      calls_->changed.notify_all();
      while (held_ && !cancelled.load())
        calls_->changed.wait_for(lock, std::chrono::milliseconds(5));
      --calls_->running;
      calls_->changed.notify_all();
    }
    if (throws_) throw std::runtime_error("history index crashed");
    if (cancelled.load()) return {capability_, er::HistoryIndexStatus::missing, {}};
    return {capability_, status_, projects_};
  }

 private:
  er::HistoryCapability capability_;
  std::shared_ptr<Calls> calls_;
  er::HistoryIndexStatus status_ = er::HistoryIndexStatus::available;
  std::vector<std::filesystem::path> projects_;
  bool throws_ = false;
  mutable bool held_ = false;
  mutable bool begun_ = false;
  mutable std::atomic<int> call_count_{0};
};

inline SharedAgentHistoryProviders history_list(
    std::vector<std::shared_ptr<const er::adapter::AgentHistoryProvider>> providers) {
  return std::make_shared<const AgentHistoryProviders>(std::move(providers));
}

}  // namespace corvane::source_providers::testing

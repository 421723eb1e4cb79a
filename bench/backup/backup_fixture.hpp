// The backup benchmarks' devices: a store's ports as the runtime assembles them
// (build_snapshot_sync_ports: the store, the built-in source providers, access guards in lock
// files, the export folders), with the program's own Claude Code and Codex extensions found by
// the real detector through two small scripts on the device's PATH, and the bench library's
// skills applied to both agents. Benchmarks only; built into each benchmark that includes it.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corvane/agent_detection/agent_detector.hpp"
#include "corvane/base/message_result.hpp"
#include "corvane/discovery/providers/provider_index.hpp"
#include "corvane/extension_runtime/adapter/extension_agent.hpp"
#include "corvane/extension_runtime/contracts/extension_manifest.hpp"
#include "corvane/extension_runtime/registry/bundled_extensions.hpp"
#include "corvane/membership_sync/ports/build_sync_ports.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/platform/lock/file_lock.hpp"
#include "corvane/platform/process/process_owner.hpp"
#include "corvane/source_providers/builtin_providers.hpp"
#include "support/snapshot_library.hpp"

namespace corvane::bench {

namespace fs = std::filesystem;

// Providers' access guards as lock files of one folder, as the runtime keeps them.
class FileGuards final : public discovery::ProviderAccessGuards {
 public:
  explicit FileGuards(fs::path folder) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
  }
  std::expected<std::unique_ptr<discovery::ProviderAccessGuard>,
                content_contracts::SourceProviderError>
  lock_provider(const source_providers::SourceProviderId& id) override {
    return lock_provider_within(id, std::chrono::hours(1));
  }
  std::expected<std::unique_ptr<discovery::ProviderAccessGuard>,
                content_contracts::SourceProviderError>
  lock_provider_within(const source_providers::SourceProviderId& id,
                       std::chrono::milliseconds wait) override {
    auto lock =
        platform::acquire_file_lock(folder_ / discovery::provider_access_guard_file_name(id), wait);
    if (!lock) {
      return std::unexpected(
          content_contracts::SourceProviderError::make("source_io", "lock failed", true));
    }
    return std::make_unique<Held>(std::move(*lock));
  }

 private:
  struct Held final : discovery::ProviderAccessGuard {
    explicit Held(platform::FileLockGuard held) : lock(std::move(held)) {}
    platform::FileLockGuard lock;
  };
  fs::path folder_;
};

// One of the program's own agent extensions loaded for `home`; none when its component was not
// built.
inline std::shared_ptr<const extension_runtime::adapter::ExtensionAgent> builtin_agent(
    const std::string& short_name, const fs::path& home) {
  namespace er = extension_runtime;
  auto text = er::bundled_manifest_text(short_name);
  if (!text) return nullptr;
  auto manifest = er::parse_extension_manifest(*text);
  if (!manifest) return nullptr;
  auto wasm = er::adapter::program_bundled_wasm(manifest->id);
  if (!wasm || wasm->empty()) return nullptr;
  auto agent = er::adapter::load_agent_extension(*manifest, *wasm, home,
                                                 er::permission_set_from_manifest(*manifest));
  if (!agent) return nullptr;
  return std::make_shared<const er::adapter::ExtensionAgent>(std::move(*agent));
}

// A device: its home, and the agents' programs as scripts in its bin folder.
struct Device {
  fs::path home;
  fs::path bin;
  fs::path runtime;
};

inline base::MessageResult<membership_sync::SnapshotSyncPorts> device_ports(
    const persistence::StateStore& store, const Device& device, const platform::ProcessOwner& host,
    bool with_agents) {
  std::vector<discovery::ProviderBinding> bindings;
  for (auto& builtin : source_providers::build_builtin_source_providers(
           device.home, std::make_shared<const source_providers::AgentHistoryProviders>(), {}, {},
           {})) {
    bindings.push_back({builtin.component_id, builtin.provider});
  }
  auto index = discovery::build_provider_index(std::move(bindings), nullptr);
  if (!index) return std::unexpected(std::string("provider index"));
  membership_sync::SnapshotSyncPortParts parts;
  parts.store = std::shared_ptr<const persistence::StateStore>(std::shared_ptr<void>(), &store);
  parts.providers = std::make_shared<const discovery::ProviderIndex>(std::move(*index));
  parts.access_guards = std::make_shared<FileGuards>(device.runtime);
  parts.home = device.home;
  if (with_agents) {
    auto claude = builtin_agent("claude-code", device.home);
    auto codex = builtin_agent("codex", device.home);
    if (!claude || !codex)
      return std::unexpected(std::string("the agent extensions were not built"));
    parts.agents = {claude, codex};
    fs::create_directories(device.bin);
    for (const char* program : {"claude", "codex"}) {
      const fs::path script = device.bin / program;
      std::ofstream(script) << "#!/bin/sh\necho '" << program << " 1.0.0'\n";
      fs::permissions(script, fs::perms::owner_all);
    }
    parts.detector = std::make_shared<agent_detection::ProbingAgentDetector>(
        device.home,
        std::vector<agent_detection::AgentProbeTarget>{{"claude-code", {"claude"}},
                                                       {"codex", {"codex"}}},
        host, agent_detection::EnvironmentView::fixed({{"PATH", device.bin.string()}}));
  }
  auto ports = membership_sync::build_snapshot_sync_ports(std::move(parts));
  // The library's only source has its configuration stored; nothing is exported.
  ports.source_exporter = std::make_shared<NoExporter>();
  return ports;
}

// Every skill of the library applied to both agents.
inline base::MessageResult<void> apply_to_two_agents(const persistence::StateStore& store) {
  auto connection = persistence::Connection::open(store.root() / "state.sqlite3", 0x2);
  if (!connection) return std::unexpected(connection.error().text());
  auto done = connection->execute_batch(
      "BEGIN; INSERT INTO account_agents VALUES('claude-code'), ('codex'); "
      "INSERT INTO agent_skill_intents SELECT id, 'claude-code', 1 FROM centers; "
      "INSERT INTO agent_skill_intents SELECT id, 'codex', 1 FROM centers; COMMIT;");
  if (!done) return std::unexpected(done.error().text());
  return {};
}

// The links the import made: each managed entry and the artifact it points at.
inline base::MessageResult<std::vector<std::pair<fs::path, fs::path>>> managed_links(
    const persistence::StateStore& store) {
  auto connection = persistence::Connection::open(store.root() / "state.sqlite3", 0x1);
  if (!connection) return std::unexpected(connection.error().text());
  auto rows = connection->query_all(
      "SELECT entry_path, expected_target_path FROM managed_entries ORDER BY entry_path",
      persistence::read_columns<std::string, std::string>);
  if (!rows) return std::unexpected(rows.error().text());
  std::vector<std::pair<fs::path, fs::path>> links;
  for (auto& [entry, target] : *rows) links.emplace_back(entry, target);
  return links;
}

}  // namespace corvane::bench

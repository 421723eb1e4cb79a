// Two devices for the backup tests, each with the ports the runtime assembles for it
// (build_snapshot_sync_ports): the real store, the export folders, the built-in source
// providers for its home, providers' access guards kept in lock files as the runtime keeps
// them, and Claude Code and Codex through the program's own agent extensions. Device A holds
// the capture library; device B a library of its own (import_world.hpp).
//
// A's Git source is served by an extension provider that these tests do not load; its portable
// configuration comes from the fixture's exporter. On B no provider serves Git sources, so the
// source stays portable there, as on a device without that extension. A's folder source is saved
// with the configuration the local-directory provider writes (none beyond its locator), so B's
// provider restores it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../agents/import_world.hpp"
#include "corvane/discovery/providers/provider_index.hpp"
#include "corvane/membership_sync/ports/build_sync_ports.hpp"
#include "corvane/platform/lock/file_lock.hpp"
#include "corvane/source_providers/builtin_providers.hpp"

namespace corvane::membership_sync::backup_testing {

namespace fs = std::filesystem;
using agents_testing::AgentDevice;

// Providers' access guards as "provider.<id>.lock" files of one folder, locked with flock.
class FileProviderGuards final : public discovery::ProviderAccessGuards {
 public:
  explicit FileProviderGuards(fs::path folder) : folder_(std::move(folder)) {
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
    auto lock = platform::acquire_file_lock(lock_path(id.as_string()), wait);
    if (!lock && lock.error().kind == platform::FileLockError::Kind::busy) return nullptr;
    if (!lock) {
      return std::unexpected(
          content_contracts::SourceProviderError::make("source_io", lock.error().message, true));
    }
    return std::make_unique<Held>(std::move(*lock));
  }

  fs::path lock_path(const std::string& provider_id) const {
    return folder_ / discovery::provider_access_guard_file_name(
                         *source_providers::SourceProviderId::parse(provider_id));
  }

 private:
  struct Held final : discovery::ProviderAccessGuard {
    explicit Held(platform::FileLockGuard held) : lock(std::move(held)) {}
    platform::FileLockGuard lock;
  };
  fs::path folder_;
};

// The device's ports as the runtime builds them; none when the agent extensions were not built.
inline std::optional<SnapshotSyncPorts> runtime_ports(
    AgentDevice& device, std::shared_ptr<discovery::ProviderAccessGuards> guards) {
  auto claude = device.builtin_agent("claude-code");
  auto codex = device.builtin_agent("codex");
  if (!claude || !codex) return std::nullopt;
  device.install_program("claude");
  device.install_program("codex");
  std::vector<discovery::ProviderBinding> bindings;
  for (auto& builtin : source_providers::build_builtin_source_providers(
           device.home(), std::make_shared<const source_providers::AgentHistoryProviders>(), {}, {},
           {})) {
    bindings.push_back({builtin.component_id, builtin.provider});
  }
  auto index = discovery::build_provider_index(std::move(bindings), nullptr);
  if (!index) return std::nullopt;

  SnapshotSyncPortParts parts;
  // The device owns its store; the ports only refer to it.
  parts.store =
      std::shared_ptr<const persistence::StateStore>(std::shared_ptr<void>(), &device.store());
  parts.providers = std::make_shared<const discovery::ProviderIndex>(std::move(*index));
  parts.access_guards = std::move(guards);
  parts.agents = {claude, codex};
  parts.home = device.home();
  parts.detector = device.detector({{"claude-code", "claude"}, {"codex", "codex"}});
  return build_snapshot_sync_ports(std::move(parts));
}

class BackupWorld {
 public:
  explicit BackupWorld(const fs::path& root)
      : root_(root),
        a_(root / "a"),
        b_(root / "b"),
        guards_(std::make_shared<FileProviderGuards>(root / "b" / "runtime")) {
    auto a_ports = runtime_ports(a_, std::make_shared<FileProviderGuards>(root / "a" / "runtime"));
    auto b_ports = runtime_ports(b_, guards_);
    if (!a_ports || !b_ports) return;
    a_ports->source_exporter = std::make_shared<agents_testing::LibraryExporter>();
    a_ports_ = std::move(*a_ports);
    b_ports_ = std::move(*b_ports);
    agents_testing::build_device_a(a_);
    agents_testing::exec(a_,
                         "UPDATE sources SET portable_configuration_json="
                         "'{\"configurationVersion\":1,\"locator\":{\"type\":\"homeRelative\","
                         "\"path\":\"skills\"},\"configuration\":{}}' WHERE id='source-1'");
    agents_testing::build_device_b(b_, *b_ports_.agent_set_factory->open_agent_set());
    fs::create_directories(backups());
    ready_ = true;
  }

  bool ready() const { return ready_; }
  const AgentDevice& a() const { return a_; }
  const AgentDevice& b() const { return b_; }
  SnapshotSyncPorts& a_ports() { return a_ports_; }
  SnapshotSyncPorts& b_ports() { return b_ports_; }
  FileProviderGuards& b_guards() { return *guards_; }
  // Where the tests put their backup folders: outside both devices.
  fs::path backups() const { return root_ / "backups"; }

 private:
  fs::path root_;
  AgentDevice a_;
  AgentDevice b_;
  std::shared_ptr<FileProviderGuards> guards_;
  SnapshotSyncPorts a_ports_;
  SnapshotSyncPorts b_ports_;
  bool ready_ = false;
};

}  // namespace corvane::membership_sync::backup_testing

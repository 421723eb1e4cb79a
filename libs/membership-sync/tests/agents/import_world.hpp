// Two devices for the snapshot import tests: device A holds the library of capture_library.hpp
// (agents named as the program's own extensions name them) and is captured into the target
// snapshot; device B, with another data folder and another home, has a library of its own (a
// subagent "Reviewer" installed natively on Claude Code with an older definition, and files of
// the user's own in Claude Code's folder) and is what the import changes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "agent_world.hpp"
#include "corvane/lifecycle/imports/account_import_rows.hpp"
#include "corvane/lifecycle/imports/snapshot_import.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/snapshot/captured_snapshot_writer.hpp"
#include "corvane/persistence/snapshot/snapshot_state_port.hpp"
#include "corvane/persistence/testing/capture_golden.hpp"
#include "corvane/persistence/testing/capture_library.hpp"
#include "corvane/snapshot_format/snapshot_keys.hpp"

namespace corvane::membership_sync::agents_testing {

namespace fs = std::filesystem;

// The shared Git source of the library has no stored configuration: its provider exports it.
class LibraryExporter final : public persistence::SourceConfigurationExporter {
 public:
  std::expected<content_contracts::SourceObject, content_contracts::SourceProviderError>
  export_source_configuration(std::string_view, const persistence::SavedSource& source) override {
    ++calls;
    if (during_export) during_export();
    if (source.provider_key == "https://example.com/team/skills.git") {
      return persistence::test_support::shared_git_source();
    }
    return std::unexpected(content_contracts::SourceProviderError::make(
        "provider_not_found", "the provider is not registered", false));
  }

  int calls = 0;
  std::function<void()> during_export;
};

inline persistence::Connection open_raw(const AgentDevice& device) {
  auto connection =
      persistence::Connection::open(device.data() / "state.sqlite3", 0x2 /* READWRITE */);
  if (!connection) throw std::runtime_error("raw connection: " + connection.error().text());
  return std::move(*connection);
}

inline void exec(const AgentDevice& device, const std::string& sql) {
  auto connection = open_raw(device);
  auto done = connection.execute_batch(sql);
  if (!done) throw std::runtime_error(sql + ": " + done.error().text());
}

inline std::string query_text(const AgentDevice& device, const std::string& sql) {
  auto connection = open_raw(device);
  auto value = connection.query_row(sql, persistence::read_first_column<std::string>);
  return value ? *value : "query failed: " + value.error().text();
}

inline std::int64_t query_count(const AgentDevice& device, const std::string& sql) {
  auto connection = open_raw(device);
  auto value = connection.query_row(sql, persistence::read_first_column<std::int64_t>);
  return value ? *value : -1;
}

// The snapshot digest of a device's library, or the capture's code.
inline std::string library_digest(const AgentDevice& device) {
  LibraryExporter exporter;
  auto captured = persistence::capture_local_snapshot(device.store(), exporter);
  if (!captured) return "capture failed: " + std::string(captured.error().code());
  auto digest = persistence::captured_snapshot_digest(*captured);
  if (!digest) return "digest failed: " + std::string(digest.error().code());
  return *digest;
}

// What a device has on disk and in its rows: its home, its content store and its library's
// digest.
struct DevicePicture {
  std::map<std::string, std::string> home;
  std::map<std::string, std::string> content;
  std::string digest;
  friend bool operator==(const DevicePicture&, const DevicePicture&) = default;
};

// The content store's own folders, made once by the first artifact staged: an empty one is not
// part of the library.
inline bool is_store_layout_folder(const std::string& path, const std::string& kind) {
  return kind == "dir" &&
         (path == "sha256" || path == ".staging" || path == ".file-modes" ||
          path == ".file-modes/.staging" || path == ".removals" || path == ".entries");
}

inline DevicePicture picture_of(const AgentDevice& device) {
  DevicePicture picture{tree_picture(device.home()), tree_picture(device.store().content_root()),
                        library_digest(device)};
  std::erase_if(picture.content, [](const auto& entry) {
    return is_store_layout_folder(entry.first, entry.second);
  });
  return picture;
}

inline const lifecycle::NativeSubagentDefinition& older_reviewer() {
  static const lifecycle::NativeSubagentDefinition definition{
      "b-reviewer", "Reviewer", "Reviews old code", "You review old code.\n", {}};
  return definition;
}

// Device B's own library: the older "Reviewer" installed on Claude Code (its native file as the
// extension writes it), and files of the user's own beside it.
inline void build_device_b(const AgentDevice& b, const lifecycle::AgentSet& agents) {
  write_text(b.home() / ".claude/settings.json", "{\"theme\": \"mine\"}\n");
  write_text(b.home() / ".claude/agents/notes.md", "the user's own subagent\n");
  auto plan = agents.agent_subagent_plan("claude-code", older_reviewer());
  if (!plan) throw std::runtime_error("native plan: " + plan.error().code);
  for (const auto& file : plan->files) write_text(file.path, file.content.text);
  const content_contracts::SubagentInstallation installation{"b-reviewer", "claude-code", 1,
                                                             plan->home_path.string(), plan->files};
  auto text = lifecycle::import_installation_rows_step(installation);
  if (!text) throw std::runtime_error("installation record");
  auto connection = open_raw(b);
  auto done = connection.execute(
      "INSERT INTO subagents(id,name,normalized_name,description,role_prompt,revision) "
      "VALUES('b-reviewer','Reviewer','reviewer',?1,?2,1)",
      older_reviewer().description, older_reviewer().role_prompt);
  if (!done) throw std::runtime_error(done.error().text());
  done = connection.execute(
      "INSERT INTO subagent_installations(subagent_id,agent_id,configuration_json) "
      "VALUES('b-reviewer','claude-code',?1)",
      *text);
  if (!done) throw std::runtime_error(done.error().text());
}

// The library of device A as a snapshot with its content.
inline snapshot_format::AccountSnapshot capture_target(const AgentDevice& a) {
  LibraryExporter exporter;
  auto captured = persistence::capture_local_snapshot(a.store(), exporter);
  if (!captured) throw std::runtime_error("capture: " + std::string(captured.error().code()));
  auto loaded = persistence::load_captured_snapshot(*captured);
  if (!loaded) throw std::runtime_error("load: " + std::string(loaded.error().code()));
  return std::move(*loaded);
}

inline void build_device_a(const AgentDevice& a) {
  auto connection = open_raw(a);
  persistence::test_support::build_capture_library(
      connection, a.store().content_root(), persistence::test_support::builtin_capture_agents());
}

// The team's folder source is restored on B; the Git source's provider is missing there.
inline lifecycle::AccountImportRequest import_request(
    const snapshot_format::AccountSnapshot& target, std::string reviewed_digest) {
  lifecycle::AccountImportRequest request;
  request.reviewed_local_digest = std::move(reviewed_digest);
  request.target = target;
  for (const auto& [key, source] : target.sources) {
    if (source.object.provider_id == "local-directory") {
      json::Object state;
      state.push_back("version", json::Value(1));
      request.resolutions[key].value = lifecycle::RestoredSourceConfiguration{
          "/home/b/skills", "/home/b/skills", json::Value(state), json::Value(state)};
    } else {
      request.resolutions[key].value =
          lifecycle::PreparedSourceConfiguration::Deferred{"provider_not_found"};
    }
  }
  return request;
}

// A from its library, B from its own, and B's agents; `ready` is false (and the test skips)
// when the program's own agent extensions were not built.
class ImportWorld {
 public:
  explicit ImportWorld(const fs::path& root) : a_(root / "a"), b_(root / "b") {
    factory_ = b_.builtin_agent_set_factory();
    if (!factory_) return;
    build_device_a(a_);
    build_device_b(b_, *factory_->open_agent_set());
    ready_ = true;
  }

  bool ready() const { return ready_; }
  const AgentDevice& a() const { return a_; }
  const AgentDevice& b() const { return b_; }
  const ExtensionAgentSetFactory& agents() const { return *factory_; }

 private:
  AgentDevice a_;
  AgentDevice b_;
  std::optional<ExtensionAgentSetFactory> factory_;
  bool ready_ = false;
};

}  // namespace corvane::membership_sync::agents_testing

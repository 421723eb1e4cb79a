// The fixture agent extension "fixture" loaded for a temporary home, for the adapter's tests.
#pragma once

#include <gtest/gtest.h>

#include "../host/temp_home.hpp"
#include "corvane/extension_runtime/adapter/extension_agent.hpp"

namespace corvane::extension_runtime::testing {

// Gives a fresh copy on each call, so a test can change one field without touching the others. The
// agent id, program and skill root must equal what the fixture component reports, or loading is
// refused.
inline ExtensionManifest fixture_manifest() {
  ExtensionManifest manifest;
  manifest.id = "agent.fixture";
  manifest.name = "Fixture";
  manifest.version = "1.0.0";
  manifest.publisher = "Corvane";
  manifest.api_major = 1;
  manifest.platforms = {"linux"};
  manifest.capabilities = {"agent.v1"};
  manifest.agent_id = "fixture";
  manifest.cli_program = "fixture-cli";
  manifest.skill_root = ".fixture/skills";
  manifest.subagent_roots = {".fixture/agents", ".agents"};
  // Grants one key of the shared file and not the whole file.
  manifest.subagent_shared_config = {{".fixture/config.json", {"agents"}}};
  manifest.file_source_roots = {".fixture/skills"};
  manifest.history_file_roots = {".fixture/history"};
  manifest.history_sqlite_roots = {".fixture/history.sqlite"};
  return manifest;
}

class AgentFixture : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so the tests can use wasm without checking
  // it.
  void SetUp() override {
    wasm = read_fixture("host_agent.wasm");
    if (wasm.empty()) GTEST_SKIP() << "fixture host_agent.wasm was not built";
  }

  // Throws when loading fails, which GoogleTest reports as a failure of the test. Tests that
  // expect a refusal must call load_agent_extension directly.
  adapter::ExtensionAgent load(PermissionSet permissions) {
    auto agent = adapter::load_agent_extension(fixture_manifest(), wasm, home.path(), permissions);
    if (!agent) throw std::runtime_error(agent.error().display());
    return std::move(*agent);
  }

  static PermissionSet all_permissions() {
    return {Permission::file_sources, Permission::history_files, Permission::history_sqlite,
            Permission::cli_probe, Permission::cli_invoke};
  }

  // GoogleTest creates a new fixture object for each test, so files placed here do not reach the
  // next one.
  TempHome home;
  std::vector<std::uint8_t> wasm;
};

}  // namespace corvane::extension_runtime::testing

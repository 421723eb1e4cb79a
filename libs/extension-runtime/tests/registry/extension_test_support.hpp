// Test support for the registry and package tests: a temporary store root, manifests, packages
// made from the engine's fixture components, and files.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "corvane/extension_runtime/packages/package_writer.hpp"

namespace corvane::extension_runtime::test_support {

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A component from the engine's fixtures; empty when the fixtures could not be built.
inline std::string fixture_component(const std::string& name) {
#ifdef CORVANE_WASM_FIXTURE_DIR
  return read_bytes(std::filesystem::path(CORVANE_WASM_FIXTURE_DIR) / (name + ".wasm"));
#else
  (void)name;
  return {};
#endif
}

#define CORVANE_REQUIRE_FIXTURES()                                                    \
  if (::corvane::extension_runtime::test_support::fixture_component("agent").empty()) \
  GTEST_SKIP() << "the WebAssembly fixtures are not built"

struct AgentManifestOptions {
  std::string id = "acme.helper";
  std::string version = "1.0.0";
  std::string agent_id = "helper";
  std::string permissions = R"(["file_sources", "cli_probe", "cli_invoke"])";
  std::string name = "Helper";
};

inline std::string agent_manifest(const AgentManifestOptions& o = {}) {
  return "id = \"" + o.id + "\"\nname = \"" + o.name + "\"\nversion = \"" + o.version +
         "\"\npublisher = \"Acme\"\napi_major = 1\nplatforms = [\"linux\"]\n"
         "capabilities = [\"agent.v1\"]\npermissions = " +
         o.permissions + "\nagent_id = \"" + o.agent_id +
         "\"\ncli_program = \"helper\"\nskill_root = \".helper/skills\"\n"
         "file_source_roots = [\".helper\"]\n";
}

inline std::string source_manifest(const std::string& id, const std::string& provider_id,
                                   const std::string& version = "1.0.0") {
  return "id = \"" + id + "\"\nname = \"Hub\"\nversion = \"" + version +
         "\"\npublisher = \"Acme\"\napi_major = 1\nplatforms = [\"linux\"]\n"
         "capabilities = [\"source-provider.v1\"]\npermissions = [\"git_sources\"]\n"
         "provider_id = \"" +
         provider_id + "\"\nsource_descriptor_json = '{\"id\":\"" + provider_id +
         "\",\"displayName\":\"Hub\",\"tabVisible\":true,\"tabOrder\":3,"
         "\"discoveryMode\":\"configured\",\"discoveryScopes\":[],\"refreshScopes\":[],"
         "\"removable\":true,\"supportedKinds\":[\"skill\"]}'\n";
}

// Second-process helpers that compile components must not run before every static object of
// the program exists, so they run once the test program's main has started: as a global test
// environment, which ends the process when the helper returns.
class HelperEnvironment : public ::testing::Environment {
 public:
  HelperEnvironment(void (*run)(const char*), const char* argument, int saved_stdout)
      : run_(run), argument_(argument), saved_stdout_(saved_stdout) {}
  void SetUp() override {
    // What the test framework printed so far goes to /dev/null; the parent reads only the
    // helper's own lines.
    std::fflush(stdout);
    ::dup2(saved_stdout_, 1);
    run_(argument_);
    ::_exit(0);
  }

 private:
  void (*run_)(const char*);
  const char* argument_;
  int saved_stdout_;
};

// Registers `run` to run in place of the tests when `variable` is set.
inline bool run_helper_in_main(const char* variable, void (*run)(const char*)) {
  const char* argument = std::getenv(variable);
  if (argument == nullptr) return false;
  const int saved_stdout = ::dup(1);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, 1);
  ::close(null);
  ::testing::AddGlobalTestEnvironment(new HelperEnvironment(run, argument, saved_stdout));
  return true;
}

class TempRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-ext-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path extensions_dir() const { return root_ / "extensions"; }

  // Writes a package of `manifest` and the fixture component `component` below the root.
  std::filesystem::path write_package(const std::string& file, const std::string& manifest,
                                      const std::string& component = "agent") {
    const auto path = root_ / "incoming" / file;
    write_bytes(path, write_extension_package(manifest, fixture_component(component)));
    return path;
  }

  std::filesystem::path root_;
};

}  // namespace corvane::extension_runtime::test_support

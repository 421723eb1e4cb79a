// What the agent set and snapshot import tests run on: a device made of a temporary folder with
// a real state store, a home folder, a folder of agents' programs (small scripts that answer
// "--version", found by the real detector), and the program's own agent extensions loaded for
// that home. Two devices share nothing but the test's process.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/agent_detection/agent_detector.hpp"
#include "corvane/extension_runtime/adapter/extension_agent.hpp"
#include "corvane/extension_runtime/contracts/extension_manifest.hpp"
#include "corvane/extension_runtime/registry/bundled_extensions.hpp"
#include "corvane/membership_sync/agents/extension_agent_set.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace corvane::membership_sync::agents_testing {

namespace fs = std::filesystem;

inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every object below `root` by relative path: "dir", "file:<bytes>" or "link:<target>", read
// without following links.
inline std::map<std::string, std::string> tree_picture(const fs::path& root) {
  std::map<std::string, std::string> picture;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(root, error))) return picture;
  for (auto it = fs::recursive_directory_iterator(root, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string relative = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      picture[relative] = "link:" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      picture[relative] = "dir";
    } else {
      picture[relative] = "file:" + read_text(it->path());
    }
  }
  return picture;
}

class AgentDevice {
 public:
  // `root` is made if missing; the store lives in root/data, the home in root/home.
  explicit AgentDevice(fs::path root) : root_(std::move(root)) {
    fs::create_directories(home());
    fs::create_directories(bin());
    auto opened = persistence::StateStore::open(data(), host_);
    if (!opened) throw std::runtime_error("the store did not open: " + opened.error().text());
    store_.emplace(std::move(*opened));
  }

  const persistence::StateStore& store() const { return *store_; }
  fs::path data() const { return root_ / "data"; }
  fs::path home() const { return root_ / "home"; }
  fs::path bin() const { return root_ / "bin"; }
  const platform::ProcessOwner& host() const { return host_; }

  // An agent's program: a script that prints `version` for "--version".
  void install_program(const std::string& name, const std::string& version = "1.0.0") {
    const fs::path path = bin() / name;
    write_text(path, "#!/bin/sh\necho '" + name + " " + version + "'\n");
    ::chmod(path.c_str(), 0755);
  }
  void remove_program(const std::string& name) { fs::remove(bin() / name); }

  // One of the program's own agent extensions loaded for this home; none when its component
  // was not built.
  std::shared_ptr<const extension_runtime::adapter::ExtensionAgent> builtin_agent(
      const std::string& short_name) const {
    namespace er = extension_runtime;
    auto text = er::bundled_manifest_text(short_name);
    if (!text) return nullptr;
    auto manifest = er::parse_extension_manifest(*text);
    if (!manifest) return nullptr;
    auto wasm = er::adapter::program_bundled_wasm(manifest->id);
    if (!wasm || wasm->empty()) return nullptr;
    auto agent = er::adapter::load_agent_extension(*manifest, *wasm, home(),
                                                   er::permission_set_from_manifest(*manifest));
    if (!agent) return nullptr;
    return std::make_shared<const er::adapter::ExtensionAgent>(std::move(*agent));
  }

  // The detector over `targets` (agent id to program name), searching only the bin folder.
  std::shared_ptr<agent_detection::AgentDetector> detector(
      const std::map<std::string, std::string>& targets) const {
    std::vector<agent_detection::AgentProbeTarget> probes;
    for (const auto& [agent, program] : targets) probes.push_back({agent, {program}});
    return std::make_shared<agent_detection::ProbingAgentDetector>(
        home(), std::move(probes), host_,
        agent_detection::EnvironmentView::fixed({{"PATH", bin().string()}}));
  }

  // Claude Code and Codex with their programs installed, as the runtime would assemble them;
  // none when the extensions' components were not built.
  std::optional<ExtensionAgentSetFactory> builtin_agent_set_factory() {
    auto claude = builtin_agent("claude-code");
    auto codex = builtin_agent("codex");
    if (!claude || !codex) return std::nullopt;
    install_program("claude");
    install_program("codex");
    return ExtensionAgentSetFactory({claude, codex}, home(),
                                    detector({{"claude-code", "claude"}, {"codex", "codex"}}));
  }

 private:
  fs::path root_;
  platform::ProcessOwner host_ = platform::create_process_host();
  std::optional<persistence::StateStore> store_;
};

// A folder below the system's temporary folder, in its canonical form (as the agent adapters
// answer with it), removed with everything in it.
class AgentTempFolder {
 public:
  AgentTempFolder() {
    std::string pattern = (fs::temp_directory_path() / "corvane-import-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(pattern);
  }
  ~AgentTempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  AgentTempFolder(const AgentTempFolder&) = delete;
  AgentTempFolder& operator=(const AgentTempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace corvane::membership_sync::agents_testing

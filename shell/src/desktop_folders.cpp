/*
 * Decides which data and home folders the desktop program uses, and wraps those folders in a
 * factory that builds the runtime later. resolve_desktop_folders reads variables through the
 * lookup it is given and asks the account database only when HOME is missing or empty. Its result
 * goes to make_production_runtime_factory, whose factory keeps the folders and event sinks until
 * build() is called.
 */
#include "corvane/shell/desktop_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "corvane/bootstrap/runtime/build_runtime.hpp"
#include "corvane/shell/assembled_runtime.hpp"

namespace corvane::shell {
namespace {

// The strings in the entry point into buffer, so the directory is copied into a path before
// returning. A lookup error, including a buffer that is too small, gives nullopt.
std::optional<std::filesystem::path> account_home() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

class AssemblingRuntimeFactory final : public RuntimeFactory {
 public:
  AssemblingRuntimeFactory(DesktopFolders folders, RuntimeEventSinks sinks)
      : folders_(std::move(folders)), sinks_(std::move(sinks)) {}
  RuntimeOutcome build() override {
    bootstrap::RuntimeBuildInputs inputs;
    inputs.store_root = folders_.data;
    inputs.home = folders_.home;
    inputs.discovery_events = sinks_.discovery;
    inputs.description_events = sinks_.descriptions;
    // With the fixed candidates emptied, the build inputs name no fixed git location.
    if (folders_.git_on_path_only) inputs.git_fixed_candidates.clear();
    auto built = bootstrap::build_runtime(inputs);
    if (!built) return std::unexpected(ApiError::from_service_error(built.error()));
    return std::make_shared<AssembledRuntime>(std::move(*built));
  }

 private:
  DesktopFolders folders_;
  RuntimeEventSinks sinks_;
};

}  // namespace

base::Result<DesktopFolders> resolve_desktop_folders(const EnvironmentLookup& environment) {
  // Acceptance mode starts on whatever value is present, even "0", while git_on_path_only needs
  // both variables to be exactly "1".
  if (environment("CORVANE_DESKTOP_ACCEPTANCE")) {
    auto data = environment("CORVANE_DESKTOP_ACCEPTANCE_DATA_DIR");
    if (!data) return base::make_error("setup", "acceptance data directory is missing");
    auto home = environment("CORVANE_DESKTOP_ACCEPTANCE_HOME");
    if (!home) return base::make_error("setup", "acceptance home directory is missing");
    DesktopFolders folders{*data, *home};
    folders.git_on_path_only = environment("CORVANE_DESKTOP_ACCEPTANCE") == "1" &&
                               environment("CORVANE_DESKTOP_ACCEPTANCE_NO_GIT") == "1";
    if (!folders.data.is_absolute() || !folders.home.is_absolute()) {
      return base::make_error("setup", "acceptance paths must be absolute");
    }
    return folders;
  }
  std::optional<std::filesystem::path> home;
  if (auto variable = environment("HOME"); variable && !variable->empty()) {
    home = std::filesystem::path(*variable);
  } else {
    home = account_home();
  }
  // A relative HOME fails here; it does not fall back to the account entry.
  if (!home || !home->is_absolute()) {
    return base::make_error("setup", "platform home directory is unavailable");
  }
  std::filesystem::path data_root;
  // A relative or empty XDG_DATA_HOME is ignored. With HOME=/home/u and no usable XDG_DATA_HOME,
  // data becomes /home/u/.local/share/corvane.
  if (auto variable = environment("XDG_DATA_HOME");
      variable && std::filesystem::path(*variable).is_absolute()) {
    data_root = *variable;
  } else {
    data_root = *home / ".local" / "share";
  }
  return DesktopFolders{data_root / "corvane", *home};
}

std::unique_ptr<RuntimeFactory> make_production_runtime_factory(DesktopFolders folders,
                                                                RuntimeEventSinks sinks) {
  return std::make_unique<AssemblingRuntimeFactory>(std::move(folders), std::move(sinks));
}

}  // namespace corvane::shell

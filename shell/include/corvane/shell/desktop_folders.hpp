// Where the application keeps its data and which folder is the user's home, including the
// acceptance mode in which an automated test chooses both.
#pragma once

#include <filesystem>
#include <memory>

#include "corvane/base/error.hpp"
#include "corvane/shell/runtime_cell.hpp"
#include "corvane/shell/runtime_events.hpp"
#include "corvane/shell/startup_evidence.hpp"

namespace corvane::shell {

struct DesktopFolders {
  std::filesystem::path data;
  std::filesystem::path home;
  // Acceptance runs only (CORVANE_DESKTOP_ACCEPTANCE_NO_GIT=1): Git is looked for on the search
  // path alone, so a run whose path has no Git sees none.
  bool git_on_path_only = false;
};

// Takes the values as they are: nothing is created or made canonical.
base::Result<DesktopFolders> resolve_desktop_folders(const EnvironmentLookup& environment);

// The factory of the application: assembles the desktop runtime over the data and home folders,
// handing it the shell's event sinks; a failed assembly becomes the error value that every
// runtime-backed command answers.
std::unique_ptr<RuntimeFactory> make_production_runtime_factory(DesktopFolders folders,
                                                                RuntimeEventSinks sinks = {});

}  // namespace corvane::shell

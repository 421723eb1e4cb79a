// Where the application keeps its data and which folder is the user's home, including the
// acceptance mode in which an automated test chooses both.
#pragma once

#include <filesystem>
#include <memory>

#include "corvane/base/error.hpp"
#include "corvane/discovery/operations/discovery_event_sink.hpp"
#include "corvane/discovery/text_jobs/description_event_sink.hpp"
#include "corvane/shell/runtime_cell.hpp"
#include "corvane/shell/startup_evidence.hpp"

namespace corvane::shell {

struct DesktopFolders {
  std::filesystem::path data;
  std::filesystem::path home;
};

// Takes the values as they are: nothing is created or made canonical.
base::Result<DesktopFolders> resolve_desktop_folders(const EnvironmentLookup& environment);

// Where the runtime's work reports to the page: the progress, completion and previews of source
// operations, and changed description translations and source descriptions. None drops them.
struct RuntimeEventSinks {
  std::shared_ptr<discovery::DiscoveryEventSink> discovery;
  std::shared_ptr<discovery::DescriptionEventSink> descriptions;
};

// The factory of the application: assembles the desktop runtime over the data and home folders,
// its events going to the sinks; a failed assembly becomes the error value that every
// runtime-backed command answers.
std::unique_ptr<RuntimeFactory> make_production_runtime_factory(DesktopFolders folders,
                                                                RuntimeEventSinks events = {});

}  // namespace corvane::shell

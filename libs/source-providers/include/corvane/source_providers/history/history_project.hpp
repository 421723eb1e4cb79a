// One project folder named by the agents' history indexes, with the indexes that named it.
//
// Plain value.
#pragma once

#include <filesystem>
#include <vector>

#include "corvane/extension_runtime/contracts/agent_history.hpp"

namespace corvane::source_providers {

struct HistoryProject {
  std::filesystem::path root;
  std::vector<extension_runtime::HistoryCapability> locators;  // ordered by id

  friend bool operator==(const HistoryProject&, const HistoryProject&) = default;
};

}  // namespace corvane::source_providers

// AgentEntryPlan: where and how a managed entry is made for one agent, a member of many
// lifecycle records. snake_case keys "agent_id", "home_path", "root_path", "entry_path",
// "target_path" and "create_root", all required; unknown keys skipped. Paths are taken as
// written. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"

namespace corvane::persistence {

struct AgentEntryPlan {
  std::string agent_id;
  std::filesystem::path home_path;
  std::filesystem::path root_path;
  std::filesystem::path entry_path;
  std::filesystem::path target_path;
  bool create_root = false;

  // The position of a key among the fields, or none for a key the record does not have.
  static std::optional<std::size_t> field_id(std::string_view key);

  friend bool operator==(const AgentEntryPlan&, const AgentEntryPlan&) = default;
};

json::Status read_json(json::Reader& reader, AgentEntryPlan& out);
json::Status write_json(std::string& out, const AgentEntryPlan& plan);

}  // namespace corvane::persistence

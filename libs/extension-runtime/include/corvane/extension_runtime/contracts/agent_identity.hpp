// The agent extension's identity answer and its skill-target answer (the entry plan the
// persistence layer also stores). Decoders take the whole answer text and are pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/records/agent_entry_plan.hpp"

namespace corvane::extension_runtime {

struct Identity {
  std::string agent_id;
  std::string display_name;
  std::uint16_t order = 0;
  std::string cli;
  std::string skills_root;

  friend bool operator==(const Identity&, const Identity&) = default;
};

json::Status read_json(json::Reader& reader, Identity& out);

json::Result<Identity> deserialize_identity(std::string_view text);
json::Result<persistence::AgentEntryPlan> deserialize_agent_entry_plan(std::string_view text);

}  // namespace corvane::extension_runtime

/*
 * Maps an agent entry plan to and from JSON, with the six keys held in one table. The reader, the
 * writer and the key lookup share it, so a position means the same field in each of them.
 */
#include "corvane/persistence/records/agent_entry_plan.hpp"

#include <array>

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::persistence {
namespace {

// Reader and writer pair these positions with members by hand. Moving a key without changing both
// would store one path under the name of another.
constexpr std::array<std::string_view, 6> k_plan_keys = {
    "agent_id", "home_path", "root_path", "entry_path", "target_path", "create_root"};

}  // namespace

// Exact, case-sensitive match: "root_path" gives 2, "create_root" gives 5, and an unknown key
// gives nullopt.
std::optional<std::size_t> AgentEntryPlan::field_id(std::string_view key) {
  for (std::size_t i = 0; i < k_plan_keys.size(); ++i) {
    if (k_plan_keys[i] == key) return i;
  }
  return std::nullopt;
}

json::Status read_json(json::Reader& reader, AgentEntryPlan& out) {
  return json::RecordReader("AgentEntryPlan")
      .required(k_plan_keys[0], out.agent_id)
      .required(k_plan_keys[1], out.home_path)
      .required(k_plan_keys[2], out.root_path)
      .required(k_plan_keys[3], out.entry_path)
      .required(k_plan_keys[4], out.target_path)
      .required(k_plan_keys[5], out.create_root)
      .read(reader);
}

json::Status write_json(std::string& out, const AgentEntryPlan& plan) {
  return json::ObjectWriter(out)
      .field(k_plan_keys[0], plan.agent_id)
      .field(k_plan_keys[1], plan.home_path)
      .field(k_plan_keys[2], plan.root_path)
      .field(k_plan_keys[3], plan.entry_path)
      .field(k_plan_keys[4], plan.target_path)
      .field(k_plan_keys[5], plan.create_root)
      .finish();
}

}  // namespace corvane::persistence

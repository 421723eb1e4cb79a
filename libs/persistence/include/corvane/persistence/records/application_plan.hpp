// ApplicationPlan: the plan an application batch chose for one agent target, the "plan" of a
// journaled batch target. Stored externally tagged with PascalCase names: the five plans
// without data as bare strings ("Noop", "Enable", "RepairMissing", "RetargetManaged",
// "AdoptSameContent"), the disabling plan as {"Disable":{"remove_entry":<bool>}}.
// Pure functions; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"

namespace corvane::persistence {

// The plans of an application target; only `adopt_same_content` carries an adoption.
enum class ApplicationPlanKind {
  noop,
  enable,
  disable,
  repair_missing,
  retarget_managed,
  adopt_same_content
};

inline constexpr std::array<std::string_view, 6> k_application_plan_names = {
    "Noop", "Enable", "Disable", "RepairMissing", "RetargetManaged", "AdoptSameContent"};

struct ApplicationPlan {
  ApplicationPlanKind kind = ApplicationPlanKind::noop;
  // Only for `disable`: the agent's entry is removed from its skill folder as well.
  bool remove_entry = false;

  friend bool operator==(const ApplicationPlan&, const ApplicationPlan&) = default;
};

std::string_view application_plan_name(ApplicationPlanKind kind);

json::Status read_json(json::Reader& reader, ApplicationPlan& out);
json::Status write_json(std::string& out, const ApplicationPlan& plan);

// The body of the "Disable" variant: the `remove_entry` flag.
json::Result<bool> read_disable(json::Reader& reader);

}  // namespace corvane::persistence

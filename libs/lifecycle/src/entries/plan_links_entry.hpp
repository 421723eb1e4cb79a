// Whether an application plan of a given kind leaves a managed link at its entry. Stateless.
#pragma once

#include "corvane/persistence/artifacts/entry_links.hpp"

namespace corvane::lifecycle {

inline bool plan_links_entry(persistence::ApplicationPlanKind kind) {
  return kind == persistence::ApplicationPlanKind::enable ||
         kind == persistence::ApplicationPlanKind::repair_missing ||
         kind == persistence::ApplicationPlanKind::retarget_managed ||
         kind == persistence::ApplicationPlanKind::adopt_same_content;
}

}  // namespace corvane::lifecycle

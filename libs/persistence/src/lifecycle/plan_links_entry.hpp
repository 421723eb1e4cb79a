// Whether an application plan of a given kind leaves a managed link at its entry. Stateless.
#pragma once

#include "corvane/persistence/artifacts/entry_links.hpp"

namespace corvane::persistence {

inline bool plan_links_entry(ApplicationPlanKind kind) {
  return kind == ApplicationPlanKind::enable || kind == ApplicationPlanKind::repair_missing ||
         kind == ApplicationPlanKind::retarget_managed ||
         kind == ApplicationPlanKind::adopt_same_content;
}

}  // namespace corvane::persistence

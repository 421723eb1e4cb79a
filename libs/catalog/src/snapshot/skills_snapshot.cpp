/*
 * Builds the view of the library's skills as they apply to the shown agents, and defines the order
 * in which skills are listed. One detection result feeds both the shown and the left-out agents;
 * the skills are then read, sorted and planned against the shown agents. A failed read or plan
 * ends the whole build, so no partial view is returned.
 */
#include "corvane/catalog/snapshot/skills_snapshot.hpp"

#include <algorithm>

#include "corvane/catalog/applications/agent_list.hpp"
#include "corvane/catalog/applications/application_planning.hpp"
#include "corvane/catalog/errors/port_results.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/extension_runtime/engine/kept_instances.hpp"

namespace corvane::catalog {
namespace {

// With a request exactly one agent remains: the requested one, or the first detected when the ID
// is unknown. With a and b detected, a request for c shows a. The empty list must return early,
// since front needs an element.
std::vector<AgentDescriptor> shown_agents(std::vector<AgentDescriptor> detected,
                                          const std::optional<std::string>& agent_id) {
  if (!agent_id || detected.empty()) return detected;
  const auto requested = std::find_if(detected.begin(), detected.end(),
                                      [&](const AgentDescriptor& a) { return a.id == *agent_id; });
  return {requested != detected.end() ? *requested : detected.front()};
}

}  // namespace

// The exact name and then the ID break ties, so skills with equal name keys still have a fixed
// order. build_skills_snapshot repeats these steps on stored keys, and both must change together.
bool skill_order_less(const CenterSnapshot& a, const CenterSnapshot& b) {
  const auto key_a = content_contracts::name_key(a.name);
  const auto key_b = content_contracts::name_key(b.name);
  if (key_a != key_b) return key_a < key_b;
  if (a.name != b.name) return a.name < b.name;
  return a.id < b.id;
}

ActionResult<SkillsView> build_skills_snapshot(const SkillActionService& service,
                                               const std::optional<std::string>& agent_id) {
  SkillsView view;
  // Every agent is asked about every skill: their components keep an instance meanwhile.
  const extension_runtime::engine::KeptInstances keep_instances;
  const agent_detection::AgentDetectionSnapshot detection = service.detector().detect();
  view.agents = shown_agents(detected_agents_from(service, detection), agent_id);
  view.left_out_agents = left_out_agents_from(service, detection);
  auto centers = CORVANE_TRY(state_read(service.catalog().list_skill_centers()));
  // The keys are computed once per skill rather than once per comparison.
  std::vector<std::pair<content_contracts::NameKey, CenterSnapshot>> keyed;
  keyed.reserve(centers.size());
  for (CenterSnapshot& center : centers) {
    // std::move is only a cast here; the pair is built after both arguments are evaluated, so
    // name_key still reads the intact name.
    keyed.emplace_back(content_contracts::name_key(center.name), std::move(center));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.second.name != b.second.name) return a.second.name < b.second.name;
    return a.second.id < b.second.id;
  });
  view.skills.reserve(keyed.size());
  for (const auto& [key, center] : keyed) {
    view.skills.push_back(CORVANE_TRY(plan_skill_application(service, center, view.agents)));
  }
  view.storage_issues = CORVANE_TRY(state_read(service.catalog().list_unfinished_mutations()));
  view.total = view.skills.size();
  return view;
}

}  // namespace corvane::catalog

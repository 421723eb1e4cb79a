/*
 * Shows where an agent's entry for a skill lies and turns each obstacle on the way into a
 * SkillsActionError. The skill is loaded, then its name and the agent entry are checked before the
 * revealer is asked, so the path shown comes from the checked plan.
 */
#include "corvane/catalog/reveal/skill_location_reveal.hpp"

#include "corvane/catalog/applications/entry_check.hpp"
#include "corvane/catalog/applications/entry_rules.hpp"

namespace corvane::catalog {

ActionResult<void> reveal_skill_location(const SkillActionService& service,
                                         const std::string& center_id,
                                         const std::string& agent_id) {
  const CenterSnapshot center = CORVANE_TRY(load_skill_center(service, center_id));
  CORVANE_TRY(require_safe_entry_name(center));
  const AgentEntryCheck check = CORVANE_TRY(check_agent_entry(service, center, agent_id));
  const LocationRevealer* revealer = service.location_revealer();
  if (revealer == nullptr) {
    return std::unexpected(SkillsActionError::unavailable(
        std::string(k_reveal_unsupported), std::string(k_reveal_unsupported_message)));
  }
  auto shown = revealer->reveal(check.plan.entry_path);
  if (shown) return {};
  std::string text = std::move(shown).error();
  // A revealer fails with plain text, so just a text equal to k_reveal_unsupported keeps that
  // code; a longer text gets k_reveal_failed and stays whole as the message.
  const std::string_view code =
      text == k_reveal_unsupported ? k_reveal_unsupported : k_reveal_failed;
  return std::unexpected(SkillsActionError::unavailable(std::string(code), std::move(text)));
}

}  // namespace corvane::catalog

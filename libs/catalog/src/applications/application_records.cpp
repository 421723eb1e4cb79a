/*
 * Turns the enumerators of the application types into fixed lower-case words and returns views of
 * string literals, which stay valid for the life of the program. In the switches the last
 * enumerator breaks out to the final return, which also serves a value outside the enum.
 */
#include "corvane/catalog/applications/application_records.hpp"

namespace corvane::catalog {

std::string_view entry_action_text(EntryAction action) {
  switch (action) {
    // There is no default label, so a compiler can warn when a new enumerator is left out.
    case EntryAction::enable:
      return "enable";
    case EntryAction::disable:
      return "disable";
    case EntryAction::reveal:
      break;
  }
  return "reveal";
}

std::string_view entry_state_text(AgentEntryStateKind state) {
  switch (state) {
    case AgentEntryStateKind::disabled:
      return "disabled";
    case AgentEntryStateKind::enabled:
      return "enabled";
    case AgentEntryStateKind::needs_attention:
      return "needs_attention";
    case AgentEntryStateKind::unavailable:
      break;
  }
  return "unavailable";
}

std::string_view content_relation_text(ContentRelation relation) {
  return relation == ContentRelation::same ? "same" : "different";
}

std::string_view application_command_text(SkillApplicationCommand command) {
  // Anything other than enable reads as "disable".
  return command == SkillApplicationCommand::enable ? "enable" : "disable";
}

std::string_view application_aggregate_text(ApplicationAggregate aggregate) {
  switch (aggregate) {
    case ApplicationAggregate::off:
      return "off";
    case ApplicationAggregate::on:
      return "on";
    case ApplicationAggregate::mixed:
      break;
  }
  return "mixed";
}

}  // namespace corvane::catalog

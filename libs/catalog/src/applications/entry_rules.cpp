/*
 * Holds the rules for which skill names may become entry names, and for what state and actions an
 * entry gets. The functions touch neither disk nor store: they judge only the values passed in, so
 * the same input gives the same answer.
 */
#include "corvane/catalog/applications/entry_rules.hpp"

#include <array>

#include "corvane/base/utf8.hpp"

namespace corvane::catalog {
namespace {

constexpr std::string_view k_forbidden_characters = "/\\<>:\"|?*";
constexpr std::array<std::string_view, 4> k_device_names = {"CON", "PRN", "AUX", "NUL"};

// Covers the control characters below the space, DEL, and the range from 0x80 to 0x9f.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Changes only a to z and leaves all other bytes alone, so the result does not depend on the
// locale.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Case is ignored: "com1" becomes "COM1" and matches, while "COM10" has five characters and does
// not.
bool is_device_name(std::string_view stem) {
  const std::string upper = ascii_upper(stem);
  for (std::string_view device : k_device_names) {
    if (upper == device) return true;
  }
  // COM0 and LPT0 are ordinary names.
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

AgentEntryAssessment row(AgentEntryStateKind state, std::vector<EntryAction> actions,
                         std::optional<std::string_view> reason, bool relation_exists,
                         bool managed_entry_present) {
  AgentEntryAssessment assessment;
  assessment.state = state;
  assessment.actions = std::move(actions);
  if (reason) assessment.reason_code = std::string(*reason);
  assessment.relation_exists = relation_exists;
  assessment.managed_entry_present = managed_entry_present;
  return assessment;
}

}  // namespace

bool validate_entry_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.back() == ' ' || name.back() == '.') return false;
  // Checked for the whole name before the loop below decodes it character by character.
  if (!base::is_valid_utf8(name)) return false;
  std::size_t position = 0;
  while (position < name.size()) {
    // The decoder moves position forward; the loop has no other step.
    const auto c = base::decode_utf8_at(name, position);
    if (!c) return false;
    if (is_control(*c)) return false;
    // The bound must come before the cast. Cut down to one byte, U+012F would become 0x2f, which
    // is the slash, and a valid letter would be refused.
    if (*c < 0x80 && k_forbidden_characters.find(static_cast<char>(*c)) != std::string_view::npos) {
      return false;
    }
  }
  // Only the part before the first dot counts, so "nul.txt" is refused for "nul". Without a dot
  // the whole name is tested.
  return !is_device_name(name.substr(0, name.find('.')));
}

ActionResult<void> require_safe_entry_name(const CenterSnapshot& center) {
  if (validate_entry_name(center.name)) return {};
  return std::unexpected(SkillsActionError::unavailable(std::string(k_unsafe_skill_name),
                                                        std::string(k_unsafe_skill_name_message)));
}

// The order of the tests decides which reason is reported: an unavailable agent comes before an
// unsafe name, and both before anything found on disk. Only then does the record choose between
// the two sets of rows.
AgentEntryAssessment assess_agent_entry(const std::optional<AgentApplicationRecord>& application,
                                        const EntryInspection& inspection, bool agent_available,
                                        bool name_safe) {
  using A = EntryAction;
  using S = AgentEntryStateKind;
  using K = EntryInspection::Kind;
  const bool recorded = application.has_value();
  if (!agent_available) return row(S::unavailable, {}, k_agent_unavailable, recorded, false);
  if (!name_safe) return row(S::unavailable, {}, k_unsafe_skill_name, recorded, false);
  if (recorded) {
    switch (inspection.kind) {
      case K::managed_current:
        return row(S::enabled, {A::disable}, std::nullopt, true, true);
      case K::absent:
        // Disable stays on offer although nothing is on disk, because the record itself can still
        // be removed.
        return row(S::needs_attention, {A::enable, A::disable}, k_entry_missing, true, false);
      case K::managed_stale:
        return row(S::needs_attention, {A::enable, A::disable}, k_entry_outdated, true, true);
      case K::managed_broken:
        return row(S::needs_attention, {A::enable, A::disable}, k_entry_target_missing, true, true);
      case K::occupied:
        break;
    }
    const std::string_view reason =
        inspection.identity_changed ? k_entry_identity_changed : k_target_occupied;
    // Something else holds the path of a recorded application. Disable is allowed, but
    // managed_entry_present is false, so the plan made from this row does not claim a managed
    // entry.
    return row(S::unavailable, {A::disable, A::reveal}, reason, true, false);
  }
  if (inspection.kind == K::absent)
    return row(S::disabled, {A::enable}, std::nullopt, false, false);
  // Whatever is there is not this skill's, even when it looks like a managed entry.
  return row(S::unavailable, {A::reveal}, k_target_occupied, false, false);
}

std::string application_action_unavailable_text(std::string_view reason) {
  return "application action is unavailable: " + std::string(reason);
}

}  // namespace corvane::catalog

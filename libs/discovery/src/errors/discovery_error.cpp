/*
 * Builds the errors of discovery and turns them into a code and a message. Each factory wraps one
 * alternative of a variant, and code and message visit that variant to pick their text. Some
 * alternatives have a fixed code, while failed items and failed batches carry theirs along with
 * their message. Where the library has an error of the same meaning, its wording is borrowed.
 */
#include "corvane/discovery/errors/discovery_error.hpp"

#include "corvane/base/overloaded.hpp"
#include "corvane/content_contracts/library_error.hpp"

namespace corvane::discovery {

std::string_view conflict_relation_text(ConflictRelation relation) {
  return relation == ConflictRelation::same ? "same" : "different";
}

DiscoveryError DiscoveryError::agent_extensions_inactive(std::vector<std::string> agent_ids) {
  return DiscoveryError(AgentExtensionsInactive{std::move(agent_ids)});
}

DiscoveryError DiscoveryError::confirmation_required() {
  return DiscoveryError(ConfirmationRequired{});
}

DiscoveryError DiscoveryError::preview_stale() { return DiscoveryError(PreviewStale{}); }

// The code arrives as a view and is copied, since the error may outlive the text it points to. The
// entry is optional and names nothing when the failure belongs to the target as a whole.
DiscoveryError DiscoveryError::item_failed(std::string target, std::string_view code,
                                           std::string message, std::optional<std::string> entry) {
  return DiscoveryError(
      ItemFailed{std::move(target), std::string(code), std::move(message), std::move(entry)});
}

DiscoveryError DiscoveryError::name_conflict(DiscoveryConflict conflict) {
  return DiscoveryError(NameConflict{std::move(conflict)});
}

// The members after the message are left to their defaults, so this is the form for a batch that
// stopped without one of the specific reasons below.
DiscoveryError DiscoveryError::batch_failed(BatchProgress progress, std::string message) {
  return DiscoveryError(BatchFailed{std::move(progress), std::move(message)});
}

DiscoveryError DiscoveryError::batch_stopped_at_edited_content(BatchProgress progress,
                                                               std::string message,
                                                               std::string skill_name) {
  // An empty name means that the Skill is not known. It becomes an absent field, so a reader of
  // the error never meets an empty name.
  std::optional<std::string> field;
  if (!skill_name.empty()) field = std::move(skill_name);
  return DiscoveryError(BatchFailed{std::move(progress), std::move(message),
                                    std::string(k_stored_content_edited), std::move(field)});
}

DiscoveryError DiscoveryError::batch_stopped_at_unwritable_agent_folder(BatchProgress progress,
                                                                        std::string message) {
  return DiscoveryError(
      BatchFailed{std::move(progress), std::move(message), std::string(k_agent_root_unwritable)});
}

DiscoveryError DiscoveryError::batch_short_of_space(BatchProgress progress, std::string message,
                                                    std::uint64_t needed) {
  // The last member is a text, so the needed amount travels as decimal digits: 4096 becomes
  // "4096". The same member holds a Skill name in the edited-content error, so its meaning depends
  // on the code.
  return DiscoveryError(BatchFailed{std::move(progress), std::move(message),
                                    std::string(k_insufficient_space), std::to_string(needed)});
}

DiscoveryError DiscoveryError::batch_short_of_file_slots(BatchProgress progress,
                                                         std::string message,
                                                         std::uint64_t needed) {
  // Carries its number in the same way as the error for missing space, and the code alone tells
  // which of the two amounts it is.
  return DiscoveryError(BatchFailed{std::move(progress), std::move(message),
                                    std::string(k_insufficient_file_slots),
                                    std::to_string(needed)});
}

std::string DiscoveryError::code() const {
  // std::visit needs the same return type from each branch, so the constants are turned into
  // std::string and the stored codes are returned as copies. An alternative added to the variant
  // without a branch here does not compile.
  return std::visit(
      base::Overloaded{
          [](const AgentExtensionsInactive&) { return std::string(k_agent_extension_inactive); },
          [](const ConfirmationRequired&) { return std::string(k_confirmation_required); },
          [](const PreviewStale&) { return std::string(k_preview_stale); },
          [](const ItemFailed& e) { return e.code; },
          [](const NameConflict&) { return std::string(k_skill_name_conflict); },
          [](const BatchFailed& e) { return e.code; },
      },
      value_);
}

std::string DiscoveryError::message() const {
  using content_contracts::LibraryError;
  // The inactive-extension and name-conflict branches build a LibraryError just for its message,
  // so both layers speak with the same words. For a conflict the id and name are those of the
  // existing entry, not of the candidate.
  return std::visit(base::Overloaded{
                        [](const AgentExtensionsInactive& e) {
                          return LibraryError::agent_extensions_inactive(e.agent_ids).message();
                        },
                        [](const ConfirmationRequired&) {
                          return std::string("removing managed candidates needs a confirmation");
                        },
                        [](const PreviewStale&) {
                          return std::string("the confirmed preview no longer matches the library");
                        },
                        [](const ItemFailed& e) { return e.message; },
                        [](const NameConflict& e) {
                          return LibraryError::name_conflict(e.conflict.existing.id,
                                                             e.conflict.existing.name)
                              .message();
                        },
                        [](const BatchFailed& e) { return e.message; },
                    },
                    value_);
}

}  // namespace corvane::discovery

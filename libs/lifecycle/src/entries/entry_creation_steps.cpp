/*
 * Creates an entry link in two stages, so that its identity is known before it appears under its
 * final name. Planning picks a staging path beside the entry, staging makes the link there and
 * records its identity, and publishing renames it into place. entry_matches_creation recognises
 * the link at either path, which lets completing and undoing pick up from a half-finished state.
 */
#include "corvane/lifecycle/entries/entry_creation_steps.hpp"

#include <string>
#include <utility>

#include "corvane/base/try.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/records/entry_identity.hpp"
#include "corvane/persistence/records/record_reading.hpp"
#include "corvane/platform/fs/entry_status.hpp"

namespace corvane::lifecycle {
namespace {

base::MessageResult<persistence::EntryCreation> plan_creation(const std::filesystem::path& entry,
                                                              const std::filesystem::path& target,
                                                              std::string_view operation_id,
                                                              std::size_t index,
                                                              bool allow_occupied) {
  if (!base::Uuid::parse(operation_id)) return persistence::fail(k_invalid_application_request);
  const std::filesystem::path parent = CORVANE_TRY(entry_parent(entry));
  std::string name = ".corvane-";
  name.append(operation_id);
  name += '-';
  name += std::to_string(index);
  name += "-created";
  std::filesystem::path staging = parent / name;
  // allow_occupied lifts the demand for a free entry name here and in stage_entry_creation only.
  // Publishing still requires the name to be free, so whatever occupies it must be moved away in
  // between.
  if (!allow_occupied && CORVANE_TRY(entry_exists(entry))) {
    return persistence::fail(k_application_recovery_required);
  }
  if (CORVANE_TRY(entry_exists(staging))) return persistence::fail(k_application_recovery_required);
  return persistence::EntryCreation{entry, target, std::move(staging), std::nullopt,
                                    allow_occupied};
}

}  // namespace

// Only a not-found error means no. Other failures are passed on, so a path that cannot be examined
// is not mistaken for a free one.
base::MessageResult<bool> entry_exists(const std::filesystem::path& path) {
  auto status = platform::inspect_entry(path);
  if (status) return true;
  if (status.error().is_not_found()) return false;
  return persistence::fail(status.error().message);
}

bool same_entry_identity(const persistence::EntryIdentity& recorded,
                         const persistence::EntryIdentity& current) {
  if (recorded.device != current.device || recorded.inode != current.inode) return false;
  // An inode number can be reused after a deletion, and the birth time tells the new object from
  // the old. It counts only when both sides have one; if either lacks it, device and inode decide.
  return !recorded.birth_time || !current.birth_time || *recorded.birth_time == *current.birth_time;
}

base::MessageResult<persistence::EntryIdentity> parse_entry_identity_json(std::string_view text) {
  auto identity = persistence::decode_stored_record<persistence::EntryIdentity>(text);
  if (!identity) return persistence::fail(identity.error().to_string());
  return *identity;
}

base::MessageResult<std::filesystem::path> entry_parent(const std::filesystem::path& entry) {
  // The root is its own parent, so it needs a test besides the one for a path without a parent.
  if (!entry.has_parent_path() || entry.parent_path() == entry) {
    return persistence::fail(k_agent_entry_has_no_parent);
  }
  return entry.parent_path();
}

base::MessageResult<persistence::EntryCreation> plan_entry_creation(
    const std::filesystem::path& entry, const std::filesystem::path& target,
    std::string_view operation_id, std::size_t index) {
  return plan_creation(entry, target, operation_id, index, false);
}

base::MessageResult<persistence::EntryCreation> plan_occupied_entry_creation(
    const std::filesystem::path& entry, const std::filesystem::path& target,
    std::string_view operation_id, std::size_t index) {
  return plan_creation(entry, target, operation_id, index, true);
}

// Fills in creation.staged, without which entry_matches_creation finds no match. The same object
// must therefore be passed on to publishing, completing or undoing.
base::MessageResult<void> stage_entry_creation(persistence::EntryCreation& creation) {
  if (!creation.allow_occupied_before_publication && CORVANE_TRY(entry_exists(creation.entry))) {
    return persistence::fail(k_application_recovery_required);
  }
  if (CORVANE_TRY(entry_exists(creation.staging)))
    return persistence::fail(k_application_recovery_required);
  CORVANE_TRY(persistence::create_entry_link(creation.target, creation.staging));
  creation.staged = CORVANE_TRY(read_entry_identity(creation.staging));
  return {};
}

base::MessageResult<bool> entry_matches_creation(const persistence::EntryCreation& creation,
                                                 const std::filesystem::path& path) {
  if (!CORVANE_TRY(entry_exists(path))) return false;
  // The link must lead to the target and also be the very object that was staged. Another link to
  // the same folder does not match, and an identity that cannot be read counts as no match, not as
  // an error.
  if (!CORVANE_TRY(persistence::entry_links_to(path, creation.target))) return false;
  if (!creation.staged) return false;
  auto identity = read_entry_identity(path);
  return identity && same_entry_identity(*creation.staged, *identity);
}

base::MessageResult<void> publish_staged_entry(const persistence::EntryCreation& creation) {
  if (!CORVANE_TRY(entry_matches_creation(creation, creation.staging))) {
    return persistence::fail(k_application_recovery_required);
  }
  if (CORVANE_TRY(entry_exists(creation.entry)))
    return persistence::fail(k_application_recovery_required);
  // A rename keeps the object itself, so the identity noted at staging still matches under the
  // entry's name. Making a new link here would lose that match.
  return rename_entry_path(creation.staging, creation.entry);
}

base::MessageResult<void> complete_entry_creation(const persistence::EntryCreation& creation) {
  // A link that is already published ends the work with success, which makes a repeat harmless.
  // Any other object under the name is refused, and a free name leads on to publishing.
  if (CORVANE_TRY(entry_matches_creation(creation, creation.entry))) return {};
  if (CORVANE_TRY(entry_exists(creation.entry)))
    return persistence::fail(k_application_recovery_required);
  return publish_staged_entry(creation);
}

base::MessageResult<void> discard_staged_entry(const persistence::EntryCreation& creation) {
  // Nothing staged means nothing to discard, which is also the case after a successful publish. An
  // object that is not the staged link is kept and reported.
  if (!CORVANE_TRY(entry_exists(creation.staging))) return {};
  if (CORVANE_TRY(entry_matches_creation(creation, creation.staging))) {
    return persistence::remove_entry_path(creation.staging);
  }
  return persistence::fail(k_application_recovery_required);
}

base::MessageResult<void> undo_entry_creation(const persistence::EntryCreation& creation) {
  // Only the creation's own link is taken back. Whatever else holds the entry's name (a folder
  // the user, a sync tool or another installer put there meanwhile) is theirs and stays as it
  // is, so undoing never needs the name to be free.
  if (CORVANE_TRY(entry_matches_creation(creation, creation.entry))) {
    // Both places are covered: the published link is removed here and a link still in staging by
    // the call below, whichever stage had been reached.
    CORVANE_TRY(persistence::remove_entry_path(creation.entry));
  }
  return discard_staged_entry(creation);
}

}  // namespace corvane::lifecycle

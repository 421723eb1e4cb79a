/*
 * Describes the conflict between a center's stored content and a real folder that occupies an
 * agent's entry path. The facts come from the state database, the content store and the entry
 * itself, and are hashed into a preview token, so that a changed fact gives a different token.
 * Source items are matched to the folder by agent and by path, both to find a candidate and to
 * retire items. The remaining functions work on the journal record of a resolution: they read and
 * write it, answer a repeated request, and tell what the change touches and whether it left
 * anything behind.
 */
#include "corvane/lifecycle/conflicts/agent_conflict_facts.hpp"

#include <system_error>
#include <utility>
#include <vector>

#include "conflicts/conflict_connection.hpp"
#include "corvane/base/sha256.hpp"
#include "corvane/base/try.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/json/write.hpp"
#include "corvane/lifecycle/batches/application_commits.hpp"
#include "corvane/lifecycle/content/entry_transitions.hpp"
#include "corvane/lifecycle/entries/application_rows.hpp"
#include "corvane/lifecycle/entries/entry_creation_steps.hpp"
#include "corvane/lifecycle/entries/lifecycle_lookups.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/records/record_reading.hpp"
#include "corvane/platform/fs/path_compare.hpp"

namespace corvane::lifecycle::conflicts {
namespace fs = std::filesystem;
namespace {

// The last name of a path, or none for a path that has none ("/", "").
std::optional<std::string> last_component(const fs::path& path) {
  auto components = platform::path_components(path.native());
  if (components.empty() || components.back() == "/") return std::nullopt;
  return components.back();
}

// The root made absolute the way the system resolves a full path name: against the working
// folder, with "." and ".." folded, never touching what the path names.
std::optional<fs::path> absolute_root(const fs::path& root) {
  // With the working folder "/work", the root "../home/x" becomes "/work/../home/x" and then
  // "/home/x".
  std::error_code error;
  fs::path absolute = fs::absolute(root, error);
  if (error) return std::nullopt;
  return absolute.lexically_normal();
}

// Both fields must match: the source is of kind "user" and belongs to this very agent. A missing
// field or one of another type counts as no match, not as an error.
bool names_agent_folder(const json::Value& metadata, std::string_view agent_id) {
  if (!metadata.is_object()) return false;
  const json::Value* kind = metadata.find("agentSourceKind");
  if (kind == nullptr || !kind->is_string() || kind->as_string() != "user") return false;
  const json::Value* agent = metadata.find("agentId");
  return agent != nullptr && agent->is_string() && agent->as_string() == agent_id;
}

// The item's source revision while the item is the agent's own folder at the plan's entry.
base::MessageResult<std::optional<std::string>> revision_at_entry(
    const ConflictSourceItem& item, const persistence::AgentEntryPlan& entry) {
  // Metadata, root or name that cannot be read is an error, even for an item that is no longer
  // present. An item that reads well but is not this folder gives an empty result. Callers rely on
  // the difference: retire_agent_folder_items skips both, load_conflict_candidate_source passes
  // the error on.
  auto metadata = json::parse_value(item.metadata_json, json::ValueOptions::strict());
  if (!metadata) return persistence::fail(k_agent_conflict_stale);
  const auto root = absolute_root(entry.root_path);
  if (!root) return persistence::fail(k_agent_conflict_stale);
  const auto name = last_component(entry.entry_path);
  if (!name) return persistence::fail(k_agent_conflict_stale);

  if (!item.present || !names_agent_folder(*metadata, entry.agent_id)) {
    return std::optional<std::string>();
  }
  // The entry's place is put together from the normalized root and the last name, not taken from
  // entry_path as it stands. An item "notes" under the locator "/home/a/skills" matches an entry
  // "notes" whose root is "/home/a/./skills".
  const fs::path listed = fs::path(item.locator) / item.relative_path;
  if (!paths_eq(listed, *root / *name)) return std::optional<std::string>();
  return std::optional<std::string>(item.revision);
}

// Selects by agent only; whether an item lies at the entry is left to revision_at_entry. The order
// by id makes the first match the same on each run over the same rows.
persistence::DbResult<std::vector<std::string>> query_agent_folder_item_ids(
    persistence::Connection& c, std::string_view agent_id) {
  return c.query_all(
      "SELECT items.id FROM items JOIN sources ON sources.id = items.source_id "
      "WHERE items.present = 1 AND items.kind = 'skill' AND sources.present = 1 "
      "AND json_extract(sources.metadata_json, '$.agentSourceKind') = 'user' "
      "AND json_extract(sources.metadata_json, '$.agentId') = ?1 ORDER BY items.id",
      persistence::read_first_column<std::string>, agent_id);
}

// The facts of the conflict for one candidate (none named: no candidate).
base::MessageResult<AgentConflictFacts> gather_facts(const persistence::StateStore& store,
                                                     const persistence::CenterSnapshot& center,
                                                     const persistence::AgentEntryPlan& entry,
                                                     const std::optional<std::string>& candidate) {
  // An application already on record for this center and agent means the entry is no longer an
  // unresolved conflict.
  if (CORVANE_TRY(load_agent_application(store, center.id, entry.agent_id))) {
    return persistence::fail(k_agent_conflict_stale);
  }
  // Only a real directory counts as the conflict handled here. A link, a plain file or an empty
  // place makes the request stale.
  const EntryObservation seen = CORVANE_TRY(inspect_agent_entry(store, center.id, entry));
  if (seen != EntryObservation::occupied("directory"))
    return persistence::fail(k_agent_conflict_stale);

  // The callback returns the reason to refuse the bundle, or nothing to accept it. No folder in
  // the result ends as stale, while an error of the check itself is passed on.
  const auto folder = CORVANE_TRY(persistence::check_stored_artifact(
      entry.entry_path, center.name,
      [](const persistence::ContentBundle& bundle) -> std::optional<std::string> {
        if (auto valid = content_contracts::validate_content_bundle(bundle); !valid) {
          return valid.error().message();
        }
        return std::nullopt;
      }));
  if (!folder) return persistence::fail(k_agent_conflict_stale);
  const auto stored = CORVANE_TRY(
      persistence::stored_artifact_content_hash(store.content_root(), center.artifact_hash));
  // Missing center content has its own error, apart from stale facts about the agent's folder.
  if (!stored) return persistence::fail(k_center_content_missing);

  AgentConflictFacts facts;
  facts.center = center;
  facts.entry = entry;
  // This is the content hash read for the stored artifact, not artifact_hash itself, because the
  // preview compares it with entry_hash.
  facts.center_hash = *stored;
  facts.entry_hash = content_contracts::content_hash(*folder);
  // The identity stands beside the hash so that a different folder with equal content at the same
  // path still changes the token.
  facts.entry_identity = CORVANE_TRY(persistence::entry_identity_text_of_path(entry.entry_path));
  if (candidate) {
    // A named candidate that no longer lies at the entry makes the whole request stale; it is not
    // silently dropped. Id and revision are therefore either both set or both empty.
    auto revision = CORVANE_TRY(load_conflict_candidate_source(store, *candidate, entry));
    if (!revision) return persistence::fail(k_agent_conflict_stale);
    facts.candidate_item_id = candidate;
    facts.candidate_revision = std::move(revision);
  }
  return facts;
}

}  // namespace

// The hash covers the written text, so field names and their order belong to the token: changing
// either gives another token for the same facts.
base::MessageResult<std::string> agent_conflict_preview_token(const AgentConflictFacts& facts) {
  std::string text;
  text.reserve(512);
  auto written = json::ObjectWriter(text)
                     .field("center", facts.center)
                     .field("entry", facts.entry)
                     .field("center_hash", facts.center_hash)
                     .field("entry_hash", facts.entry_hash)
                     .field("entry_identity", facts.entry_identity)
                     .field("candidate_item_id", facts.candidate_item_id)
                     .field("candidate_revision", facts.candidate_revision)
                     .field("choice", std::string(k_choice_use_center))
                     .finish();
  if (!written) return persistence::fail(written.error().to_string());
  return base::sha256_hex(text);
}

// Identifies what was asked, not what was found: the facts enter only through the preview token. A
// stored mutation keeps a fingerprint that load_agent_conflict_mutation compares, so another field
// name or order here would no longer match the ones already recorded.
std::string agent_conflict_request_fingerprint(std::string_view center_id,
                                               std::string_view agent_id,
                                               const std::optional<std::string>& candidate_item_id,
                                               std::string_view preview_token,
                                               std::string_view request_id) {
  std::string text;
  text.reserve(256);
  // Only strings: the writer cannot fail.
  (void)json::ObjectWriter(text)
      .field("centerId", std::string(center_id))
      .field("agentId", std::string(agent_id))
      .field("candidateItemId", candidate_item_id)
      .field("choice", std::string(k_choice_use_center))
      .field("previewToken", std::string(preview_token))
      .field("requestId", std::string(request_id))
      .finish();
  return base::sha256_hex(text);
}

base::MessageResult<AgentConflictPreview> preview_agent_conflict(
    const persistence::StateStore& store, const std::string& center_id,
    const persistence::AgentEntryPlan& entry, const std::optional<std::string>& candidate_item_id) {
  const auto center = CORVANE_TRY(load_center_with_origin(store, center_id));
  if (!center) return persistence::fail(k_skill_not_found);
  // The first pass runs without a found candidate, so a stale entry or missing content fails
  // before the search begins.
  AgentConflictFacts facts = CORVANE_TRY(gather_facts(store, *center, entry, candidate_item_id));
  if (!candidate_item_id) {
    // A found candidate is checked like a named one, so its revision is read under the same
    // rules that the resolution applies.
    if (auto found = CORVANE_TRY(find_agent_conflict_candidate(store, entry))) {
      // Everything is gathered anew instead of adding the candidate to the earlier facts, so the
      // hashes and the identity are read again along with the revision.
      facts = CORVANE_TRY(gather_facts(store, *center, entry, found));
    }
  }
  AgentConflictPreview preview;
  preview.token = CORVANE_TRY(agent_conflict_preview_token(facts));
  // Equal content is no error: the folder still occupies the entry, and the preview only reports
  // that nothing differs. This and the token read the facts, so both come before the move below.
  preview.content_differs = facts.center_hash != facts.entry_hash;
  preview.facts = std::move(facts);
  return preview;
}

// Returns the first item, by id, that lies at the entry, or empty when none does. An item whose
// facts cannot be read ends the search with an error.
base::MessageResult<std::optional<std::string>> find_agent_conflict_candidate(
    const persistence::StateStore& store, const persistence::AgentEntryPlan& entry) {
  auto ids = with_conflict_connection(store, [&](persistence::Connection& c) {
    return persistence::statement_result(query_agent_folder_item_ids(c, entry.agent_id));
  });
  if (!ids) return std::unexpected(ids.error());
  for (const std::string& id : *ids) {
    if (CORVANE_TRY(load_conflict_candidate_source(store, id, entry))) {
      return std::optional<std::string>(id);
    }
  }
  return std::optional<std::string>();
}

// Empty stands for two cases: no row with this id, or an item that is not the agent's folder at
// the entry. Facts that cannot be read are an error instead.
base::MessageResult<std::optional<std::string>> load_conflict_candidate_source(
    const persistence::StateStore& store, std::string_view item_id,
    const persistence::AgentEntryPlan& entry) {
  auto row = with_conflict_connection(store, [&](persistence::Connection& c) {
    return persistence::statement_result(query_conflict_source_item(c, item_id));
  });
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return revision_at_entry(**row, entry);
}

// Works on the caller's connection, so the updates belong to whatever transaction is open on it.
// Items are marked as not present and their rows are kept.
base::MessageResult<void> retire_agent_folder_items(persistence::Connection& c,
                                                    const persistence::AgentEntryPlan& entry) {
  // The ids are read in full first, because the updates below change the column this query filters
  // on.
  const std::vector<std::string> ids =
      CORVANE_TRY(persistence::statement_result(query_agent_folder_item_ids(c, entry.agent_id)));
  for (const std::string& id : ids) {
    const auto item = CORVANE_TRY(persistence::statement_result(query_conflict_source_item(c, id)));
    if (!item) continue;
    // An item whose source facts cannot be read is not known to be this folder: it stays.
    auto revision = revision_at_entry(*item, entry);
    if (!revision || !*revision) continue;
    CORVANE_TRY(persistence::statement_result(
        c.execute("UPDATE items SET present = 0 WHERE id = ?1 AND present = 1", id)));
  }
  return {};
}

base::MessageResult<persistence::AgentConflictMutation> read_agent_conflict_mutation(
    std::string_view payload) {
  auto mutation = persistence::decode_stored_record<persistence::AgentConflictMutation>(payload);
  if (!mutation) return persistence::fail(mutation.error().to_string());
  return std::move(*mutation);
}

base::MessageResult<std::string> serialize_agent_conflict_mutation(
    const persistence::AgentConflictMutation& mutation) {
  auto text = persistence::encode_stored_record(mutation);
  if (!text) return persistence::fail(text.error().to_string());
  return std::move(*text);
}

// Tells a new request from a repeated one. No row gives empty; a completed row with the same
// fingerprint gives the request id back, so a repeated "r1" is answered with "r1" without doing
// the work again. The same id with another fingerprint is a conflict, whatever the row's state.
base::MessageResult<std::optional<std::string>> load_agent_conflict_mutation(
    const persistence::StateStore& store, std::string_view request_id,
    std::string_view fingerprint) {
  auto row = with_conflict_connection(store, [&](persistence::Connection& c) {
    return persistence::statement_result(c.query_optional(
        "SELECT kind, state, payload FROM mutations WHERE id = ?1",
        persistence::read_columns<std::string, std::string, std::string>, std::string(request_id)));
  });
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  const auto& [kind, state, payload] = **row;
  // The kind is checked before the payload is decoded, since a row of another kind holds another
  // sort of record.
  if (kind != persistence::mutation_kind_resolve_agent_conflict)
    return persistence::fail(k_application_request_conflict);
  const persistence::AgentConflictMutation mutation =
      CORVANE_TRY(read_agent_conflict_mutation(payload));
  if (mutation.fingerprint != fingerprint) return persistence::fail(k_application_request_conflict);
  if (state == "completed") return std::optional<std::string>(std::string(request_id));
  if (state == "rolled_back") return persistence::fail(k_application_request_rolled_back);
  // A row still prepared or committed ends up here: its outcome is open until recovery has settled
  // it.
  return persistence::fail(k_application_recovery_required);
}

// Starts from the scope of the content change, or from an empty one, and adds the center, agent,
// paths, names and candidate of the conflict itself.
persistence::MutationScope agent_conflict_scope(
    const persistence::AgentConflictMutation& mutation) {
  persistence::MutationScope scope = mutation.content
                                         ? content::content_mutation_scope(*mutation.content)
                                         : persistence::MutationScope{};
  scope.center_ids.insert(mutation.center.id);
  scope.agent_ids.insert(mutation.entry.agent_id);
  scope.paths.insert(mutation.entry.entry_path);
  if (mutation.rename_path) {
    scope.paths.insert(*mutation.rename_path);
    // A last name that is not valid UTF-8 gets no name key; the path itself is already in the
    // scope.
    if (auto name = last_component(*mutation.rename_path); name && base::is_valid_utf8(*name)) {
      scope.skill_name_keys.insert(content_contracts::name_key(*name));
    }
  }
  scope.skill_name_keys.insert(content_contracts::name_key(mutation.center.name));
  if (mutation.candidate_item_id) scope.item_ids.insert(*mutation.candidate_item_id);
  return scope;
}

base::MessageResult<persistence::MutationScope> agent_conflict_scope_of_payload(
    std::string_view payload) {
  return agent_conflict_scope(CORVANE_TRY(read_agent_conflict_mutation(payload)));
}

// Doubt counts as residue: a path that cannot be tested or a content record that cannot be encoded
// or checked gives true. Only a payload that cannot be read is an error.
base::MessageResult<bool> agent_conflict_residue_exists(std::string_view payload) {
  const persistence::AgentConflictMutation mutation =
      CORVANE_TRY(read_agent_conflict_mutation(payload));
  // A path that cannot even be tested is kept listed: recovery will look at it again.
  auto present = [](const fs::path& path) {
    auto exists = entry_exists(path);
    return !exists || *exists;
  };
  if (mutation.replacement) {
    // The anchor is looked at only when the record names no old_staging.
    if (mutation.replacement->old_staging) {
      if (present(*mutation.replacement->old_staging)) return true;
    } else if (mutation.replacement->anchor) {
      if (present(*mutation.replacement->anchor)) return true;
    }
  }
  if (mutation.backup && present(mutation.backup->backup)) return true;
  if (mutation.creation && present(mutation.creation->staging)) return true;
  if (mutation.content) {
    auto text = persistence::encode_stored_record(*mutation.content);
    if (!text) return true;
    auto pending = content::content_mutation_cleanup_pending(*text);
    return !pending || *pending;
  }
  return false;
}

base::MessageResult<persistence::EntryIdentity> created_entry_identity(
    const persistence::AgentConflictMutation& mutation) {
  return resolved_entry_identity(mutation);
}

}  // namespace corvane::lifecycle::conflicts

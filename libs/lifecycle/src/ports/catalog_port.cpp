/*
 * Answers catalog queries and starts content changes for one state store. Queries return message
 * results, while most changes return a LifecycleFailure that pairs a text with the ids of the
 * agents in the way. Such a block comes either from a check made ahead of the flow or from a
 * "blocked" alternative inside the flow's successful result, and small helpers turn both into the
 * same failure. Flows that change content, conflicts or originals also receive the default entry
 * scope builder.
 */
#include "corvane/lifecycle/ports/catalog_port.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "corvane/base/utf8.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/content_contracts/front_matter.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/lifecycle/conflicts/agent_conflict_facts.hpp"
#include "corvane/lifecycle/entries/application_rows.hpp"
#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/lifecycle/entries/lifecycle_transaction.hpp"
#include "corvane/lifecycle/entries/stored_content.hpp"
#include "corvane/lifecycle/recovery/managed_state_composition.hpp"
#include "corvane/lifecycle/removal/skill_removal.hpp"
#include "corvane/persistence/artifacts/content_scan.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/catalog/catalog_lookups.hpp"
#include "corvane/persistence/catalog/content_versions.hpp"
#include "corvane/persistence/catalog/usage_queries.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/journal/journal_listings.hpp"
#include "corvane/persistence/journal/unfinished_listing.hpp"
#include "corvane/platform/fs/entry_status.hpp"

namespace corvane::lifecycle {
namespace {

// The words of `text` (valid UTF-8) joined by single blanks.
std::string join_white_space_runs(std::string_view text) {
  std::string joined;
  std::size_t position = 0;
  // A blank is only remembered here and written when the next word starts, so a run becomes one
  // blank and trailing white space vanishes: "  a \t b " gives "a b".
  bool pending_blank = false;
  while (position < text.size()) {
    const std::size_t start = position;
    const auto code_point = base::decode_utf8_at(text, position);
    // Decoding moves `position` past the code point, which is what ends the loop. Text that can't
    // be decoded stops it early, and the words joined so far are returned.
    if (!code_point) break;
    if (base::is_unicode_white_space(*code_point)) {
      // With nothing joined yet, the white space is leading and no blank is owed.
      pending_blank = !joined.empty();
      continue;
    }
    if (pending_blank) joined.push_back(' ');
    pending_blank = false;
    joined.append(text.substr(start, position - start));
  }
  return joined;
}

// At most `limit` + 1 bytes, so that a longer file shows as longer.
std::optional<std::string> read_bounded_file(const std::filesystem::path& path,
                                             std::uint64_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  // The extra byte is what reveals a file over the limit: with a limit of 10, a 10-byte file
  // yields 10 bytes, while a 50-byte file yields 11. Callers must compare the size with the limit
  // themselves.
  bytes.resize(limit + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets the end and fail bits but not the bad bit, so it counts as
  // a normal read. Testing the stream as a whole here would reject every file within the limit.
  if (in.bad()) return std::nullopt;
  // Cuts the buffer back to the bytes really read; otherwise the zero fill from the first resize
  // would pass for content.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

}  // namespace

base::MessageResult<std::optional<std::vector<std::string>>>
StateStoreCatalogPort::inactive_agents_using_center(const std::string& center_id) const {
  return persistence::inactive_agents_using_center(store_, center_id);
}

base::MessageResult<std::vector<persistence::CenterSnapshot>>
StateStoreCatalogPort::list_skill_centers() const {
  return lifecycle::list_skill_centers(store_);
}

base::MessageResult<std::optional<persistence::CenterSnapshot>> StateStoreCatalogPort::load_center(
    const std::string& center_id) const {
  return load_center_with_origin(store_, center_id);
}

// Compares name keys, not raw names, so two spellings with the same key match. The first match in
// the order of list_skill_centers wins, and no match gives an empty optional, not an error.
base::MessageResult<std::optional<persistence::CenterSnapshot>>
StateStoreCatalogPort::find_skill_center_by_name(const std::string& name) const {
  const std::string key = content_contracts::name_key(name);
  auto centers = CORVANE_TRY(list_skill_centers());
  for (persistence::CenterSnapshot& center : centers) {
    if (content_contracts::name_key(center.name) == key) return std::optional(std::move(center));
  }
  return std::optional<persistence::CenterSnapshot>();
}

base::MessageResult<std::vector<PendingCandidate>>
StateStoreCatalogPort::list_pending_same_name_candidates(
    const persistence::CenterSnapshot& center) const {
  auto rows = persistence::with_connection<LifecycleFamily>(
      store_.database(),
      [&](persistence::Connection& c)
          -> base::MessageResult<std::vector<persistence::PendingCandidateRow>> {
        // Keeps pending, present skills whose content differs from the center's. For a center hash
        // "h1", an item with "h1" is dropped, while items with "h2" or an empty hash stay. The
        // inner joins also drop items that have no decision or no source row.
        return persistence::statement_result(c.query_all(
            "SELECT i.id, i.name, i.content_hash, s.name, i.relative_path FROM items i "
            "JOIN decisions d ON d.item_id = i.id JOIN sources s ON s.id = i.source_id "
            "WHERE i.kind = 'skill' AND i.present = 1 AND s.present = 1 "
            "AND (i.content_hash = '' OR i.content_hash <> ?1) AND d.decision = 'pending' "
            "ORDER BY s.name, i.relative_path, i.id",
            persistence::read_pending_candidate_row, center.artifact_hash));
      });
  if (!rows) return persistence::fail(rows.error());
  // The name is matched here and not in the query because name_key is a C++ function. Filtering in
  // this loop keeps the order the query set: source name, relative path, then id.
  const std::string key = content_contracts::name_key(center.name);
  std::vector<PendingCandidate> kept;
  for (persistence::PendingCandidateRow& row : *rows) {
    if (content_contracts::name_key(row.name) != key) continue;
    // A source without a name is reported with an empty string, so the candidate is still listed.
    kept.push_back(PendingCandidate{std::move(row.id), std::move(row.name),
                                    std::move(row.content_hash), row.source_name.value_or(""),
                                    std::move(row.relative_path)});
  }
  return kept;
}

base::MessageResult<std::filesystem::path> StateStoreCatalogPort::artifact_path(
    const std::string& artifact_hash) const {
  return stored_artifact_path(store_, artifact_hash);
}

base::MessageResult<std::optional<std::string>> StateStoreCatalogPort::stored_artifact_content_hash(
    const std::string& artifact_hash) const {
  return stored_center_content_hash(store_, artifact_hash);
}

base::MessageResult<std::optional<persistence::ContentBundle>>
StateStoreCatalogPort::read_center_artifact(const persistence::CenterSnapshot& center) const {
  return lifecycle::read_center_artifact(store_, center);
}

base::MessageResult<std::optional<persistence::ContentBundle>>
StateStoreCatalogPort::read_unmanaged_entry_bundle(const std::filesystem::path& folder,
                                                   const std::string& name) const {
  auto bundle = CORVANE_TRY(observed_bundle(
      persistence::scan_artifact_health(folder, name, k_unmanaged_agent_entry_origin)));
  // An empty bundle is passed on as "nothing to read" before validation, so callers must tell it
  // apart from a bundle that fails its checks, which comes back as an error.
  if (!bundle) return bundle;
  if (auto valid = content_contracts::validate_content_bundle(*bundle); !valid) {
    return persistence::fail(valid.error().message());
  }
  return bundle;
}

base::MessageResult<std::optional<std::string>> StateStoreCatalogPort::unmanaged_entry_content_hash(
    const std::filesystem::path& folder, const std::string& name) const {
  // Scans for digests, which avoids holding the file bytes just to get a hash. The same origin
  // constant as in read_unmanaged_entry_bundle is used, so both methods scan under the same
  // setting.
  persistence::DigestObservation scanned =
      persistence::scan_artifact_digests(folder, name, k_unmanaged_agent_entry_origin);
  // The bundle holds every path and flag, only the bytes are left out: the checks on it are
  // those of the bundle read whole.
  auto outline = CORVANE_TRY(observed_bundle(scanned.observation));
  if (!outline) return std::optional<std::string>();
  if (auto valid = content_contracts::validate_content_bundle(*outline); !valid) {
    return persistence::fail(valid.error().message());
  }
  // The hash comes from the scan that was just validated, not from a second one, so the checks and
  // the hash describe the same observation.
  return std::optional<std::string>(persistence::content_hash_of(scanned));
}

base::MessageResult<std::string> StateStoreCatalogPort::entry_identity_json_of_path(
    const std::filesystem::path& path) const {
  return persistence::serialize_entry_identity(CORVANE_TRY(read_entry_identity(path)));
}

// Deletes stored content only after two looks find no reference to it. A reference at the first
// look is the error artifact_still_referenced, while one at the second look is a success that
// leaves the content in place. Success therefore doesn't prove that the content is gone.
base::MessageResult<void> StateStoreCatalogPort::delete_unreferenced_artifact(
    const std::string& artifact_hash) const {
  // Held until the method returns, so both looks and the deletion happen under the same lock.
  auto lock = store_.acquire_mutation_lock();
  if (!lock) return persistence::fail(lock.error().text());
  // Kept as a lambda so that each use queries the store again; a stored answer would make the
  // second look pointless. A failed query is an error and never counts as "not referenced".
  auto referenced = [&]() -> base::MessageResult<bool> {
    auto answer = persistence::artifact_hash_referenced(store_, artifact_hash);
    if (!answer) return persistence::fail(answer.error().message());
    return *answer;
  };
  if (CORVANE_TRY(referenced())) return persistence::fail("artifact_still_referenced");
  // The path itself is not used. The call matters for its failure, which ends the method before
  // anything is deleted.
  CORVANE_TRY(artifact_path(artifact_hash));
  // A change may have taken the hash up since the first look; then it stays.
  if (CORVANE_TRY(referenced())) return {};
  if (auto deleted = persistence::delete_stored_artifact(store_.content_root(), artifact_hash);
      !deleted) {
    return persistence::fail(deleted.error().message());
  }
  return {};
}

base::MessageResult<std::vector<persistence::UnfinishedMutation>>
StateStoreCatalogPort::list_unfinished_mutations() const {
  // Each kind's own leftover test decides whether a completed entry is still shown.
  auto checks = recovery::default_cleanup_checks(store_);
  // The member agent_original_exists decides for the whole set: when it is set, leftovers_
  // replaces all the default leftover tests at once, and the other checks stay as built. Setting
  // other members of leftovers_ without it has no effect here.
  if (leftovers_.agent_original_exists) checks.leftovers = leftovers_;
  auto listed = persistence::list_unfinished_mutations_port(store_, checks);
  if (!listed) return persistence::fail(listed.error().text());
  return std::move(*listed);
}

base::MessageResult<std::optional<persistence::ContentSourceSnapshot>>
StateStoreCatalogPort::load_source_check(const std::string& center_id) const {
  return lifecycle::load_source_check(store_, center_id);
}

base::MessageResult<std::vector<persistence::PreparedContentVersion>>
StateStoreCatalogPort::list_content_versions(const std::string& center_id) const {
  return persistence::list_content_versions(store_, center_id);
}

// Chooses between four outcomes: a missing manifest gives a "content missing" marker, an oversized
// one gives empty metadata, an unreadable one is an error, and otherwise a description is looked
// for. The description kept in the database wins over the manifest's front matter.
base::MessageResult<CenterMetadata> StateStoreCatalogPort::center_metadata(
    const persistence::CenterSnapshot& center) const {
  const std::filesystem::path manifest =
      CORVANE_TRY(artifact_path(center.artifact_hash)) / "SKILL.md";
  // The stored manifest is looked at first: a skill whose content is gone has no description
  // to show, whatever translation is kept for it, and one whose manifest is too large to read
  // simply shows none rather than failing every view that lists it.
  auto status = platform::inspect_entry(manifest);
  // A failed status and an entry that isn't a regular file, such as a folder named SKILL.md, are
  // both treated as missing content and not as an error.
  if (!status || !status->is_regular_file()) {
    return CenterMetadata{std::nullopt, std::string(conflicts::k_center_content_missing)};
  }
  if (status->size > k_center_manifest_max_bytes) return CenterMetadata{};
  auto text = read_bounded_file(manifest, k_center_manifest_max_bytes);
  // The size is tested again because the file may have grown since its status was taken; the
  // bounded read then returns one byte over the limit. Invalid UTF-8 must be refused here, since
  // join_white_space_runs relies on valid text.
  if (!text || text->size() > k_center_manifest_max_bytes || !base::is_valid_utf8(*text)) {
    return persistence::fail(k_skill_metadata_unavailable);
  }
  auto translation = persistence::with_connection<LifecycleFamily>(
      store_.database(),
      [&](persistence::Connection& c) -> base::MessageResult<std::optional<std::string>> {
        return persistence::statement_result(persistence::query_center_description(c, center.id));
      });
  if (!translation) return persistence::fail(translation.error());

  CenterMetadata metadata;
  // An empty stored description counts as none, so the front matter still gets its turn.
  if (*translation && !(*translation)->empty()) metadata.description = std::move(**translation);
  if (metadata.description) return metadata;
  if (auto described = content_contracts::describe_skill_front_matter(*text)) {
    // A description spread over several lines becomes a single line. If it holds nothing but white
    // space, the field stays unset instead of becoming an empty string.
    std::string joined = join_white_space_runs(*described);
    if (!joined.empty()) metadata.description = std::move(joined);
  }
  return metadata;
}

base::MessageResult<std::optional<CenterOrigin>> StateStoreCatalogPort::list_center_origin_sources(
    const std::string& center_id) const {
  return persistence::with_connection<LifecycleFamily>(
      store_.database(),
      [&](persistence::Connection& c) -> base::MessageResult<std::optional<CenterOrigin>> {
        return persistence::statement_result(load_origin_source(c, center_id));
      });
}

base::MessageResult<std::vector<originals::AgentOriginalSummary>>
StateStoreCatalogPort::list_center_originals(const std::string& center_id) const {
  return originals::list_center_originals(store_, center_id);
}

}  // namespace corvane::lifecycle

namespace corvane::lifecycle {
namespace {

// The empty list marks a failure that names no blocking agents; blocked_by makes the kind that
// does.
LifecycleFailure lifecycle_text(std::string text) { return LifecycleFailure{std::move(text), {}}; }

// Lifts a message result into a lifecycle result. The value is moved through unchanged, and an
// error keeps its text with an empty agent list.
template <typename T>
LifecycleResult<T> lifecycle_result(base::MessageResult<T> result) {
  if (!result) return std::unexpected(lifecycle_text(std::move(result).error()));
  return std::move(*result);
}

LifecycleFailure blocked_by(std::vector<std::string> agent_ids) {
  // The text must be built before the return statement, which moves the ids away.
  std::string text =
      content_contracts::LibraryError::agent_extensions_inactive(agent_ids).message();
  return LifecycleFailure{std::move(text), std::move(agent_ids)};
}

// The agents that would block a change of the center, asked before the flow is entered so that
// they come back as a list; the flow asks again under mutation.lock.
LifecycleResult<void> ensure_agents_active(const persistence::StateStore& store,
                                           const std::string& center_id) {
  auto blocked = inactive_agents_using_center(store, center_id);
  if (!blocked) return std::unexpected(lifecycle_text(std::move(blocked).error()));
  // No list and an empty list both mean that nothing blocks the change. A failed query was already
  // returned above as a plain text failure, so it never passes for "no agents".
  if (*blocked && !(*blocked)->empty()) return std::unexpected(blocked_by(std::move(**blocked)));
  return {};
}

// The preview lists a skill's entry paths in agent order; the preservation compares them sorted.
preservation::SourceConflictPreservationRequest with_sorted_entry_paths(
    preservation::SourceConflictPreservationRequest request) {
  for (preservation::PreservationMember& member : request.members) {
    // Sorts a copy, as the request is taken by value, so the caller keeps its own order. Only the
    // paths within a member are sorted, for example b, a into a, b; the members stay where they
    // are.
    std::sort(member.entry_paths.begin(), member.entry_paths.end());
  }
  return request;
}

}  // namespace

ManagedStateResult<void> StateStoreCatalogPort::commit_source_check(
    const std::string& center_id, const std::optional<persistence::ContentSourceSnapshot>& expected,
    const persistence::ContentSourceSnapshot& next) const {
  return store_source_check_result(store_, recovery::default_entry_scope_builder(), center_id,
                                   expected, next);
}

LifecycleResult<content::ContentChangeOutcome> StateStoreCatalogPort::sync_skill(
    const persistence::CenterSnapshot& center, const persistence::ContentBundle& bundle,
    std::string_view reason, const std::optional<std::filesystem::path>& git_executable,
    const std::optional<persistence::ContentSourceSnapshot>& source_check) const {
  // No agent check runs ahead of this flow, unlike in restore_skill_version, and its result is
  // returned without passing through lifecycle_result.
  return content::sync_skill_locked(store_, center, bundle, reason, git_executable, source_check,
                                    recovery::default_entry_scope_builder());
}

LifecycleResult<content::ContentChangeOutcome> StateStoreCatalogPort::restore_skill_version(
    const persistence::CenterSnapshot& center, const std::string& version_id,
    const std::filesystem::path& git_executable) const {
  // Gives the caller the blocking agents as a list. If an agent turns inactive only after this
  // check, the flow's own refusal passes through lifecycle_result and arrives as text with an
  // empty list.
  CORVANE_TRY(ensure_agents_active(store_, center.id));
  return lifecycle_result(content::store_restore_skill_version(
      store_, center, version_id, git_executable, recovery::default_entry_scope_builder()));
}

LifecycleResult<preservation::SourceConflictPreservationOutcome>
StateStoreCatalogPort::preserve_source_conflict(
    const preservation::SourceConflictPreservationRequest& request) const {
  preservation::PreservationContext context;
  context.pending_scope = recovery::default_entry_scope_builder();
  auto preserved = preservation::store_preserve_source_conflict(
      store_, with_sorted_entry_paths(request), context);
  if (!preserved) return std::unexpected(lifecycle_text(std::move(preserved).error()));
  // Being blocked is one of the flow's regular answers, not an error, so it has to be looked for
  // in the successful result. Without this branch the std::get below would throw on a blocked
  // outcome.
  if (auto* blocked = std::get_if<preservation::PreservationBlocked>(&*preserved)) {
    return std::unexpected(blocked_by(std::move(blocked->agent_ids)));
  }
  return std::get<preservation::SourceConflictPreservationOutcome>(std::move(*preserved));
}

base::MessageResult<ContentRemovalImpact> StateStoreCatalogPort::load_managed_skill(
    const std::string& center_id) const {
  return query_managed_skill(store_, center_id);
}

LifecycleResult<SkillRemovalOutcome> StateStoreCatalogPort::remove_skill(
    const SkillRemovalRequest& request, const std::optional<std::filesystem::path>& git) const {
  // Checked before the context is built, so a blocked removal returns the agent ids without
  // entering the flow.
  CORVANE_TRY(ensure_agents_active(store_, request.impact.center_id));
  SkillRemovalContext context;
  // An absent git executable is handed over as an empty path, since the context field is a plain
  // path and not an optional.
  context.git = git.value_or(std::filesystem::path());
  context.pending_scope = recovery::default_entry_scope_builder();
  return lifecycle_result(remove_skill_locked(store_, context, request));
}

base::MessageResult<std::optional<std::string>> StateStoreCatalogPort::find_conflict_candidate(
    const persistence::AgentEntryPlan& entry) const {
  return conflicts::find_agent_conflict_candidate(store_, entry);
}

base::MessageResult<std::optional<std::string>>
StateStoreCatalogPort::load_conflict_candidate_source(
    const std::string& item_id, const persistence::AgentEntryPlan& entry) const {
  return conflicts::load_conflict_candidate_source(store_, item_id, entry);
}

base::MessageResult<std::optional<std::string>> StateStoreCatalogPort::load_agent_conflict_mutation(
    const std::string& request_id, const std::string& fingerprint) const {
  return conflicts::load_agent_conflict_mutation(store_, request_id, fingerprint);
}

LifecycleResult<std::string> StateStoreCatalogPort::store_resolve_agent_conflict(
    const conflicts::AgentConflictResolution& resolution) const {
  conflicts::AgentConflictContext context;
  context.pending_scope = recovery::default_entry_scope_builder();
  auto resolved = conflicts::store_resolve_agent_conflict(store_, context, resolution);
  if (!resolved) return std::unexpected(lifecycle_text(std::move(resolved).error()));
  // The result has to be tested for the blocked case first: the return below takes the completed
  // alternative directly and would throw on the other one. On success only the request id is
  // passed on.
  if (auto* blocked = std::get_if<conflicts::AgentConflictBlocked>(&*resolved)) {
    return std::unexpected(blocked_by(std::move(blocked->agent_ids)));
  }
  return std::get<conflicts::AgentConflictCompleted>(*resolved).request_id;
}

base::MessageResult<std::optional<std::string>>
StateStoreCatalogPort::check_original_restore_replay(const std::string& request_id,
                                                     const std::string& fingerprint) const {
  return originals::check_original_restore_replay(store_, request_id, fingerprint);
}

// Bundles the lookups that the two original-restoring flows call back into. Each lambda holds its
// own copy of the store and none captures the port, so the context doesn't depend on this object
// staying alive.
originals::OriginalRestoreContext StateStoreCatalogPort::original_restore_context() const {
  originals::OriginalRestoreContext context;
  context.load_center_with_origin = [store = store_](std::string_view center_id) {
    // The callback receives a string view while the lookup takes a std::string, hence the explicit
    // copy.
    return load_center_with_origin(store, std::string(center_id));
  };
  context.validate_agent_entry_plan = [store = store_](const persistence::CenterSnapshot& center,
                                                       const persistence::AgentEntryPlan& plan) {
    return validate_entry_plan(store, center, plan);
  };
  // The return type is spelled out because the body returns both an error, through CORVANE_TRY,
  // and a plain bool; deduction would settle on bool and leave no room for the error.
  context.entry_is_managed_link =
      [store = store_](const persistence::CenterSnapshot& center,
                       const persistence::AgentEntryPlan& plan) -> base::MessageResult<bool> {
    const EntryObservation seen = CORVANE_TRY(inspect_agent_entry(store, center.id, plan));
    // Only managed_current counts as a managed link; every other kind answers false. A failed
    // inspection has already returned as an error, so false always rests on a real observation.
    return seen.kind == EntryObservation::Kind::managed_current;
  };
  context.pending_scope = recovery::default_entry_scope_builder();
  return context;
}

namespace {

// Shared by both restore methods below, so they report alike: an error becomes text without
// agents, a block carries its agent ids, and a finished restore yields its request id.
LifecycleResult<std::string> restore_outcome(
    base::MessageResult<originals::RestoreOutcome> outcome) {
  if (!outcome) return std::unexpected(lifecycle_text(std::move(outcome).error()));
  if (auto* blocked = std::get_if<originals::RestoreBlocked>(&*outcome)) {
    return std::unexpected(blocked_by(std::move(blocked->agent_ids)));
  }
  return std::get<originals::RestoreDone>(*outcome).request_id;
}

}  // namespace

LifecycleResult<std::string> StateStoreCatalogPort::store_restore_agent_original(
    const persistence::AgentOriginalRestoreRequest& request) const {
  // The context is built anew for each call and passed as a temporary, so nothing set in it
  // carries over to the next restore.
  return restore_outcome(
      originals::store_restore_agent_original(store_, original_restore_context(), request));
}

// Runs the export flow in place of the direct restore, but with the same context and the same
// reading of the outcome, so callers can handle both results in one way.
LifecycleResult<std::string> StateStoreCatalogPort::request_agent_original_restore(
    const originals::OriginalExportRequest& request) const {
  return restore_outcome(
      originals::store_export_agent_original(store_, original_restore_context(), request));
}

}  // namespace corvane::lifecycle

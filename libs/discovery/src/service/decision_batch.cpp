// Applying a batch of candidate decisions: the preview and its confirmation, a planning pass
// that checks every candidate before anything is written, then the writes (the releases of
// managed candidates in one batch, the ingests in one batch, then the decision rows) and, when
// one fails, the progress of what was done.
#include <map>
#include <set>

#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/discovery/service/discovery_service.hpp"
#include "service/decision_internals.hpp"

namespace corvane::discovery {
namespace {

using detail::preflight_failure;

struct PlanEntry {
  std::string item_id;
  Decision decision = Decision::pending;
  StoredItem item;
  // To take into the library as a new skill, or into the same-name skill of the same content.
  std::optional<ContentBundle> content;
  // A same-name skill whose stored content equals the candidate's, which the candidate joins.
  std::optional<CenterSnapshot> joins;
};

// The candidates are those the preview has just read under the same lock.
std::expected<std::vector<PlanEntry>, DiscoveryError> plan_decisions(
    const DecisionContext& context, const std::vector<DecisionChange>& preflight,
    detail::LoadedCandidates& loaded, std::chrono::milliseconds provider_wait) {
  std::vector<PlanEntry> plan;
  plan.reserve(preflight.size());
  // Each name key taken in, with the plan entry that first took it and that entry's content
  // hash. A content is hashed only once a second one of its name comes: a batch of different
  // names, the common one, is not hashed here (the library hashes what it takes in itself).
  struct FirstOfName {
    std::size_t entry = 0;
    std::optional<std::string> hash;
  };
  std::map<std::string, FirstOfName, std::less<>> batch_names;
  for (const DecisionChange& change : preflight) {
    PlanEntry entry{change.item_id, change.decision, {}, {}, {}};
    if (auto found = loaded.find(change.item_id); found != loaded.end()) {
      entry.item = std::move(found->second);
    } else {
      entry.item = CORVANE_TRY(detail::load_candidate(context, change.item_id));
    }
    if (change.decision == Decision::managed && entry.item.decision != Decision::managed) {
      // Read under the store's lock: a provider busy beyond the wait answers "source_busy".
      auto bundle = context.content->read_candidate_content_within(entry.item, provider_wait);
      if (!bundle) {
        return std::unexpected(DiscoveryError::item_failed(
            change.item_id, bundle.error().code, bundle.error().message, bundle.error().entry));
      }
      // A skill larger than the library keeps is refused with that reason before any copy.
      if (auto bounded = content_contracts::check_skill_bounds(*bundle); !bounded) {
        return std::unexpected(DiscoveryError::item_failed(
            change.item_id, content_contracts::k_skill_too_large_code, std::move(bounded).error()));
      }
      // So is one whose name no backup can carry (a device name such as CON, one of
      // " * : < > ? | \, a last dot or space, ".git").
      if (auto refused = detail::unkeepable_name(change.item_id,
                                                 content_contracts::normalize_name(bundle->name))) {
        return std::unexpected(std::move(*refused));
      }
      auto checked = context.library->check_ingest(*bundle);
      if (checked) {
        entry.content = std::move(*bundle);
      } else if (const auto* conflict = checked.error().get_if<LibraryError::NameConflict>()) {
        auto found = context.library->find_center_by_name(conflict->detail);
        if (!found) {
          return std::unexpected(preflight_failure(change.item_id, found.error().message()));
        }
        if (!*found) {
          return std::unexpected(DiscoveryError::item_failed(change.item_id, k_stale_candidate,
                                                             "conflicting Skill was removed"));
        }
        auto measured = context.library->measure_center_content((*found)->artifact_hash);
        if (!measured) {
          return std::unexpected(preflight_failure(change.item_id, measured.error().message()));
        }
        const std::string hash = content_contracts::content_hash(*bundle);
        if (*measured != hash) {
          return std::unexpected(DiscoveryError::name_conflict(DiscoveryConflict{
              change.item_id, bundle->name, hash, **found, ConflictRelation::different}));
        }
        // The skill's recorded hash differs (an older form) but its stored files are the
        // candidate's: the candidate joins it rather than being reported done untouched.
        entry.joins = std::move(**found);
      } else {
        return std::unexpected(preflight_failure(change.item_id, checked.error().message()));
      }
    }
    if (entry.content) {
      auto [it, inserted] = batch_names.try_emplace(
          content_contracts::name_key(entry.content->name), FirstOfName{plan.size(), {}});
      if (!inserted) {
        FirstOfName& first = it->second;
        if (!first.hash) first.hash = content_contracts::content_hash(*plan[first.entry].content);
        if (*first.hash != content_contracts::content_hash(*entry.content)) {
          return std::unexpected(DiscoveryError::item_failed(
              change.item_id, k_skill_name_conflict,
              "different Skill contents in this batch have the same name"));
        }
      }
    }
    plan.push_back(std::move(entry));
  }
  return plan;
}

bool is_release(const PlanEntry& entry) {
  return !entry.content && !entry.joins && entry.item.decision == Decision::managed &&
         entry.decision != Decision::managed;
}

UnmanagedDecision unmanaged(Decision decision) {
  return decision == Decision::ignored ? UnmanagedDecision::ignored : UnmanagedDecision::pending;
}

}  // namespace

std::expected<std::vector<std::string>, DiscoveryError> DiscoveryService::set_discovery_decisions(
    const std::vector<DecisionChange>& changes,
    const std::optional<std::string>& confirmation) const {
  std::vector<std::string> item_ids;
  item_ids.reserve(changes.size());
  for (const DecisionChange& change : changes) item_ids.push_back(change.item_id);
  auto lock = managed_state_->claim_candidates(item_ids);
  if (!lock) {
    return std::unexpected(DiscoveryError::item_failed(
        changes.empty() ? std::string(k_discovery_target) : changes.front().item_id,
        lock.error().code, lock.error().message));
  }
  const DecisionContext& context = *decisions_;

  detail::LoadedCandidates loaded;
  const DecisionPreview preview =
      CORVANE_TRY(detail::preview_decision_impact(context, changes, &loaded));
  if (confirmation) {
    if (*confirmation != preview.confirmation) {
      return std::unexpected(DiscoveryError::preview_stale());
    }
  } else if (!preview.removals.empty()) {
    return std::unexpected(DiscoveryError::confirmation_required());
  }
  const auto preflight = CORVANE_TRY(detail::validate_decision_batch(changes));
  std::vector<PlanEntry> plan =
      CORVANE_TRY(plan_decisions(context, preflight, loaded, decision_read_wait_));

  // What was carried out, by plan index, and where the first failure stopped the batch.
  std::vector<bool> done(plan.size(), false);
  std::optional<std::size_t> failed;
  std::string failure_message;
  // Set when the intake stopped for want of space: the disk is the cause, not the entry where it
  // stopped, which is reported as not started with the rest.
  std::optional<std::uint64_t> space_needed;
  // Or, where the bytes are there, for want of file slots: the files and folders needed.
  std::optional<std::uint64_t> files_needed;
  auto progress = [&]() {
    BatchProgress report;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      if (failed && i == *failed && !space_needed && !files_needed) {
        report.failed = plan[i].item_id;
      } else if (done[i]) {
        report.completed.push_back(plan[i].item_id);
      } else {
        report.not_started.push_back(plan[i].item_id);
      }
    }
    return report;
  };

  // The releases, one batch.
  std::vector<RemovalRequest> releases;
  std::map<std::string, std::size_t, std::less<>> index_of;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    index_of.emplace(plan[i].item_id, i);
    if (is_release(plan[i])) releases.push_back({plan[i].item_id, unmanaged(plan[i].decision)});
  }
  if (!releases.empty()) {
    if (auto released = context.library->remove_managed_items(releases); !released) {
      RemovalBatchFailure& failure = released.error();
      // Blocked before anything went: nothing changed, and the blocking agents are the answer.
      // Blocked part-way, the candidates already released must be reported as such.
      if (failure.removed_item_ids.empty()) {
        if (const auto* blocked = failure.error.get_if<LibraryError::AgentExtensionsInactive>()) {
          return std::unexpected(DiscoveryError::agent_extensions_inactive(blocked->agent_ids));
        }
      }
      for (const std::string& removed : failure.removed_item_ids) {
        if (auto it = index_of.find(removed); it != index_of.end()) done[it->second] = true;
      }
      if (auto it = index_of.find(failure.failed_item_id); it != index_of.end()) {
        failed = it->second;
      }
      BatchProgress report = progress();
      if (!failed) report.failed = failure.failed_item_id;
      const auto* refused = failure.error.get_if<LibraryError::RemovalFailed>();
      if (refused && refused->message == k_agent_root_unwritable) {
        return std::unexpected(DiscoveryError::batch_stopped_at_unwritable_agent_folder(
            std::move(report), failure.error.message()));
      }
      return std::unexpected(
          DiscoveryError::batch_failed(std::move(report), failure.error.message()));
    }
    for (const RemovalRequest& request : releases) done[index_of.at(request.item_id)] = true;
  }

  // The ingests, one batch in plan order; the first that fails ends the batch there. The
  // contents move to the batch (a whole source's files are not held twice); each entry's
  // content stays engaged, which marks it an ingest below.
  std::vector<ContentBundle> bundles;
  std::vector<std::size_t> bundle_entries;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (!plan[i].content) continue;
    bundles.push_back(std::move(*plan[i].content));
    bundle_entries.push_back(i);
  }
  std::size_t stop = plan.size();
  bool edited_content = false;
  std::string edited_skill;
  if (!bundles.empty()) {
    IngestBatchResult ingested = context.library->ingest_batch(bundles);
    for (std::size_t k = 0; k < ingested.ingested.size() && k < bundle_entries.size(); ++k) {
      done[bundle_entries[k]] = true;
    }
    if (ingested.failure && ingested.ingested.size() < bundle_entries.size()) {
      stop = bundle_entries[ingested.ingested.size()];
      failed = stop;
      failure_message = ingested.failure->message();
      space_needed = ingested.space_needed;
      files_needed = ingested.files_needed;
      if (const auto* edited = ingested.failure->get_if<LibraryError::ContentConflict>()) {
        edited_content = true;
        edited_skill = edited->with;
      }
    }
  }

  // The decision rows and the joins of the entries before the stop, in plan order.
  for (std::size_t i = 0; i < stop; ++i) {
    const PlanEntry& entry = plan[i];
    if (done[i] || entry.content) continue;
    std::optional<std::string> error;
    if (entry.joins) {
      if (auto joined = context.library->adopt_item(entry.joins->id, entry.item_id); !joined) {
        error = joined.error().message();
      }
    } else if (entry.decision != Decision::managed || entry.item.decision == Decision::managed) {
      if (auto set = context.candidates->set_item_decision(entry.item_id, entry.decision); !set) {
        error = std::move(set).error();
      }
    }
    if (error) {
      // An entry before the intake's stop failed of its own accord: that is the answer.
      failed = i;
      failure_message = std::move(*error);
      space_needed.reset();
      files_needed.reset();
      edited_content = false;
      break;
    }
    done[i] = true;
  }
  if (failed && space_needed) {
    return std::unexpected(
        DiscoveryError::batch_short_of_space(progress(), failure_message, *space_needed));
  }
  if (failed && files_needed) {
    return std::unexpected(
        DiscoveryError::batch_short_of_file_slots(progress(), failure_message, *files_needed));
  }
  if (failed && edited_content) {
    return std::unexpected(
        DiscoveryError::batch_stopped_at_edited_content(progress(), failure_message, edited_skill));
  }
  if (failed) return std::unexpected(DiscoveryError::batch_failed(progress(), failure_message));

  std::vector<std::string> completed;
  completed.reserve(plan.size());
  for (const PlanEntry& entry : plan) completed.push_back(entry.item_id);
  return completed;
}

}  // namespace corvane::discovery

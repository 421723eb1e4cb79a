// Taking candidates' content into the library: each bundle one journaled "ingest" change, the
// steps of a batch run together (stage, journal, publish, version, commit), and every failure
// undone in a fixed order so that a crash at any point leaves journal rows recovery can finish.
#include "corvane/lifecycle/ingest/library_ingest.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include "corvane/base/uuid.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/platform/fs/entry_status.hpp"

namespace corvane::lifecycle {
namespace {

using persistence::CenterSnapshot;
using persistence::ContentBundle;
using persistence::LibraryError;
using persistence::LibraryResult;
using persistence::PreparedIngest;
using persistence::StagedArtifact;

// One bundle on its way in, and how far it got.
struct PendingIngest {
  PreparedIngest ingest;
  bool journaled = false;
  bool published = false;
  // This ingest moved the content to its published place; one that found it there already
  // (another skill's, or an earlier bundle of the batch) never deletes it.
  bool owns_publication = false;
};

// The disk that holds the library, or the user's quota on it, ran out. A file operation says so
// by its error number; the state database (SQLite's "database or disk is full") and what the
// artifact store passes on as text say it in words.
bool says_out_of_space(std::string_view text) {
  for (const std::string_view words :
       {std::string_view("database or disk is full"), std::string_view(std::strerror(ENOSPC)),
        std::string_view(std::strerror(EDQUOT))}) {
    if (text.find(words) != std::string_view::npos) return true;
  }
  return false;
}

bool is_out_of_space(const LibraryError& error) {
  if (const auto* io = error.get_if<LibraryError::Io>()) return io->error.is_out_of_space();
  if (const auto* repository = error.get_if<LibraryError::Repository>()) {
    return says_out_of_space(repository->detail);
  }
  if (const auto* artifact = error.get_if<LibraryError::Artifact>()) {
    return says_out_of_space(artifact->detail);
  }
  return false;
}

// What the bundles of `extent` need that the disk lacks: the file slots where it has the bytes,
// else the bytes.
void tell_shortage(persistence::ArtifactStore& artifacts, const persistence::IntakeExtent& extent,
                   IngestBatchResult& result) {
  if (auto files = artifacts.intake_files_short(extent)) {
    result.files_needed = *files;
  } else {
    result.space_needed = artifacts.intake_space_needed(extent);
  }
}

bool published_folder_exists(const std::filesystem::path& path) {
  auto status = platform::resolve_entry(path);
  return status && status->is_directory();
}

// What the admission check found for a bundle: the skill it joins, if any.
struct Admission {
  std::optional<CenterSnapshot> joins;
};

// A bundle the store would refuse once copied (over a skill's bounds) is refused before.
LibraryResult<void> check_bundle(const ContentBundle& bundle) {
  CORVANE_TRY(content_contracts::validate_content_bundle(bundle));
  if (auto bounded = content_contracts::check_skill_bounds(bundle); !bounded) {
    return std::unexpected(LibraryError::invalid_bundle(std::move(bounded).error()));
  }
  return {};
}

}  // namespace

LibraryResult<void> check_library_ingest(persistence::LibraryRepository& library,
                                         const ContentBundle& bundle) {
  CORVANE_TRY(check_bundle(bundle));
  if (auto existing = CORVANE_TRY(library.center_of_item(bundle.origin))) {
    return std::unexpected(LibraryError::already_managed(bundle.origin, existing->id));
  }
  const std::string name = content_contracts::normalize_bundle_name(bundle);
  const auto same_name = CORVANE_TRY(library.center_by_name(name));
  if (!same_name) return {};
  if (content_contracts::content_hash(bundle) == same_name->artifact_hash) return {};
  return std::unexpected(LibraryError::name_conflict(same_name->id, same_name->name));
}

IngestBatchResult ingest_library_bundles(persistence::LibraryRepository& library,
                                         persistence::ArtifactStore& artifacts,
                                         const std::optional<std::filesystem::path>& git,
                                         const base::Clock& clock,
                                         const std::vector<ContentBundle>& bundles,
                                         const StoredContentCheck& check_stored) {
  IngestBatchResult result;
  if (bundles.empty()) return result;
  // A full disk is found before anything is copied, with how much the intake needs, rather
  // than half-way through it.
  const persistence::IntakeExtent extent = persistence::intake_extent(bundles);
  if (auto room = artifacts.check_space_for_intake(extent); !room) {
    if (is_out_of_space(room.error())) tell_shortage(artifacts, extent, result);
    result.failure = std::move(room).error();
    return result;
  }
  const bool deferred = bundles.size() > k_flush_each_bundle_limit;
  auto new_id = [&] { return base::Uuid::new_v7(clock).to_string(); };

  std::vector<PendingIngest> pending;
  // Set by the first failure: the error, reported at the bundle `failed_at`.
  std::optional<LibraryError> failure;
  std::size_t failed_at = bundles.size();
  // Whether any step ran out of space. The disk can fill after the check above (another program
  // writing), and then a later step's failure (an earlier bundle's journal or commit on the same
  // full disk) may be the one reported: the answer is still the lack of space.
  bool out_of_space = false;
  auto fail_at = [&](std::size_t index, LibraryError error) {
    out_of_space = out_of_space || is_out_of_space(error);
    if (index < failed_at) {
      failed_at = index;
      failure = std::move(error);
    }
  };

  // Undoes the ingests from `first` on, the last first, so that the ingest that published a
  // hash is undone after every later one that found it published. A step that fails stops the
  // undoing (the rest is left to recovery) and becomes the error reported.
  auto undo_from = [&](std::size_t first) {
    for (std::size_t k = pending.size(); k-- > first;) {
      PendingIngest& entry = pending[k];
      const StagedArtifact& artifact = entry.ingest.artifact;
      // The store deletes a publication only while no row of the library names its hash.
      auto released = entry.owns_publication ? artifacts.release_staged_artifact(artifact)
                                             : artifacts.discard_staged_artifact(artifact);
      if (!released) {
        failure = std::move(released).error();
        break;
      }
      if (entry.journaled) {
        if (auto undone = library.roll_back_ingest(entry.ingest.operation_id); !undone) {
          failure = std::move(undone).error();
          break;
        }
      }
    }
    pending.resize(first);
  };

  // Admission and staging, bundle by bundle; nothing is journaled yet.
  std::map<std::string, std::size_t, std::less<>> batch_names;
  std::map<std::string, std::size_t, std::less<>> batch_items;
  for (std::size_t i = 0; i < bundles.size(); ++i) {
    ContentBundle bundle = bundles[i];
    bundle.name = content_contracts::normalize_bundle_name(bundle);
    const std::string hash = content_contracts::content_hash(bundle);
    const std::string key = content_contracts::name_key(bundle.name);
    auto admitted = [&]() -> LibraryResult<Admission> {
      CORVANE_TRY(check_bundle(bundle));
      if (auto found = batch_items.find(bundle.origin); found != batch_items.end()) {
        return std::unexpected(
            LibraryError::already_managed(bundle.origin, pending[found->second].ingest.center.id));
      }
      if (auto existing = CORVANE_TRY(library.center_of_item(bundle.origin))) {
        return std::unexpected(LibraryError::already_managed(bundle.origin, existing->id));
      }
      // A skill an earlier bundle of the batch creates counts as the library's.
      if (auto found = batch_names.find(key); found != batch_names.end()) {
        const CenterSnapshot& center = pending[found->second].ingest.center;
        if (center.artifact_hash != hash) {
          return std::unexpected(LibraryError::name_conflict(center.id, center.name));
        }
        return Admission{center};
      }
      auto same_name = CORVANE_TRY(library.center_by_name(bundle.name));
      if (same_name && same_name->artifact_hash != hash) {
        return std::unexpected(LibraryError::name_conflict(same_name->id, same_name->name));
      }
      return Admission{std::move(same_name)};
    }();
    if (!admitted) {
      fail_at(i, std::move(admitted).error());
      break;
    }
    if (check_stored) {
      if (auto checked = check_stored(bundle, hash); !checked) {
        fail_at(i, std::move(checked).error());
        break;
      }
    }
    PreparedIngest ingest;
    ingest.operation_id = new_id();
    if (admitted->joins) {
      ingest.center.id = admitted->joins->id;
      ingest.center.name = admitted->joins->name;
    } else {
      ingest.center.id = new_id();
      ingest.center.name = bundle.name;
    }
    ingest.center.kind = persistence::ContentKind::skill;
    ingest.center.origin_item_id = bundle.origin;
    ingest.origin_item_id = bundle.origin;
    ingest.git_executable = git;
    auto staged = deferred ? artifacts.stage_artifact_unflushed(ingest.operation_id, bundle)
                           : artifacts.stage_artifact(ingest.operation_id, bundle);
    if (!staged) {
      fail_at(i, std::move(staged).error());
      break;
    }
    ingest.center.artifact_hash = staged->artifact_hash;
    ingest.artifact = std::move(*staged);
    batch_items.emplace(bundle.origin, pending.size());
    if (!admitted->joins) batch_names.emplace(key, pending.size());
    pending.push_back(PendingIngest{std::move(ingest)});
  }
  // What the bundles that did not go in need free, as the check above would have said.
  auto finish = [&]() -> IngestBatchResult {
    result.failure = std::move(failure);
    if (result.failure && out_of_space) {
      tell_shortage(artifacts, persistence::intake_extent(bundles, result.ingested.size()), result);
    }
    return std::move(result);
  };
  if (pending.empty()) return finish();

  // Journal first: no content moves without a prepared row that names it.
  std::vector<PreparedIngest> ingests;
  std::vector<std::string> ids;
  for (const PendingIngest& entry : pending) {
    ingests.push_back(entry.ingest);
    ids.push_back(entry.ingest.operation_id);
  }
  auto journaled = library.prepare_ingests(ingests);
  // After a failure any of the rows may be there; rolling back one that is not is harmless.
  for (PendingIngest& entry : pending) entry.journaled = true;
  if (!journaled) {
    fail_at(0, std::move(journaled).error());
    undo_from(0);
    return finish();
  }
  auto flush = [&]() -> LibraryResult<void> {
    if (!deferred) return {};
    return artifacts.flush_artifact_writes();
  };
  if (auto flushed = flush(); !flushed) {
    fail_at(0, std::move(flushed).error());
    undo_from(0);
    return finish();
  }

  // Publish.
  for (std::size_t k = 0; k < pending.size(); ++k) {
    PendingIngest& entry = pending[k];
    const bool there_before = published_folder_exists(entry.ingest.artifact.final_path);
    auto published = deferred ? artifacts.publish_staged_artifact_unflushed(entry.ingest.artifact)
                              : artifacts.publish_staged_artifact(entry.ingest.artifact);
    if (!published) {
      fail_at(k, std::move(published).error());
      undo_from(k);
      break;
    }
    entry.published = true;
    entry.owns_publication = !there_before;
  }
  if (!pending.empty()) {
    if (auto flushed = flush(); !flushed) {
      fail_at(0, std::move(flushed).error());
      undo_from(0);
    }
  }

  // Version: every new skill's first version through one Git process.
  if (!pending.empty()) {
    ids.resize(pending.size());
    if (auto versioned = library.record_ingest_versions(ids); !versioned) {
      fail_at(0, std::move(versioned).error());
      undo_from(0);
    }
  }

  // Commit, in one transaction up to the first ingest that fails.
  if (!pending.empty()) {
    persistence::IngestCommits commits = library.commit_prepared_ingests(ids);
    const std::size_t committed = commits.committed.size();
    result.ingested = std::move(commits.committed);
    if (commits.failure || committed < pending.size()) {
      fail_at(committed, commits.failure ? std::move(*commits.failure)
                                         : LibraryError::repository("ingest was not committed"));
      undo_from(committed);
    }
  }
  return finish();
}

}  // namespace corvane::lifecycle

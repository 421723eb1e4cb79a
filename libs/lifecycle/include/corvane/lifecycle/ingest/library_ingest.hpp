// Taking candidates' content into the library as managed skills: the admission check, and the
// ingest of a batch of bundles, each one journaled "ingest" change over the store's library
// repository and artifact store.
//
// Journal first, content next, commit last, each step for the whole batch: the bundles are
// staged, journaled as "prepared" in one transaction, published, versioned through one Git
// process and committed in one transaction. Bundles of one batch with the same name key and
// content go into one skill. A failure undoes the failed bundle and every later one; the content
// of a hash is deleted only by the ingest that published it and only while no row of the library
// names it. Their crash recovery is ingest_recovery.hpp.
//
// The caller holds mutation.lock. Blocking; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "corvane/base/clock.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/content_bundle.hpp"
#include "corvane/persistence/artifacts/library_error.hpp"
#include "corvane/persistence/catalog/library_repository.hpp"
#include "corvane/persistence/records/center_snapshot.hpp"

namespace corvane::lifecycle {

// Many bundles taken in at once: the library skills of those that went in, in order, and the
// failure of the first that did not (the bundle at index `ingested.size()`). That one and every
// bundle after it left nothing behind.
struct IngestBatchResult {
  std::vector<persistence::CenterSnapshot> ingested;
  std::optional<persistence::LibraryError> failure;
  // Set when the disk that holds the library had too little free space to begin, or ran out
  // (ENOSPC, EDQUOT) on the way: the bytes the bundles that did not go in need free, for the user
  // to be told.
  std::optional<std::uint64_t> space_needed;
  // Instead, when the disk has those bytes but too few file slots (no inodes left, or a quota on
  // their number): the files and folders those bundles make.
  std::optional<std::uint64_t> files_needed;
};

// At most this many bundles are each made durable as they are written (one flush of what each
// staging wrote); a larger batch flushes what all of them wrote once after staging and once
// after publishing.
inline constexpr std::size_t k_flush_each_bundle_limit = 4;

// Whether the bundle may be taken in: a valid bundle within a skill's bounds (entries, depth,
// bytes: check_skill_bounds) whose item has no skill yet, and whose name is free or belongs to a
// skill with the same content. Fails with the invalid-bundle, already-managed or name-conflict
// variant. An ingest runs the same check for each bundle before it copies any.
persistence::LibraryResult<void> check_library_ingest(persistence::LibraryRepository& library,
                                                      const persistence::ContentBundle& bundle);

// Asked of each bundle (its name normalized) with its content hash before it is staged: the
// store's folder of that hash may already be there, holding edits an agent made through a
// link into it since. A failure refuses the bundle, which ends the batch there.
using StoredContentCheck = std::function<persistence::LibraryResult<void>(
    const persistence::ContentBundle& bundle, std::string_view artifact_hash)>;

// Takes each bundle in, in order, up to the first failure; new operation and skill ids come from
// `clock` (version 7). `git` is the Git program the version ledger runs, when one is known.
IngestBatchResult ingest_library_bundles(persistence::LibraryRepository& library,
                                         persistence::ArtifactStore& artifacts,
                                         const std::optional<std::filesystem::path>& git,
                                         const base::Clock& clock,
                                         const std::vector<persistence::ContentBundle>& bundles,
                                         const StoredContentCheck& check_stored = {});

}  // namespace corvane::lifecycle

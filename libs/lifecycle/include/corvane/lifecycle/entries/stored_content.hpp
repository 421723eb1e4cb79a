// The store reads of a library skill's stored content that the flows and the ports share: the
// skill centers in library order, a center's stored artifact read back as a bundle, and the
// content hash of an artifact computed afresh. A hash that is not an artifact hash ("v2-" and 64
// lowercase digits, or the 64 digits alone) is refused before it becomes a path.
//
// Failures are texts. Thread-safety: any thread; each read locks the one connection once or
// reads only files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/artifacts/content_bundle.hpp"
#include "corvane/persistence/artifacts/content_scan.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/records/center_snapshot.hpp"

namespace corvane::lifecycle {

// Every skill center ordered by normalized name, name and id, each with its first origin item.
base::MessageResult<std::vector<persistence::CenterSnapshot>> list_skill_centers(
    const persistence::StateStore& store);

// The folder of an artifact hash in the store's content root.
base::MessageResult<std::filesystem::path> stored_artifact_path(
    const persistence::StateStore& store, const std::string& artifact_hash);

// None when the artifact is not stored; a skill without an origin item labels the bundle with
// its own id, so that its content can still be saved and compared.
base::MessageResult<std::optional<persistence::ContentBundle>> read_center_artifact(
    const persistence::StateStore& store, const persistence::CenterSnapshot& center);

// None when the artifact is not stored.
base::MessageResult<std::optional<std::string>> stored_center_content_hash(
    const persistence::StateStore& store, const std::string& artifact_hash);

// A content observation as a read: none for missing, the reason of an unreadable one.
base::MessageResult<std::optional<persistence::ContentBundle>> observed_bundle(
    persistence::ContentObservation seen);

}  // namespace corvane::lifecycle

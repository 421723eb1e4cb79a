// CenterSnapshot: one library skill as a journaled change saw it, embedded in most journal
// payloads. camelCase keys "id", "kind", "name", "artifactHash", "originItemId"; unknown keys
// skipped; in the array form all five elements are needed ("originItemId" null when absent).
// Values are not validated here. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/records/record_reading.hpp"
#include "corvane/persistence/records/stored_enums.hpp"

namespace corvane::persistence {

struct CenterSnapshot {
  std::string id;
  ContentKind kind = ContentKind::skill;
  std::string name;
  std::string artifact_hash;
  std::optional<std::string> origin_item_id;

  friend bool operator==(const CenterSnapshot&, const CenterSnapshot&) = default;
};

json::Status read_json(json::Reader& reader, CenterSnapshot& out);
json::Status write_json(std::string& out, const CenterSnapshot& center);

json::Result<std::optional<CenterSnapshot>> deserialize_optional_center_snapshot(
    json::Reader& reader);

// From buffered content (a flattened removal record): unit variants also as {"skill": {}},
// surplus elements reported as elements in sequence.
json::Result<CenterSnapshot> center_snapshot_from_content(const BufferedContent& content);
json::Result<std::optional<CenterSnapshot>> optional_center_snapshot_from_content(
    const BufferedContent& content);

}  // namespace corvane::persistence

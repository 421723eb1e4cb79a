// DescriptionTranslationOperation: the payload of a description translation operation (and of a
// source description operation), kept compact in `payload_json`; camelCase keys, unknown keys
// skipped. "commitMode" is left out when it is "draft" and reads as "draft" when absent. The
// owner, the lease and the cancel flag are columns of the row, never part of the payload.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/records/stored_enums.hpp"

namespace corvane::persistence {

// One item of an operation; "errorCode" may be absent in the object form (no code) and is
// always written, as null when there is none.
struct DescriptionTranslationItem {
  std::string item_id;
  std::string request_id;
  TranslationItemState state = TranslationItemState::queued;
  std::optional<std::string> error_code;

  friend bool operator==(const DescriptionTranslationItem&,
                         const DescriptionTranslationItem&) = default;
};

struct DescriptionTranslationOperation {
  std::string operation_id;
  std::string target_language;
  std::string agent_id;
  CommitMode commit_mode = CommitMode::draft;
  std::vector<DescriptionTranslationItem> items;

  friend bool operator==(const DescriptionTranslationOperation&,
                         const DescriptionTranslationOperation&) = default;
};

// "queued" and "running" are open; the other four states are final.
bool is_open(TranslationItemState state);

json::Status read_json(json::Reader& reader, DescriptionTranslationItem& out);
json::Status write_json(std::string& out, const DescriptionTranslationItem& item);
json::Status read_json(json::Reader& reader, DescriptionTranslationOperation& out);
json::Status write_json(std::string& out, const DescriptionTranslationOperation& operation);

}  // namespace corvane::persistence

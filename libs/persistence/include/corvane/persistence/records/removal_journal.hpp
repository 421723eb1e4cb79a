// RemovalJournal: the payload of a "remove_managed" journal row: the fields of a
// PreparedRemoval standing in one object together with "skill_intents" (agent id to enabled
// flag, empty when absent). Read only when a committed removal is rolled back, so the intents
// can be written back. Every member other than "skill_intents" is buffered whole, within the
// nesting budget, before the removal's fields are read from it. Pure functions; any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/records/prepared_removal.hpp"

namespace corvane::persistence {

struct RemovalJournal {
  PreparedRemoval removal;
  std::map<std::string, bool> skill_intents;

  friend bool operator==(const RemovalJournal&, const RemovalJournal&) = default;

  // One journal at the reader's position; object form only.
  static json::Result<RemovalJournal> deserialize(json::Reader& reader);
};

json::Status read_json(json::Reader& reader, RemovalJournal& out);
// The removal's five fields as the PreparedRemoval writer writes them, then "skill_intents".
json::Status write_json(std::string& out, const RemovalJournal& journal);

}  // namespace corvane::persistence

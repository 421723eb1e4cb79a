/*
 * Stores a RemovalJournal as one flat JSON object in which the fields of its PreparedRemoval sit
 * beside the journal's own skill_intents. Reading handles skill_intents at once and buffers the
 * other members, which are turned into the removal when the object ends. Writing does the reverse
 * by opening up the removal's finished text and appending the extra member.
 */
#include "corvane/persistence/records/removal_journal.hpp"

#include <vector>

#include "corvane/json/describe.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::persistence {

json::Result<RemovalJournal> RemovalJournal::deserialize(json::Reader& reader) {
  static constexpr std::string_view expected = "struct RemovalJournal";
  auto next = reader.peek();
  if (!next) return std::unexpected(reader.error_at_next(json::messages::eof_value));
  if (*next != '{') return std::unexpected(reader.invalid_type_here(expected));

  RemovalJournal journal;
  // Repeats are tracked by hand because this key does not go through a RecordReader. The flag does
  // not enforce presence: without the key, skill_intents keeps its initial value.
  bool intents_seen = false;
  std::vector<json::Member> buffered;
  CORVANE_TRY(
      reader.read_object(expected, [&](json::Reader& inner, std::string_view key) -> json::Status {
        if (key == "skill_intents") {
          if (intents_seen) return std::unexpected(json::detail::duplicate_field(key));
          intents_seen = true;
          return json::read(inner, journal.skill_intents);
        }
        // Keys are not judged here; PreparedRemoval::deserialize_content later picks out the ones
        // it knows and ignores the rest.
        buffered.push_back(
            json::Member{std::string(key), CORVANE_TRY(read_buffered_content(inner))});
        return {};
      }));
  auto removal = PreparedRemoval::deserialize_content(buffered);
  // Buffered members are read apart from the stream, so the reader supplies the position for the
  // error.
  if (!removal) return std::unexpected(reader.fix_position(std::move(removal).error()));
  journal.removal = std::move(*removal);
  return journal;
}

json::Status read_json(json::Reader& reader, RemovalJournal& out) {
  // A failed read returns before the assignment, so out keeps its earlier content.
  out = CORVANE_TRY(RemovalJournal::deserialize(reader));
  return {};
}

json::Status write_json(std::string& out, const RemovalJournal& journal) {
  // A separate string lets the closing brace be removed safely from the removal's own text, and
  // leaves out untouched if the removal can't be written.
  std::string removal;
  CORVANE_TRY(write_json(removal, journal.removal));
  removal.pop_back();  // the journal's own member follows the removal's fields
  out += removal;
  out += ",\"skill_intents\":";
  CORVANE_TRY(json::write(out, journal.skill_intents));
  out.push_back('}');
  return {};
}

}  // namespace corvane::persistence

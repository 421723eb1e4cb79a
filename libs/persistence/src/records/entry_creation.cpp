/*
 * Maps an EntryCreation to and from JSON, taking the key names from one shared table that also
 * answers lookups from key to field number. The table's order ties the reader, the writer and
 * field_id together.
 */
#include "corvane/persistence/records/entry_creation.hpp"

#include <array>

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::persistence {
namespace {

// Positions matter: the reader and writer pick keys by index. Inserting a name in the middle would
// pair the later keys with the wrong members, so the indexes below must move with it.
constexpr std::array<std::string_view, 5> k_creation_keys = {"entry", "target", "staging", "staged",
                                                             "allow_occupied_before_publication"};

}  // namespace

// Returns the position in the key table, for example 2 for "staging", and nullopt for a name that
// is not in it. The comparison is exact, including case.
std::optional<std::size_t> EntryCreation::field_id(std::string_view key) {
  for (std::size_t i = 0; i < k_creation_keys.size(); ++i) {
    if (k_creation_keys[i] == key) return i;
  }
  return std::nullopt;
}

json::Status read_json(json::Reader& reader, EntryCreation& out) {
  return json::RecordReader("EntryCreation")
      .required(k_creation_keys[0], out.entry)
      .required(k_creation_keys[1], out.target)
      .required(k_creation_keys[2], out.staging)
      .optional(k_creation_keys[3], out.staged)
      .defaulted(k_creation_keys[4], out.allow_occupied_before_publication, false)
      .read(reader);
}

json::Status write_json(std::string& out, const EntryCreation& creation) {
  return json::ObjectWriter(out)
      .field(k_creation_keys[0], creation.entry)
      .field(k_creation_keys[1], creation.target)
      .field(k_creation_keys[2], creation.staging)
      .field(k_creation_keys[3], creation.staged)
      .field(k_creation_keys[4], creation.allow_occupied_before_publication)
      .finish();
}

json::Result<std::optional<EntryCreation>> deserialize_optional_entry_creation(
    json::Reader& reader) {
  std::optional<EntryCreation> out;
  CORVANE_TRY(json::read(reader, out));
  return out;
}

}  // namespace corvane::persistence

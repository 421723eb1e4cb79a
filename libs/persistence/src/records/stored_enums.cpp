/*
 * Reads a stored enum name as its position in the caller's list, choosing the route by where the
 * reader gets its data.
 */
#include "corvane/persistence/records/stored_enums.hpp"

#include "corvane/json/record.hpp"

namespace corvane::persistence {

json::Status read_stored_enum(json::Reader& reader, std::size_t& index,
                              std::span<const std::string_view> names) {
  // A reader over an already parsed value is buffered and checked by unit_variant_from_content,
  // which also takes the one-key object form; other input goes to the toolkit's own variant
  // reader.
  if (reading_parsed_value(reader)) {
    BufferedContent content = CORVANE_TRY(read_buffered_content(reader));
    index = CORVANE_TRY(unit_variant_from_content(content, names));
    return {};
  }
  index = CORVANE_TRY(json::read_unit_variant(reader, names));
  return {};
}

}  // namespace corvane::persistence

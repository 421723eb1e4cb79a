/*
 * Turns a JSON argument into one source input or a list of them; both functions read each input
 * with read_text_map, so a lone input and a list element must have the same shape.
 */
#include "corvane/shell/wire/source_inputs.hpp"

#include "corvane/shell/wire/argument_reading.hpp"

namespace corvane::shell::wire {

json::Result<source_providers::SourceInput> source_input_from_value(const json::Value& value) {
  return read_argument_value<source_providers::SourceInput>(value, read_text_map);
}

json::Result<std::vector<source_providers::SourceInput>> source_inputs_from_value(
    const json::Value& value) {
  return read_argument_value<std::vector<source_providers::SourceInput>>(
      value, [](json::Reader& reader, std::vector<source_providers::SourceInput>& out) {
        return reader.read_array("a sequence", [&out](json::Reader& inner) -> json::Status {
          // Each element gets a fresh input, so no entry carries over from the one before, and it
          // joins the list only after its own read succeeded.
          source_providers::SourceInput input;
          CORVANE_TRY(read_text_map(inner, input));
          out.push_back(std::move(input));
          return {};
        });
      });
}

}  // namespace corvane::shell::wire

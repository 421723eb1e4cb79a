/*
 * Decodes discovery decisions from JSON arguments: a list of decision changes, read element by
 * element, and a single conflict resolution, matched by name.
 */
#include "corvane/shell/wire/decision_requests.hpp"

#include "corvane/shell/command_args.hpp"
#include "corvane/shell/wire/argument_reading.hpp"

namespace corvane::shell::wire {

json::Status read_decision_change(json::Reader& reader, discovery::DecisionChange& out) {
  return json::RecordReader("DecisionChange")
      .required("item_id", out.item_id)
      .required("decision", out.decision, enum_field<discovery::Decision>(k_decisions))
      .read(reader);
}

json::Result<std::vector<discovery::DecisionChange>> decision_changes_from_value(
    const json::Value& value) {
  return read_argument_value<std::vector<discovery::DecisionChange>>(
      value, [](json::Reader& reader, std::vector<discovery::DecisionChange>& out) {
        return reader.read_array("a sequence", [&out](json::Reader& inner) -> json::Status {
          // Each element gets a fresh change that is appended only after a successful read. Order
          // and repeated item ids are kept, and an empty array gives an empty vector.
          discovery::DecisionChange change;
          CORVANE_TRY(read_decision_change(inner, change));
          out.push_back(std::move(change));
          return {};
        });
      });
}

json::Result<discovery::ConflictResolution> conflict_resolution_from_value(
    const json::Value& value) {
  // The cast turns the index of the matched name into the enumerator, so the names listed for
  // ConflictResolution must stand in enumerator order.
  return static_cast<discovery::ConflictResolution>(
      CORVANE_TRY(unit_variant_of(value, enumeration_variants("ConflictResolution"))));
}

}  // namespace corvane::shell::wire

/*
 * Writes a refresh status as a JSON object and reads it back, either from such an object or from
 * an array holding the same six values in order. One numbering joins the two ways of reading: a
 * key's place in the table of keys is the field number that the key callback returns, and an array
 * element's index is used as that number directly. Both then store the value through the same
 * switch.
 */
#include "corvane/bootstrap/refresh_status.hpp"

#include <array>
#include <bitset>
#include <optional>

#include "corvane/json/describe.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/json/write.hpp"

namespace corvane::bootstrap {
namespace {

// The order is part of the format: an index here is the case number in read_field and the position
// in the array form. write_json spells the keys out itself, so a renamed key has to change there
// too.
constexpr std::array<std::string_view, 6> k_keys = {"id",          "state",           "targets",
                                                    "cancellable", "cancelRequested", "failures"};
constexpr std::string_view k_record = "RefreshStatus";

json::Status read_strings(json::Reader& reader, std::vector<std::string>& out) {
  out.clear();
  return reader.read_array("a sequence", [&](json::Reader& element) -> json::Status {
    out.push_back(CORVANE_TRY(element.read_string()));
    return {};
  });
}

json::Status read_field(json::Reader& reader, RefreshStatus& status, std::size_t field) {
  switch (field) {
    case 0:
      return reader.read_string_into(status.id);
    case 1:
      return reader.read_string_into(status.state);
    case 2:
      return read_strings(reader, status.targets);
    case 3:
      status.cancellable = CORVANE_TRY(reader.read_bool());
      return {};
    case 4:
      status.cancel_requested = CORVANE_TRY(reader.read_bool());
      return {};
    // Field 5, the last key. A key added to k_keys without its own case would land here and
    // overwrite the failures.
    default:
      return read_strings(reader, status.failures);
  }
}

// Texts only: the writer cannot fail.
void write_strings(std::string& out, const std::vector<std::string>& texts) {
  (void)json::write(out, texts);
}

}  // namespace

RefreshState RefreshStatus::state_value() const {
  if (state == "completed") return RefreshState::Completed;
  if (state == "partial") return RefreshState::Partial;
  if (state == "failed") return RefreshState::Failed;
  if (state == "cancelled") return RefreshState::Cancelled;
  // Any other text counts as running, an empty or unknown one included, so a misspelt state never
  // reads as finished.
  return RefreshState::Running;
}

void RefreshStatus::write_json(std::string& out) const {
  out += "{\"id\":";
  json::write_string(out, id);
  out += ",\"state\":";
  json::write_string(out, state);
  out += ",\"targets\":";
  write_strings(out, targets);
  out += ",\"cancellable\":";
  json::write_bool(out, cancellable);
  out += ",\"cancelRequested\":";
  json::write_bool(out, cancel_requested);
  out += ",\"failures\":";
  write_strings(out, failures);
  out.push_back('}');
}

std::string RefreshStatus::to_json() const {
  std::string out;
  write_json(out);
  return out;
}

json::Result<RefreshStatus> RefreshStatus::read(json::Reader& reader) {
  RefreshStatus status;
  std::bitset<k_keys.size()> seen;
  json::Reader::RecordCallbacks callbacks;
  callbacks.key = [&](std::string_view key) -> json::Result<std::optional<std::size_t>> {
    for (std::size_t i = 0; i < k_keys.size(); ++i) {
      if (k_keys[i] != key) continue;
      // A repeated key is an error, so a later value cannot silently replace an earlier one.
      if (seen[i]) return std::unexpected(json::detail::duplicate_field(key));
      seen[i] = true;
      return i;
    }
    // An unknown key gets no field number and is not an error here.
    return std::nullopt;
  };
  callbacks.value = [&](json::Reader& r, std::size_t field) {
    return read_field(r, status, field);
  };
  // Keys are checked in table order, so an object lacking both "failures" and "targets" is
  // reported as missing "targets".
  callbacks.object_end = [&]() -> json::Status {
    for (std::size_t i = 0; i < k_keys.size(); ++i) {
      if (!seen[i]) return std::unexpected(json::detail::missing_field(k_keys[i]));
    }
    return {};
  };
  callbacks.field_count = k_keys.size();
  // Serves the array form. With four elements, index 4 comes with `present` false, and the error
  // gives 4 as the length found where six were expected.
  callbacks.element = [&](json::Reader& r, std::size_t index, bool present) -> json::Status {
    if (!present) {
      return std::unexpected(json::detail::invalid_length(
          index, json::detail::struct_with_elements(k_record, k_keys.size())));
    }
    CORVANE_TRY(read_field(r, status, index));
    return {};
  };
  CORVANE_TRY(reader.read_record(json::detail::struct_expected(k_record), callbacks));
  return status;
}

json::Result<RefreshStatus> RefreshStatus::read(std::string_view bytes) {
  json::Reader reader(bytes);
  RefreshStatus status = CORVANE_TRY(read(reader));
  // The text must hold one status and nothing more; the overload above leaves the rest of the
  // input to its caller.
  CORVANE_TRY(reader.end());
  return status;
}

}  // namespace corvane::bootstrap

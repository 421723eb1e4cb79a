/*
 * Decodes agent identities and entry plans from JSON text, handing an identity over only once all
 * its required fields have been read.
 */
#include "corvane/extension_runtime/contracts/agent_identity.hpp"

#include "corvane/json/record.hpp"

namespace corvane::extension_runtime {

json::Status read_json(json::Reader& reader, Identity& out) {
  Identity identity;
  std::uint64_t order = 0;
  CORVANE_TRY(json::RecordReader("Identity")
                  .required("agentId", identity.agent_id)
                  .required("displayName", identity.display_name)
                  .required("order", order,
                            [](json::Reader& field, std::uint64_t& value) -> json::Status {
                              // The limit is the largest 16-bit value, so the cast after the read
                              // loses nothing: 65535 passes, while 65536 is refused here instead
                              // of wrapping to 0.
                              value = CORVANE_TRY(field.read_unsigned(65535, "u16"));
                              return {};
                            })
                  .required("cli", identity.cli)
                  .required("skillsRoot", identity.skills_root)
                  .read(reader));
  identity.order = static_cast<std::uint16_t>(order);
  out = std::move(identity);
  return {};
}

json::Result<Identity> deserialize_identity(std::string_view text) {
  return json::read_stored_record<Identity>(text);
}

// Decodes the record only; whether its agent and paths are the expected ones is for the caller to
// compare, as skill_target does.
json::Result<persistence::AgentEntryPlan> deserialize_agent_entry_plan(std::string_view text) {
  return json::read_stored_record<persistence::AgentEntryPlan>(text);
}

}  // namespace corvane::extension_runtime

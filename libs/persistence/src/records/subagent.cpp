/*
 * Reads and writes subagents and their skill references as JSON objects, and offers readers for an
 * optional subagent and for lists of both. The readers for whole values start from an empty
 * container and return it only when the complete read succeeds, so callers never get a partial
 * list.
 */
#include "corvane/persistence/records/subagent.hpp"

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::persistence {

json::Status read_skill_reference(json::Reader& reader, SubagentSkillReference& out) {
  // Unknown keys are refused here, whereas read_subagent leaves the toolkit's default in place. A
  // key added to the reference must therefore be added to reader and writer together.
  return json::RecordReader("SubagentSkillReference", json::UnknownFields::reject)
      .required("nameKey", out.name_key)
      .read(reader);
}

json::Status write_skill_reference(std::string& out, const SubagentSkillReference& reference) {
  return json::ObjectWriter(out).field("nameKey", reference.name_key).finish();
}

// All six fields are required, members included, so a subagent without skills still needs its
// members key.
json::Status read_subagent(json::Reader& reader, Subagent& out) {
  return json::RecordReader("Subagent")
      .required("id", out.id)
      .required("name", out.name)
      .required("description", out.description)
      .required("rolePrompt", out.role_prompt)
      .required("revision", out.revision)
      .required("members", out.members)
      .read(reader);
}

json::Status write_subagent(std::string& out, const Subagent& subagent) {
  return json::ObjectWriter(out)
      .field("id", subagent.id)
      .field("name", subagent.name)
      .field("description", subagent.description)
      .field("rolePrompt", subagent.role_prompt)
      .field("revision", subagent.revision)
      .field("members", subagent.members)
      .finish();
}

json::Result<std::optional<Subagent>> deserialize_optional_subagent(json::Reader& reader) {
  // An empty optional means that the input held no subagent; a damaged one is an error.
  std::optional<Subagent> out;
  CORVANE_TRY(json::read(reader, out));
  return out;
}

json::Result<std::vector<Subagent>> deserialize_subagent_list(json::Reader& reader) {
  std::vector<Subagent> out;
  // An error in one subagent ends the read and drops those already collected.
  CORVANE_TRY(json::read(reader, out));
  return out;
}

json::Result<std::vector<SubagentSkillReference>> deserialize_skill_reference_list(
    json::Reader& reader) {
  std::vector<SubagentSkillReference> out;
  CORVANE_TRY(json::read(reader, out));
  return out;
}

}  // namespace corvane::persistence

/*
 * Translates the subagent records to and from JSON text. Each reader fills the caller's record
 * field by field and each writer emits the same key names, so the two sides of a pair have to
 * change together. Errors come back as a status or result, and what a failed call left in its
 * output is not a whole record.
 */
#include "corvane/persistence/records/subagent_installation.hpp"

#include <filesystem>

namespace corvane::persistence {

using content_contracts::SubagentInstallation;
using content_contracts::SubagentInstallationChange;

json::Status read_subagent_installation(json::Reader& reader, SubagentInstallation& out) {
  return json::RecordReader("SubagentInstallation")
      .required("subagentId", out.subagent_id)
      .required("agentId", out.agent_id)
      .required("revision", out.revision)
      .custom("homePath", true,
              [&out](json::Reader& inner) -> json::Status {
                // Stored only once the path string has been read; a field that fails later does
                // not undo it, so the caller drops `out` on an error.
                out.home_path = CORVANE_TRY(inner.read_path_string());
                return {};
              })
      .required("files", out.files)
      .read(reader);
}

json::Status write_subagent_installation(std::string& out,
                                         const SubagentInstallation& installation) {
  json::ObjectWriter writer(out);
  writer.field("subagentId", installation.subagent_id)
      .field("agentId", installation.agent_id)
      .field("revision", installation.revision);
  // The home is held as text but written as a path, so a home that is not UTF-8 is refused.
  if (auto written =
          json::write_path(writer.key("homePath"), std::filesystem::path(installation.home_path));
      !written) {
    // Leaves before finish(), so the text in `out` is then an incomplete object.
    return written;
  }
  return writer.field("files", installation.files).finish();
}

// Either side may be absent, and a change with neither still reads without an error here.
json::Status read_installation_change(json::Reader& reader, SubagentInstallationChange& out) {
  return json::RecordReader("SubagentInstallationChange")
      .optional("before", out.before)
      .optional("after", out.after)
      .read(reader);
}

json::Status write_installation_change(std::string& out, const SubagentInstallationChange& change) {
  return json::ObjectWriter(out)
      .field("before", change.before)
      .field("after", change.after)
      .finish();
}

// A state that lacks one of the lists is refused rather than read as having none.
json::Status read_json(json::Reader& reader, SubagentsState& out) {
  return json::RecordReader("SubagentsState")
      .required("subagents", out.subagents)
      .required("installations", out.installations)
      .read(reader);
}

json::Status write_json(std::string& out, const SubagentsState& state) {
  return json::ObjectWriter(out)
      .field("subagents", state.subagents)
      .field("installations", state.installations)
      .finish();
}

json::Status read_json(json::Reader& reader, SubagentChange& out) {
  return json::RecordReader("SubagentChange")
      .optional("before", out.before)
      .optional("after", out.after)
      .read(reader);
}

json::Status write_json(std::string& out, const SubagentChange& change) {
  return json::ObjectWriter(out)
      .field("before", change.before)
      .field("after", change.after)
      .finish();
}

json::Result<std::optional<SubagentInstallation>> deserialize_optional_subagent_installation(
    json::Reader& reader) {
  // An empty optional is a successful read with no installation; only a failed read gives an error
  // result.
  std::optional<SubagentInstallation> out;
  CORVANE_TRY(json::read(reader, out));
  return out;
}

}  // namespace corvane::persistence

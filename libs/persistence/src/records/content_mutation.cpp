/*
 * Stores a ContentMutation, and the EntryTransition records that go with it, as JSON objects with
 * snake_case keys. Each type has a reader and a writer that share one set of key names. The
 * readers tolerate the absence of several keys, while the writers hand every field to the object
 * writer.
 */
#include "corvane/persistence/records/content_mutation.hpp"

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/persistence/records/entry_identity.hpp"

namespace corvane::persistence {

json::Status read_json(json::Reader& reader, EntryTransition& out) {
  // Five keys must be present; replacement goes through optional_defaulted, so a transition stored
  // without it can still be read.
  return json::RecordReader("EntryTransition")
      .required("agent_id", out.agent_id)
      .required("entry_path", out.entry_path)
      .required("old_target", out.old_target)
      .required("new_target", out.new_target)
      .required("controlled", out.controlled)
      .optional_defaulted("replacement", out.replacement)
      .read(reader);
}

json::Status write_json(std::string& out, const EntryTransition& transition) {
  return json::ObjectWriter(out)
      .field("agent_id", transition.agent_id)
      .field("entry_path", transition.entry_path)
      .field("old_target", transition.old_target)
      .field("new_target", transition.new_target)
      .field("controlled", transition.controlled)
      .field("replacement", transition.replacement)
      .finish();
}

// Keys that may be missing get a fixed meaning here. With no artifact_published the mutation
// counts as published (true), and with no versions the list is empty. Changing either default
// changes what already stored records without the key mean.
json::Status read_json(json::Reader& reader, ContentMutation& out) {
  return json::RecordReader("ContentMutation")
      .required("center", out.center)
      .required("new_artifact_hash", out.new_artifact_hash)
      .required("reason", out.reason)
      .defaulted("artifact_published", out.artifact_published, true)
      .required("entries", out.entries)
      .optional("git_executable", out.git_executable)
      .optional_defaulted("previous_version_ref", out.previous_version_ref)
      .defaulted("versions", out.versions, {})
      .optional_defaulted("source_check", out.source_check)
      .optional_defaulted("candidate_item_id", out.candidate_item_id)
      .read(reader);
}

// Values that came from a default are passed on like any others: a record read without
// artifact_published holds true, and that true goes to the writer when the record is stored again.
json::Status write_json(std::string& out, const ContentMutation& mutation) {
  return json::ObjectWriter(out)
      .field("center", mutation.center)
      .field("new_artifact_hash", mutation.new_artifact_hash)
      .field("reason", mutation.reason)
      .field("artifact_published", mutation.artifact_published)
      .field("entries", mutation.entries)
      .field("git_executable", mutation.git_executable)
      .field("previous_version_ref", mutation.previous_version_ref)
      .field("versions", mutation.versions)
      .field("source_check", mutation.source_check)
      .field("candidate_item_id", mutation.candidate_item_id)
      .finish();
}

json::Result<std::optional<ContentMutation>> deserialize_optional_content_mutation(
    json::Reader& reader) {
  // An error from json::read ends the function here, so an empty result can't be mistaken for a
  // failed read.
  std::optional<ContentMutation> out;
  CORVANE_TRY(json::read(reader, out));
  return out;
}

}  // namespace corvane::persistence

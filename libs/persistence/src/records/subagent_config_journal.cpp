/*
 * Reads and writes the journal of a subagent configuration change, together with the mutation,
 * file targets and directories it holds. Most parts are plain JSON objects with a read and a write
 * function each. The journal's directories are the exception: they are stored as two-element
 * arrays of path and identity, so the journal passes its own functions for them instead of relying
 * on OwnedDirectory's object form.
 */
#include "corvane/persistence/records/subagent_config_journal.hpp"

#include <utility>

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::persistence {
namespace {

using DirectoryPair = std::pair<std::filesystem::path, std::optional<EntryIdentity>>;

json::Status read_directory_pairs(json::Reader& reader, std::vector<OwnedDirectory>& out) {
  // The list is replaced, not extended. If a later element fails, out is left with the directories
  // read before it.
  out.clear();
  return reader.read_array("a sequence", [&out](json::Reader& inner) -> json::Status {
    OwnedDirectory directory;
    CORVANE_TRY(read_directory_pair(inner, directory));
    out.push_back(std::move(directory));
    return {};
  });
}

json::Status write_directory_pairs(std::string& out,
                                   const std::vector<OwnedDirectory>& directories) {
  // Each element goes through write_directory_pair, because OwnedDirectory's write_json would
  // produce an object that read_directory_pairs can't take.
  return json::write_list(out, directories, write_directory_pair);
}

}  // namespace

// Reads through a std::pair so that the toolkit handles the array form, then moves the parts into
// place. Out is untouched if the read fails.
json::Status read_directory_pair(json::Reader& reader, OwnedDirectory& out) {
  DirectoryPair pair;
  CORVANE_TRY(json::read(reader, pair));
  out.path = std::move(pair.first);
  out.identity = std::move(pair.second);
  return {};
}

// The path comes first and the identity second, as read_directory_pair expects. Both places are
// always filled, since the position is what tells the parts apart. After a failure the text
// written so far stays in out.
json::Status write_directory_pair(std::string& out, const OwnedDirectory& directory) {
  out.push_back('[');
  CORVANE_TRY(json::write_path(out, directory.path));
  out.push_back(',');
  CORVANE_TRY(json::write(out, directory.identity));
  out.push_back(']');
  return {};
}

// All four parts are required, even where a change touches only some of them.
json::Status read_json(json::Reader& reader, SubagentMutation& out) {
  return json::RecordReader("SubagentMutation")
      .required("subagents", out.subagents)
      .required("installations", out.installations)
      .required("observed_subagents", out.observed_subagents)
      .required("installation_sets", out.installation_sets)
      .read(reader);
}

json::Status write_json(std::string& out, const SubagentMutation& mutation) {
  return json::ObjectWriter(out)
      .field("subagents", mutation.subagents)
      .field("installations", mutation.installations)
      .field("observed_subagents", mutation.observed_subagents)
      .field("installation_sets", mutation.installation_sets)
      .finish();
}

// Home, path and staging must be present; the other four may be absent.
json::Status read_json(json::Reader& reader, FileTarget& out) {
  return json::RecordReader("FileTarget")
      .required("home", out.home)
      .required("path", out.path)
      .optional("before", out.before)
      .optional("after", out.after)
      .optional("backup", out.backup)
      .required("staging", out.staging)
      .optional("staged", out.staged)
      .read(reader);
}

// All seven keys are written, including those of unset optional fields, so stored targets have the
// same set of keys.
json::Status write_json(std::string& out, const FileTarget& target) {
  return json::ObjectWriter(out)
      .field("home", target.home)
      .field("path", target.path)
      .field("before", target.before)
      .field("after", target.after)
      .field("backup", target.backup)
      .field("staging", target.staging)
      .field("staged", target.staged)
      .finish();
}

// The object form of a directory, separate from the array form used inside the journal; the two
// can't be exchanged.
json::Status read_json(json::Reader& reader, OwnedDirectory& out) {
  return json::RecordReader("OwnedDirectory")
      .required("path", out.path)
      .optional("identity", out.identity)
      .read(reader);
}

json::Status write_json(std::string& out, const OwnedDirectory& directory) {
  return json::ObjectWriter(out)
      .field("path", directory.path)
      .field("identity", directory.identity)
      .finish();
}

json::Status read_json(json::Reader& reader, SubagentConfigJournal& out) {
  // The record is called "Journal" here, not by its type name, so that is the name to expect where
  // the reader mentions the record.
  return json::RecordReader("Journal")
      .required("fingerprint", out.fingerprint)
      .required("mutation", out.mutation)
      .required("files", out.files)
      .required("directories", out.directories, read_directory_pairs)
      .read(reader);
}

json::Status write_json(std::string& out, const SubagentConfigJournal& journal) {
  json::ObjectWriter writer(out);
  writer.field("fingerprint", journal.fingerprint)
      .field("mutation", journal.mutation)
      .field("files", journal.files);
  // The next step appends to the output directly, so an earlier failure has to end the write
  // first; finish() then returns the result.
  if (!writer.ok()) return writer.finish();
  // key() gives back the string to append to, and the array must be written right after it, before
  // finish() closes the object.
  CORVANE_TRY(write_directory_pairs(writer.key("directories"), journal.directories));
  return writer.finish();
}

}  // namespace corvane::persistence

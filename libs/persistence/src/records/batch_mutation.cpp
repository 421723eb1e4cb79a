/*
 * Stores a batch mutation and its targets as JSON, and defines when two targets are equal. A batch
 * holds a fingerprint, the targets and the missing directories; each target is read and written by
 * its own pair of functions.
 */
#include "corvane/persistence/records/batch_mutation.hpp"

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::persistence {
namespace {

// Two absent adoptions are equal, and one absent against one present is not. Past the first line
// both have a value, so the dereferences are valid.
bool same_adoption(const std::optional<SameContentAdoption>& a,
                   const std::optional<SameContentAdoption>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return a->entry_identity == b->entry_identity && a->content_hash == b->content_hash;
}

}  // namespace

// Compares the same eight members that the JSON functions handle. A new member has to be added
// here by hand, or targets that differ in it would count as equal.
bool operator==(const BatchTarget& a, const BatchTarget& b) {
  return a.center == b.center && a.entry == b.entry && a.plan == b.plan &&
         same_adoption(a.adoption, b.adoption) && a.replacement == b.replacement &&
         a.backup == b.backup && a.created_identity == b.created_identity &&
         a.creation == b.creation;
}

// "center", "entry" and "plan" are required. The other five may be missing, so a target can be
// stored with no backup or created identity and still be read.
json::Status read_json(json::Reader& reader, BatchTarget& out) {
  return json::RecordReader("BatchTarget")
      .required("center", out.center)
      .required("entry", out.entry)
      .required("plan", out.plan)
      .optional_defaulted("adoption", out.adoption)
      .optional_defaulted("replacement", out.replacement)
      .optional_defaulted("backup", out.backup)
      .optional_defaulted("created_identity", out.created_identity)
      .optional_defaulted("creation", out.creation)
      .read(reader);
}

json::Status write_json(std::string& out, const BatchTarget& target) {
  return json::ObjectWriter(out)
      .field("center", target.center)
      .field("entry", target.entry)
      .field("plan", target.plan)
      .field("adoption", target.adoption)
      .field("replacement", target.replacement)
      .field("backup", target.backup)
      .field("created_identity", target.created_identity)
      .field("creation", target.creation)
      .finish();
}

// The three keys are required, so a batch with no missing directories still needs
// "missing_directories" in its text.
json::Status read_json(json::Reader& reader, BatchMutation& out) {
  return json::RecordReader("BatchMutation")
      .required("fingerprint", out.fingerprint)
      .required("targets", out.targets)
      .required("missing_directories", out.missing_directories)
      .read(reader);
}

json::Status write_json(std::string& out, const BatchMutation& mutation) {
  return json::ObjectWriter(out)
      .field("fingerprint", mutation.fingerprint)
      .field("targets", mutation.targets)
      .field("missing_directories", mutation.missing_directories)
      .finish();
}

}  // namespace corvane::persistence

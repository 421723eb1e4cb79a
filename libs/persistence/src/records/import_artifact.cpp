/*
 * Maps an Artifact to and from a JSON object with the keys key, descriptor and existed.
 */
#include "corvane/persistence/records/import_artifact.hpp"

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::persistence {

// No key has a default, so an artifact without existed fails to load instead of being taken as
// new.
json::Status read_json(json::Reader& reader, Artifact& out) {
  return json::RecordReader("Artifact")
      .required("key", out.key)
      .required("descriptor", out.descriptor)
      .required("existed", out.existed)
      .read(reader);
}

json::Status write_json(std::string& out, const Artifact& artifact) {
  return json::ObjectWriter(out)
      .field("key", artifact.key)
      .field("descriptor", artifact.descriptor)
      .field("existed", artifact.existed)
      .finish();
}

}  // namespace corvane::persistence

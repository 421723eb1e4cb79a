/*
 * Maps a NativeImport to and from a JSON object and reads one that may be absent.
 */
#include "corvane/persistence/records/native_import.hpp"

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::persistence {

// All four keys are required, including the problems key, so an import without problems must still
// be stored with that key present.
json::Status read_json(json::Reader& reader, NativeImport& out) {
  return json::RecordReader("NativeImport")
      .required("publication", out.publication)
      .required("expected", out.expected)
      .required("installations", out.installations)
      .required("problems", out.problems)
      .read(reader);
}

json::Status write_json(std::string& out, const NativeImport& native) {
  return json::ObjectWriter(out)
      .field("publication", native.publication)
      .field("expected", native.expected)
      .field("installations", native.installations)
      .field("problems", native.problems)
      .finish();
}

json::Result<std::optional<NativeImport>> deserialize_optional_native_import(json::Reader& reader) {
  std::optional<NativeImport> out;
  // A failed read returns its error at this point; only a successful one reaches the return of the
  // optional.
  CORVANE_TRY(json::read(reader, out));
  return out;
}

}  // namespace corvane::persistence

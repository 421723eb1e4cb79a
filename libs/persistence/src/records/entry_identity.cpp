#include "corvane/persistence/records/entry_identity.hpp"

#include "corvane/json/record.hpp"

namespace corvane::persistence {

json::Status read_json(json::Reader& reader, EntryIdentity& out) {
  return json::RecordReader("EntryIdentity")
      .required("device", out.device)
      .required("inode", out.inode)
      .optional_defaulted("birth_time", out.birth_time)
      .read(reader);
}

json::Status write_json(std::string& out, const EntryIdentity& identity) {
  out += serialize_entry_identity(identity);
  return {};
}

json::Result<std::optional<EntryIdentity>> deserialize_optional_entry_identity(
    json::Reader& reader) {
  std::optional<EntryIdentity> out;
  CORVANE_TRY(json::read(reader, out));
  return out;
}

}  // namespace corvane::persistence

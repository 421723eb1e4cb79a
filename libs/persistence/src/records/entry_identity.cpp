/*
 * Records which file an entry was, by device, inode and an optional birth time, and compares that
 * record with the file's current identity. The JSON form is built by one function, which
 * write_json reuses.
 */
#include "corvane/persistence/records/entry_identity.hpp"

#include <fmt/format.h>

#include "corvane/json/record.hpp"

namespace corvane::persistence {

// The cast to unsigned must stay the same as in entry_identity_matches; a birth time of -1 would
// wrap to 18446744073709551615 on both sides and still compare equal.
EntryIdentity entry_identity_of(const platform::FileIdentity& identity) {
  return EntryIdentity{identity.device, identity.inode,
                       static_cast<std::uint64_t>(identity.birth_time_ns)};
}

std::string serialize_entry_identity(const EntryIdentity& identity) {
  std::string out = fmt::format("{{\"device\":{},\"inode\":{}", identity.device, identity.inode);
  // Without a birth time the key is left out altogether rather than written as null.
  if (identity.birth_time) out += fmt::format(",\"birth_time\":{}", *identity.birth_time);
  out += "}";
  return out;
}

bool entry_identity_matches(const EntryIdentity& recorded, const platform::FileIdentity& current) {
  if (recorded.device != current.device || recorded.inode != current.inode) return false;
  // A record without a birth time matches on device and inode alone, which is a weaker test, since
  // file systems can reuse an inode number after a delete.
  return !recorded.birth_time ||
         *recorded.birth_time == static_cast<std::uint64_t>(current.birth_time_ns);
}

json::Status read_json(json::Reader& reader, EntryIdentity& out) {
  return json::RecordReader("EntryIdentity")
      .required("device", out.device)
      .required("inode", out.inode)
      .optional_defaulted("birth_time", out.birth_time)
      .read(reader);
}

json::Status write_json(std::string& out, const EntryIdentity& identity) {
  // Appends to out, keeping what the caller has already written there.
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

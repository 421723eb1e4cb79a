#include "corvane/persistence/artifacts/entry_identity.hpp"

#include <fmt/format.h>

#include "stored_json.hpp"

namespace corvane::persistence {

EntryIdentity entry_identity_of(const platform::FileIdentity& identity) {
  return EntryIdentity{identity.device, identity.inode,
                       static_cast<std::uint64_t>(identity.birth_time_ns)};
}

std::string serialize_entry_identity(const EntryIdentity& identity) {
  std::string out = fmt::format("{{\"device\":{},\"inode\":{}", identity.device, identity.inode);
  if (identity.birth_time) out += fmt::format(",\"birth_time\":{}", *identity.birth_time);
  out += "}";
  return out;
}

std::expected<EntryIdentity, std::string> parse_entry_identity(std::string_view text) {
  auto document = stored_json::parse(text);
  if (!document) return std::unexpected(document.error());
  if (document->type != stored_json::Value::Type::object) {
    return std::unexpected(fmt::format("invalid type: {}, expected struct EntryIdentity",
                                       stored_json::type_name(document->type)));
  }
  auto number = [&](const char* key) -> std::expected<std::optional<std::uint64_t>, std::string> {
    const stored_json::Value* value = document->find(key);
    if (value == nullptr || value->type == stored_json::Value::Type::null) return std::nullopt;
    if (value->type != stored_json::Value::Type::number || !value->unsigned_number) {
      return std::unexpected(
          fmt::format("invalid type: {}, expected u64", stored_json::type_name(value->type)));
    }
    return value->unsigned_number;
  };
  auto device = number("device");
  if (!device) return std::unexpected(device.error());
  if (!*device) return std::unexpected(std::string("missing field `device`"));
  auto inode = number("inode");
  if (!inode) return std::unexpected(inode.error());
  if (!*inode) return std::unexpected(std::string("missing field `inode`"));
  auto birth = number("birth_time");
  if (!birth) return std::unexpected(birth.error());
  return EntryIdentity{**device, **inode, *birth};
}

bool entry_identity_matches(const EntryIdentity& recorded, const platform::FileIdentity& current) {
  if (recorded.device != current.device || recorded.inode != current.inode) return false;
  return !recorded.birth_time ||
         *recorded.birth_time == static_cast<std::uint64_t>(current.birth_time_ns);
}

std::expected<std::string, std::string> entry_identity_text_of_path(
    const std::filesystem::path& path) {
  auto identity = platform::read_file_identity(path);
  if (!identity) return std::unexpected(identity.error().message);
  return serialize_entry_identity(entry_identity_of(*identity));
}

}  // namespace corvane::persistence

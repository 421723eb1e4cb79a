/*
 * Converts permissions between enumerators, their names and a bit set, and reads and writes them
 * as JSON. The enumerator's numeric value ties it all together: it is the index into the name list
 * and the position of the bit in a set. PermissionSet builds its listing and difference on top of
 * contains, so their results follow enumerator order and not the order of insertion.
 */
#include "corvane/extension_runtime/contracts/permission.hpp"

#include <array>
#include <bit>

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/json/write.hpp"

namespace corvane::extension_runtime {
namespace {

// The position of a name must equal the value of its enumerator. permission_name indexes with that
// value and permission_from_name casts the index back, so reordering this list alone would
// silently give permissions each other's names.
constexpr std::array<std::string_view, k_permission_count> k_names = {
    "file_sources", "git_sources", "history_files", "history_sqlite", "cli_probe", "cli_invoke",
};

constexpr std::array<json::EnumName<Permission>, k_permission_count> k_table = {{
    {"file_sources", Permission::file_sources},
    {"git_sources", Permission::git_sources},
    {"history_files", Permission::history_files},
    {"history_sqlite", Permission::history_sqlite},
    {"cli_probe", Permission::cli_probe},
    {"cli_invoke", Permission::cli_invoke},
}};

// An enumerator with value 2 gives 1 << 2 = 4. The result has eight bits, so values 0 to 7 fit; a
// larger value would lose its bit in the cast and give 0.
std::uint8_t bit_of(Permission permission) {
  return static_cast<std::uint8_t>(1u << static_cast<unsigned>(permission));
}

}  // namespace

std::string_view permission_name(Permission permission) {
  return k_names[static_cast<std::size_t>(permission)];
}

std::string unknown_permission_message(std::string_view text) {
  std::string message = "unknown variant `";
  message.append(text);
  message.append("`, expected one of ");
  for (std::size_t i = 0; i < k_names.size(); ++i) {
    if (i != 0) message.append(", ");
    message.append("`").append(k_names[i]).append("`");
  }
  return message;
}

base::MessageResult<Permission> permission_from_name(std::string_view text) {
  for (std::size_t i = 0; i < k_names.size(); ++i) {
    if (k_names[i] == text) return static_cast<Permission>(i);
  }
  return std::unexpected(unknown_permission_message(text));
}

PermissionSet::PermissionSet(std::initializer_list<Permission> members) {
  for (Permission permission : members) insert(permission);
}

void PermissionSet::insert(Permission permission) { bits_ |= bit_of(permission); }

bool PermissionSet::contains(Permission permission) const {
  return (bits_ & bit_of(permission)) != 0;
}

// Counts set bits, so a permission inserted twice counts once.
std::size_t PermissionSet::size() const { return static_cast<std::size_t>(std::popcount(bits_)); }

std::vector<Permission> PermissionSet::members() const {
  std::vector<Permission> out;
  for (std::size_t i = 0; i < k_permission_count; ++i) {
    auto permission = static_cast<Permission>(i);
    if (contains(permission)) out.push_back(permission);
  }
  return out;
}

// Gives the members of this set that the other one lacks, not the reverse. With values {0, 2} here
// and {2} in the other, the result is {0}; it is empty when the other set covers this one.
std::vector<Permission> PermissionSet::missing_from(const PermissionSet& other) const {
  std::vector<Permission> out;
  for (Permission permission : members()) {
    if (!other.contains(permission)) out.push_back(permission);
  }
  return out;
}

PermissionSet permission_set_from_slice(std::span<const Permission> permissions) {
  PermissionSet set;
  for (Permission permission : permissions) set.insert(permission);
  return set;
}

json::Status read_json(json::Reader& reader, Permission& out) {
  return json::read_enum(reader, out, std::span<const json::EnumName<Permission>>(k_table));
}

json::Status read_json(json::Reader& reader, PermissionSet& out) {
  // Duplicates in the array merge into one bit. An unknown name fails the whole read, and out is
  // assigned only after the last element.
  PermissionSet set;
  CORVANE_TRY(reader.read_array("a sequence", [&](json::Reader& element) -> json::Status {
    Permission permission{};
    CORVANE_TRY(read_json(element, permission));
    set.insert(permission);
    return {};
  }));
  out = set;
  return {};
}

void write_permission_set_compact(std::string& out, const PermissionSet& set) {
  (void)json::write_list(out, set.members(), [](std::string& text, Permission permission) {
    json::write_string(text, permission_name(permission));
  });
}

}  // namespace corvane::extension_runtime

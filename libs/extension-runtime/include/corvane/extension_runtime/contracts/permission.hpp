// Extension permissions: the six host capabilities an extension may request and be granted.
//
// A `PermissionSet` is a small value (a bit mask over the six codes) that iterates, compares and
// serialises in ascending code order. Values only; safe to copy across threads.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"

namespace corvane::extension_runtime {

enum class Permission : std::uint8_t {
  file_sources = 0,
  git_sources = 1,
  history_files = 2,
  history_sqlite = 3,
  cli_probe = 4,
  cli_invoke = 5,
};

inline constexpr std::size_t k_permission_count = 6;

std::string_view permission_name(Permission permission);

// The message for a text that names no permission, with the text quoted as given.
std::string unknown_permission_message(std::string_view text);

base::MessageResult<Permission> permission_from_name(std::string_view text);

class PermissionSet {
 public:
  PermissionSet() = default;
  PermissionSet(std::initializer_list<Permission> members);

  void insert(Permission permission);
  bool contains(Permission permission) const;
  bool empty() const { return bits_ == 0; }
  std::size_t size() const;
  bool is_subset_of(const PermissionSet& other) const { return (bits_ & ~other.bits_) == 0; }
  // The members of this set that `other` lacks, ascending.
  std::vector<Permission> missing_from(const PermissionSet& other) const;
  std::vector<Permission> members() const;
  std::uint8_t bits() const { return bits_; }

  friend bool operator==(const PermissionSet&, const PermissionSet&) = default;

 private:
  std::uint8_t bits_ = 0;
};

PermissionSet permission_set_from_slice(std::span<const Permission> permissions);

// JSON form: an array of names ("a sequence"); each element a name or {"name": null}.
json::Status read_json(json::Reader& reader, Permission& out);
json::Status read_json(json::Reader& reader, PermissionSet& out);
// Appends the compact array of names in code order.
void write_permission_set_compact(std::string& out, const PermissionSet& set);

}  // namespace corvane::extension_runtime

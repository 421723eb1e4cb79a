// "network-owner.json" of a network Git cache: the binding the cache was made for (account,
// service origin, repository generation), written once by the cache's first user and compared
// on every later use, so a cache is never shared between accounts, origins or generations.
//
// The file is the compact text {"account_id","origin","generation"} (at most 1,024 bytes), read
// whole with every key required and no other key. Both calls run under the cache's own lock;
// the write also refuses to replace a file that appeared meanwhile. Pure apart from the file
// system; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/sync_contracts/sync_errors.hpp"

namespace corvane::host_services {

inline constexpr std::string_view k_network_owner_file = "network-owner.json";
inline constexpr std::size_t k_network_owner_limit = 1024;

namespace network_owner {

struct Binding {
  std::string account_id;
  std::string origin;
  std::uint64_t generation = 0;

  friend bool operator==(const Binding&, const Binding&) = default;
};

json::Status write_json(std::string& out, const Binding& binding);
json::Status read_json(json::Reader& reader, Binding& out);

}  // namespace network_owner

// Writes the file through a temporary file in `cache_folder` and a rename that never replaces;
// any failure is "snapshot_git_transfer_unavailable" and leaves no temporary file.
std::expected<void, sync_contracts::SnapshotGitTransferError> write_network_owner(
    const std::filesystem::path& cache_folder, const std::filesystem::path& owner_file,
    const network_owner::Binding& binding);

// Success when the file, whose attributes the caller read without following a link, holds
// `expected`: "snapshot_git_repository_invalid" for a file that is not a small regular file of
// one binding, "snapshot_git_remote_invalid" for another account or origin,
// "snapshot_git_remote_generation_changed" for another generation only.
std::expected<void, sync_contracts::SnapshotGitTransferError> read_network_owner(
    const std::filesystem::path& owner_file, const platform::EntryStatus& attributes,
    const network_owner::Binding& expected);

}  // namespace corvane::host_services

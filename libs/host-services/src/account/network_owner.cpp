/*
 * Keeps a small JSON record of the account, origin and generation that a network cache belongs to,
 * and checks it against the binding a caller expects. Writing puts the text in a temporary file
 * before giving it the owner file's name. Reading bounds the file, opens it, parses it strictly
 * and compares it, and the error kind tells a damaged record from one that belongs elsewhere.
 */
#include "corvane/host_services/account/network_owner.hpp"

#include <cerrno>

#include "corvane/host_services/private_files.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/file_ops.hpp"

namespace corvane::host_services {
namespace {

using sync_contracts::SnapshotGitError;
using sync_contracts::SnapshotGitTransferError;
using TransferKind = SnapshotGitTransferError::Kind;

std::unexpected<SnapshotGitTransferError> transfer_failure(TransferKind kind) {
  return std::unexpected(SnapshotGitTransferError(kind));
}

std::unexpected<SnapshotGitTransferError> repository_invalid() {
  return std::unexpected(
      SnapshotGitTransferError::git(SnapshotGitError(SnapshotGitError::Kind::RepositoryInvalid)));
}

}  // namespace

namespace network_owner {

json::Status write_json(std::string& out, const Binding& binding) {
  return json::ObjectWriter(out)
      .field("account_id", binding.account_id)
      .field("origin", binding.origin)
      .field("generation", binding.generation)
      .finish();
}

// Unknown members are rejected, so a member added to write_json must be added here too.
json::Status read_json(json::Reader& reader, Binding& out) {
  return json::RecordReader("Binding", json::UnknownFields::reject)
      .required("account_id", out.account_id)
      .required("origin", out.origin)
      .required("generation", out.generation)
      .read(reader);
}

}  // namespace network_owner

std::expected<void, SnapshotGitTransferError> write_network_owner(
    const std::filesystem::path& cache_folder, const std::filesystem::path& owner_file,
    const network_owner::Binding& binding) {
  auto text = json::to_record_text(binding);
  if (!text) return transfer_failure(TransferKind::TransferUnavailable);
  auto temporary = new_temp_file_in(cache_folder, *text);
  if (!temporary || !persist_noclobber(*temporary, owner_file)) {
    return transfer_failure(TransferKind::TransferUnavailable);
  }
  return {};
}

std::expected<void, SnapshotGitTransferError> read_network_owner(
    const std::filesystem::path& owner_file, const platform::EntryStatus& attributes,
    const network_owner::Binding& expected) {
  // The caller took these attributes before the open. A size equal to the limit still passes.
  if (!attributes.is_regular_file() || attributes.size > k_network_owner_limit) {
    return repository_invalid();
  }
  // Read-only and without following a link: reading must never create the file.
  auto opened = platform::open_nofollow(owner_file);
  if (!opened) return repository_invalid();
  // The path may have been replaced since the caller's status, so the type is checked again on the
  // descriptor that is actually read.
  auto status = platform::status_of_fd(opened->get());
  if (!status || !status->is_regular_file()) return repository_invalid();
  auto bytes = platform::read_all_fd(opened->get(), k_network_owner_limit);
  if (!bytes) {
    // A file that outgrew the limit after the size check counts as an invalid record; other read
    // errors count as unavailable.
    if (bytes.error().code == EFBIG) return repository_invalid();
    return transfer_failure(TransferKind::TransferUnavailable);
  }
  auto stored = json::read_stored_record<network_owner::Binding>(*bytes);
  if (!stored) return repository_invalid();
  // Compared before the generation: a record of another account gives RemoteInvalid even when its
  // generation differs too.
  if (stored->account_id != expected.account_id || stored->origin != expected.origin) {
    return transfer_failure(TransferKind::RemoteInvalid);
  }
  if (stored->generation != expected.generation) {
    return transfer_failure(TransferKind::RemoteGenerationChanged);
  }
  return {};
}

}  // namespace corvane::host_services

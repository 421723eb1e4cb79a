/*
 * Merges three texts by writing them to a private temporary folder and running git merge-file
 * there, then turns the exit code into merged text, a conflict result or an unavailable error.
 */
#include "corvane/host_services/snapshot_git/text_merge.hpp"

#include <chrono>
#include <cstdint>

#include "corvane/host_services/private_files.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/git/git_command.hpp"

namespace corvane::host_services {
namespace {

constexpr std::chrono::seconds k_merge_timeout{30};
constexpr std::size_t k_merge_output_limit = 200'000'000;

}  // namespace

std::expected<TextMergeOutcome, SnapshotFormatError> GitTextMerger::merge_text(
    std::string_view base, std::string_view local, std::string_view remote) const {
  auto unavailable = std::unexpected(SnapshotFormatError::text_merge_unavailable());
  // The folder holds library content: private, and gone when the merge ends. Only the merge
  // reads its files, so they are not flushed.
  auto folder = TempDirectory::create();
  if (!folder) return unavailable;
  const std::filesystem::path& dir = folder->path();
  if (!platform::create_new_file_unflushed(dir / "base", base, 0600) ||
      !platform::create_new_file_unflushed(dir / "local", local, 0600) ||
      !platform::create_new_file_unflushed(dir / "remote", remote, 0600) ||
      !platform::prepare_git_private_directory(dir)) {
    return unavailable;
  }
  platform::GitCommand command(platform::GitIsolation{git_program_, std::nullopt, false, dir});
  // merge-file takes the current text, the common base and the other text in that order, and
  // --stdout sends the result to the output instead of over the local file.
  command.args({"merge-file", "--stdout", "--diff3"})
      .end_of_options()
      .operand("local")
      .operand("base")
      .operand("remote")
      .timeout(k_merge_timeout)
      .output_limit(k_merge_output_limit);
  auto output = platform::run_isolated_git(owner_, command);
  if (!output) return unavailable;
  // The exit code counts conflicts, capped at 127, and zero means none. As unsigned, a negative
  // code such as -1 becomes 4294967295 and falls through to unavailable.
  auto code = static_cast<std::uint32_t>(output->exit_code);
  if (code == 0) return TextMerged{std::move(output->stdout)};
  if (code <= 127) return TextConflicts{};
  return unavailable;
}

}  // namespace corvane::host_services

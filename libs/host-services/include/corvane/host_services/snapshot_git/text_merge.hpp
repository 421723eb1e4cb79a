// Three-way merge of the text of one snapshot file, by Git's file merge in a private temporary
// folder: the merged text, or the fact that conflicts remain. Text with conflict markers never
// leaves the merge.
//
// Calls are independent (each has its own folder) and may run at the same time; each blocks
// its thread until Git ends.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "corvane/platform/process/process_owner.hpp"
#include "corvane/snapshot_format/snapshot_format_error.hpp"

namespace corvane::host_services {

using snapshot_format::SnapshotFormatError;

struct TextMerged {
  std::string text;
  friend bool operator==(const TextMerged&, const TextMerged&) = default;
};
struct TextConflicts {
  friend bool operator==(const TextConflicts&, const TextConflicts&) = default;
};
using TextMergeOutcome = std::variant<TextMerged, TextConflicts>;

class SnapshotTextMerger {
 public:
  virtual ~SnapshotTextMerger() = default;
  // The bytes are written unchanged; no encoding is checked. Every failure is
  // "snapshot_text_merge_unavailable".
  virtual std::expected<TextMergeOutcome, SnapshotFormatError> merge_text(
      std::string_view base, std::string_view local, std::string_view remote) const = 0;
};

// `git merge-file --stdout --diff3` with the local file as the current version, isolated like
// every Git command of the application, 30 s and 200,000,000 bytes of output at most.
class GitTextMerger final : public SnapshotTextMerger {
 public:
  GitTextMerger(std::filesystem::path git_program, platform::ProcessOwner owner)
      : git_program_(std::move(git_program)), owner_(std::move(owner)) {}

  std::expected<TextMergeOutcome, SnapshotFormatError> merge_text(
      std::string_view base, std::string_view local, std::string_view remote) const override;

 private:
  std::filesystem::path git_program_;
  platform::ProcessOwner owner_;
};

}  // namespace corvane::host_services

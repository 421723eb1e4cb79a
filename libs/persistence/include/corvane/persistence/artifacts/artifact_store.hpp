// The artifact store: the private, content-addressed folder trees of the library under one
// content root.
//
//   sha256/<hash>                              published artifacts
//   .staging/<operation id>                    an artifact being staged
//   .removals/<operation id>                   a published artifact moved aside by a removal
//   .entries/<operation id>/<index>            agent entries staged during a content change
//   .file-modes/<hash>/modes.json              the published logical modes of an artifact
//   .file-modes/.staging/<operation id>/modes.json   the modes written by one staging
//
// Every operation finds out from the disk how far an earlier attempt got and counts a step that
// is already done as success, so recovery can repeat any of them. Every record that comes back
// from a journal is validated against the store's own folders before anything on disk is
// touched. Callers serialize changes (mutation.lock); the only state a store keeps is the record
// of what it wrote without flushing, which several threads may add to at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/artifacts/content_bundle.hpp"
#include "corvane/persistence/artifacts/content_scan.hpp"
#include "corvane/persistence/artifacts/library_error.hpp"
#include "corvane/persistence/artifacts/unflushed_writes.hpp"
#include "corvane/persistence/records/logical_modes.hpp"
#include "corvane/persistence/records/staged_artifact.hpp"

namespace corvane::persistence {

inline constexpr const char* k_published_folder = "sha256";
inline constexpr const char* k_staging_folder = ".staging";
inline constexpr const char* k_removals_folder = ".removals";
inline constexpr const char* k_entries_folder = ".entries";
inline constexpr const char* k_file_modes_folder = ".file-modes";

enum class StagedArtifactLocation { staged, published, absent };

// --- checks -------------------------------------------------------------------------------

// One or more of A-Z, a-z, 0-9, "_", "-"; else "unsafe operation identifier".
LibraryResult<void> check_operation_id(std::string_view operation_id);
// "v2-" and 64 lowercase hexadecimal digits, or the 64 digits alone; else "invalid artifact
// hash". Checked before a hash becomes a path, so no text names a folder outside `sha256`.
LibraryResult<void> check_artifact_hash(std::string_view artifact_hash);
// A relative path of plain names; else "unsafe artifact path <path>".
LibraryResult<void> validate_artifact_path(std::string_view path);
LibraryResult<void> validate_staged_artifact(const std::filesystem::path& content_root,
                                             const StagedArtifact& record);
LibraryResult<void> validate_artifact_removal(const std::filesystem::path& content_root,
                                              const StagedArtifact& record);

// --- paths --------------------------------------------------------------------------------

std::filesystem::path artifact_path(const std::filesystem::path& content_root,
                                    std::string_view artifact_hash);
std::filesystem::path staged_modes_path(const std::filesystem::path& content_root,
                                        std::string_view operation_id);
std::filesystem::path entry_staging_path(const std::filesystem::path& content_root,
                                         std::string_view operation_id, std::uint64_t index);
// Removes `.entries/<operation id>` with everything below it; the message on failure, also for
// an operation id that is not a plain name.
std::optional<std::string> remove_entry_staging(const std::filesystem::path& content_root,
                                                std::string_view operation_id);

// --- staging and publishing ---------------------------------------------------------------

LibraryResult<StagedArtifact> stage_artifact(const std::filesystem::path& content_root,
                                             std::string_view operation_id,
                                             const ContentBundle& bundle);
LibraryResult<void> publish_staged_artifact(const std::filesystem::path& content_root,
                                            const StagedArtifact& record);
LibraryResult<void> discard_staged_artifact(const std::filesystem::path& content_root,
                                            const StagedArtifact& record);

// For a change that writes many artifacts: stage_artifact and publish_staged_artifact without
// flushing each file and folder as they go. Each notes in `writes`, when given, the files it
// wrote, the folders it made and the folders a rename changed (what was noted below a renamed
// folder follows it), and the caller makes exactly those durable with flush_written_entries
// (ContentRootArtifactStore::flush_artifact_writes) after staging and again after publishing,
// which then flushes only the few folders that received the new names. Without `writes` the
// caller flushes the whole file system instead (flush_content_root, one syncfs). Either way it
// commits nothing that names these artifacts before the last flush has succeeded.
LibraryResult<StagedArtifact> stage_artifact_unflushed(const std::filesystem::path& content_root,
                                                       std::string_view operation_id,
                                                       const ContentBundle& bundle,
                                                       UnflushedWrites* writes = nullptr);
LibraryResult<void> publish_staged_artifact_unflushed(const std::filesystem::path& content_root,
                                                      const StagedArtifact& record,
                                                      UnflushedWrites* writes = nullptr);
LibraryResult<void> flush_content_root(const std::filesystem::path& content_root);
LibraryResult<void> discard_staged_artifact_and_publication(
    const std::filesystem::path& content_root, const StagedArtifact& record);
LibraryResult<void> discard_staged_modes(const std::filesystem::path& content_root,
                                         const StagedArtifact& record);
LibraryResult<void> remove_artifact_modes(const std::filesystem::path& content_root,
                                          std::string_view artifact_hash);
LibraryResult<void> delete_stored_artifact(const std::filesystem::path& content_root,
                                           std::string_view artifact_hash);
LibraryResult<StagedArtifactLocation> locate_staged_artifact(
    const std::filesystem::path& content_root, const StagedArtifact& record);
LibraryResult<void> remove_tree_if_present(const std::filesystem::path& path);

// What an intake of skills brings: its files' bytes, its files, its folders (each bundle's own
// folder included) and its bundles.
struct IntakeExtent {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::uint64_t bundles = 0;

  friend bool operator==(const IntakeExtent&, const IntakeExtent&) = default;
};
// Of `bundles` from index `first` on: the part of a batch that is still to go in.
IntakeExtent intake_extent(const std::vector<ContentBundle>& bundles, std::size_t first = 0);

// The free bytes an intake uses at most where the library lives, saturating: the staged copy
// (which becomes the published artifact, each file and folder rounded up to whole blocks), the
// version ledger's pack (each file deflated, which never grows it by more than a small share),
// and, when the temporary folder is on the same file system, the stream the ledger is fed
// from. Checked before anything is copied (an Io error with ENOSPC that says how much is needed
// and how much is free), so a full disk does not fail the intake half-way.
std::uint64_t intake_space_needed(const IntakeExtent& extent, bool stream_on_same_disk);
// The same for a library whose content root is `content_root`, the stream's place looked up.
std::uint64_t intake_space_needed(const std::filesystem::path& content_root,
                                  const IntakeExtent& extent);
// The files and folders an intake makes at most where the library lives: its staged entries, each
// bundle's modes file and version ref, the ledger's loose objects and their folders (or a pack),
// and the few working files beside them. A disk out of inodes, or a quota on their number,
// refuses a file whatever bytes are free.
std::uint64_t intake_files_needed(const IntakeExtent& extent);
// Whether the disk that holds `content_root` has the bytes an intake needs but too few file
// slots for it: then the files and folders it needs, for the user to be told that it is files,
// not bytes, that are short; otherwise none.
std::optional<std::uint64_t> intake_files_short(const std::filesystem::path& content_root,
                                                const IntakeExtent& extent);
// Refuses an intake that does not fit (an Io error with ENOSPC that says what it needs and what
// is free): first the bytes, then the file slots.
LibraryResult<void> check_space_for_intake(const std::filesystem::path& content_root,
                                           const IntakeExtent& extent);

// A published artifact read back, with the executable flags from its `modes.json`.
ContentObservation inspect_stored_artifact(const std::filesystem::path& content_root,
                                           std::string_view artifact_hash, std::string_view name,
                                           std::string_view origin, const ScanLimits& limits = {});

// The same read of a published artifact with each file's digest instead of its bytes.
DigestObservation inspect_stored_artifact_digests(const std::filesystem::path& content_root,
                                                  std::string_view artifact_hash,
                                                  const ScanLimits& limits = {});

// Gives each file that the modes record of the stored folder of `artifact_hash` lists as
// executable its execute bits back where the disk has lost them (a `chmod -x` made through an
// agent's link, which reading the folder does not see, since the record counts): the folder
// then runs as the version it holds. Nothing else changes; a folder without a record is left,
// and a file reached only through a link, or one that cannot be changed, keeps its bits.
void restore_recorded_execute_bits(const std::filesystem::path& content_root,
                                   std::string_view artifact_hash);

// Nothing when `folder` does not exist, the modes, or the reason they cannot be trusted.
base::MessageResult<std::optional<LogicalModes>> read_logical_modes(
    const std::filesystem::path& folder);

// --- removal staging ----------------------------------------------------------------------

LibraryResult<StagedArtifact> new_artifact_removal(const std::filesystem::path& content_root,
                                                   std::string_view operation_id,
                                                   std::string_view artifact_hash);
LibraryResult<void> move_artifact_to_removal(const std::filesystem::path& content_root,
                                             const StagedArtifact& removal);
LibraryResult<void> restore_artifact_from_removal(const std::filesystem::path& content_root,
                                                  const StagedArtifact& removal);
LibraryResult<void> purge_artifact_removal(const std::filesystem::path& content_root,
                                           const StagedArtifact& removal);

// --- the interface that the state store implements ------------------------------------------

class ArtifactStore {
 public:
  virtual ~ArtifactStore() = default;

  virtual LibraryResult<StagedArtifact> stage_artifact(std::string_view operation_id,
                                                       const ContentBundle& bundle) = 0;
  virtual LibraryResult<void> publish_staged_artifact(const StagedArtifact& record) = 0;
  virtual LibraryResult<void> discard_staged_artifact(const StagedArtifact& record) = 0;
  virtual LibraryResult<void> release_staged_artifact(const StagedArtifact& record) = 0;
  virtual LibraryResult<StagedArtifactLocation> locate_staged_artifact(
      const StagedArtifact& record) = 0;
  virtual LibraryResult<void> release_stored_artifact_if_unreferenced(
      std::string_view artifact_hash) = 0;
  virtual LibraryResult<StagedArtifact> new_artifact_removal(std::string_view operation_id,
                                                             std::string_view artifact_hash) = 0;
  virtual LibraryResult<void> move_artifact_to_removal(const StagedArtifact& removal) = 0;
  virtual LibraryResult<void> restore_artifact_from_removal(const StagedArtifact& removal) = 0;
  virtual LibraryResult<void> purge_artifact_removal(const StagedArtifact& removal) = 0;

  // The unflushed forms for a change of many artifacts, and the flush that makes every write
  // they made since the last flush durable (its success means all of it is on stable storage);
  // a store that cannot defer its flushes keeps these defaults.
  virtual LibraryResult<StagedArtifact> stage_artifact_unflushed(std::string_view operation_id,
                                                                 const ContentBundle& bundle) {
    return stage_artifact(operation_id, bundle);
  }
  virtual LibraryResult<void> publish_staged_artifact_unflushed(const StagedArtifact& record) {
    return publish_staged_artifact(record);
  }
  virtual LibraryResult<void> flush_artifact_writes() { return {}; }
  // Whether an intake fits (check_space_for_intake), and the free bytes it needs; a store that
  // cannot tell keeps these defaults.
  virtual LibraryResult<void> check_space_for_intake(const IntakeExtent& /*extent*/) { return {}; }
  virtual std::uint64_t intake_space_needed(const IntakeExtent& extent) {
    return persistence::intake_space_needed(extent, true);
  }
  // The file slots an intake needs where the disk has its bytes but too few slots for it.
  virtual std::optional<std::uint64_t> intake_files_short(const IntakeExtent& /*extent*/) {
    return std::nullopt;
  }
};

// Whether any row of the state database still holds an artifact hash.
using ArtifactReferenceQuery = std::function<LibraryResult<bool>(std::string_view artifact_hash)>;

// The store over one content root; the state store hands it its content root and its question
// whether a hash is still referenced. Its unflushed forms note what they write, and
// flush_artifact_writes flushes exactly that (flush_written_entries) and clears the record, or
// keeps it when the flush fails, so that the next one tries again.
class ContentRootArtifactStore final : public ArtifactStore {
 public:
  ContentRootArtifactStore(std::filesystem::path content_root, ArtifactReferenceQuery referenced)
      : content_root_(std::move(content_root)), referenced_(std::move(referenced)) {}

  const std::filesystem::path& content_root() const { return content_root_; }

  LibraryResult<StagedArtifact> stage_artifact(std::string_view operation_id,
                                               const ContentBundle& bundle) override;
  LibraryResult<void> publish_staged_artifact(const StagedArtifact& record) override;
  LibraryResult<void> discard_staged_artifact(const StagedArtifact& record) override;
  LibraryResult<void> release_staged_artifact(const StagedArtifact& record) override;
  LibraryResult<StagedArtifactLocation> locate_staged_artifact(
      const StagedArtifact& record) override;
  LibraryResult<void> release_stored_artifact_if_unreferenced(
      std::string_view artifact_hash) override;
  LibraryResult<StagedArtifact> new_artifact_removal(std::string_view operation_id,
                                                     std::string_view artifact_hash) override;
  LibraryResult<void> move_artifact_to_removal(const StagedArtifact& removal) override;
  LibraryResult<void> restore_artifact_from_removal(const StagedArtifact& removal) override;
  LibraryResult<void> purge_artifact_removal(const StagedArtifact& removal) override;
  LibraryResult<StagedArtifact> stage_artifact_unflushed(std::string_view operation_id,
                                                         const ContentBundle& bundle) override;
  LibraryResult<void> publish_staged_artifact_unflushed(const StagedArtifact& record) override;
  LibraryResult<void> flush_artifact_writes() override;
  LibraryResult<void> check_space_for_intake(const IntakeExtent& extent) override;
  std::uint64_t intake_space_needed(const IntakeExtent& extent) override;
  std::optional<std::uint64_t> intake_files_short(const IntakeExtent& extent) override;

  // What the unflushed forms have written since the last successful flush.
  WrittenEntries unflushed_writes() const;

 private:
  std::filesystem::path content_root_;
  ArtifactReferenceQuery referenced_;
  UnflushedWrites unflushed_;
};

// --- recorded identities ------------------------------------------------------------------

// Whether the entry at `path` is still the object whose identity was recorded. No recorded
// identity: yes. Otherwise the reader's or the platform's message on failure.
base::MessageResult<bool> recorded_identity_matches(
    const std::filesystem::path& path, const std::optional<std::string>& recorded_identity);

}  // namespace corvane::persistence

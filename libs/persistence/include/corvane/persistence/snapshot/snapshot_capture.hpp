// Snapshot capture: everything of the state store that travels between devices (portable
// preferences, agents with their arguments and skill intents, library skills with their
// content, origins and confirmed description, subagents, sources with their candidates) read
// into one validated AccountSnapshot.
//
// A capture runs in three steps, so that no lock of the store is held while a source provider
// is asked for a portable configuration (which may be an extension call of several seconds):
//   1. read_capture_rows: every row the snapshot needs, on the caller's connection inside the
//      caller's read transaction; nothing is checked yet.
//   2. inspect_capture_content: each skill's stored artifact, read back and checked against its
//      hash, under mutation.lock but without the connection.
//   3. capture_account_snapshot: the checks and the model, calling the exporter for sources
//      without a stored configuration; holds no lock.
// The checks of step 3 run in the order of the reads and stop at the first failure; a read
// that failed in step 1 is reported when step 3 reaches it, so the first failure is the one a
// capture checking each row right after reading it would report.
//
// The captured model lists each skill's files with their executable flags but leaves their
// bytes in the store: the whole library is never held in memory. captured_snapshot_writer.hpp
// streams the files into a writer or a digest and loads them where a caller needs the model
// whole. A caller that holds the whole tree anyway (a backup written into a folder) has step 2
// keep the bytes it read instead, so the store is read once.
//
// Thread-safety: the functions keep no state; step 1 needs the connection its caller holds,
// step 2 mutation.lock, step 3 nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/content_contracts/portable_source.hpp"
#include "corvane/content_contracts/source_provider_error.hpp"
#include "corvane/json/value.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/db/state_store_error.hpp"
#include "corvane/snapshot_format/portable_snapshot.hpp"
#include "corvane/sync_contracts/snapshot_import_errors.hpp"

namespace corvane::persistence {

using snapshot_format::AccountSnapshot;
using sync_contracts::SnapshotCaptureError;

template <typename T>
using CaptureResult = std::expected<T, SnapshotCaptureError>;

// The codes of the capture's own rules; the others are those of source_key and of the
// snapshot validation.
inline constexpr std::string_view k_source_provider_mismatch = "source_provider_mismatch";
inline constexpr std::string_view k_duplicate_portable_source = "duplicate_portable_source";
inline constexpr std::string_view k_invalid_saved_name_key = "invalid_saved_name_key";
inline constexpr std::string_view k_duplicate_saved_name = "duplicate_saved_name";

// What a source provider is given to export the portable configuration of a source that has
// none stored: the `sources` columns as stored, the two JSON columns parsed.
struct SavedSource {
  std::string source_id;
  std::string provider_key;
  std::string name;
  std::string locator;
  std::string revision;
  json::Value provider_state;
  json::Value metadata;

  friend bool operator==(const SavedSource&, const SavedSource&) = default;
};

// The runtime answers through the provider registry and the provider's own export. Called on
// the capturing thread, with no lock of the store held.
class SourceConfigurationExporter {
 public:
  virtual ~SourceConfigurationExporter() = default;
  virtual std::expected<content_contracts::SourceObject, content_contracts::SourceProviderError>
  export_source_configuration(std::string_view provider_id, const SavedSource& source) = 0;
};

// One file of a skill's stored content as the capture saw it.
struct CapturedContentFile {
  std::uint64_t size = 0;
  // Lower-case hex SHA-256 of the bytes: a file changed since the capture is refused when the
  // snapshot is written. Empty when the bytes are held or kept.
  std::string sha256;
  // The bytes as the capture read them and checked them against the artifact hash, when it was
  // asked to hold them; the snapshot is then written from them and the store is not read again.
  std::optional<std::string> bytes = std::nullopt;
  // The same, kept by the caller for as long as the capture is used instead of copied into it:
  // the bytes an import has just written into the store from its own checked snapshot.
  const std::string* kept_bytes = nullptr;

  // The bytes the snapshot is written from without reading the store, if any.
  const std::string* held_bytes() const { return bytes ? &*bytes : kept_bytes; }

  friend bool operator==(const CapturedContentFile& a, const CapturedContentFile& b) {
    const std::string* a_bytes = a.held_bytes();
    const std::string* b_bytes = b.held_bytes();
    return a.size == b.size && a.sha256 == b.sha256 &&
           (a_bytes == nullptr) == (b_bytes == nullptr) &&
           (a_bytes == nullptr || *a_bytes == *b_bytes);
  }
};

// Where a captured skill's content stays until it is written.
struct CapturedSkillContent {
  std::string skill_name;
  // The published artifact folder.
  std::filesystem::path folder;
  // By path relative to the folder.
  std::map<std::string, CapturedContentFile> files;

  friend bool operator==(const CapturedSkillContent&, const CapturedSkillContent&) = default;
};

struct SnapshotCapture {
  // Validated. The content maps of its skills hold each file's executable flag and no bytes.
  AccountSnapshot snapshot;
  // Source id to the source key of the snapshot.
  std::map<std::string, std::string> source_keys;
  // By skill name key, one for each skill of `snapshot`.
  std::map<std::string, CapturedSkillContent> content;

  friend bool operator==(const SnapshotCapture&, const SnapshotCapture&) = default;
};

// ---- step 1: the rows ----------------------------------------------------------------------

// Three nullable translation columns, as stored.
struct TranslationColumns {
  std::optional<std::string> text;
  std::optional<std::string> target_language;
  std::optional<std::string> source_hash;
};

struct CaptureCandidateRow {
  std::string kind;
  std::string name;
  std::optional<std::string> description;
  std::string relative_path;
  std::string decision;
  TranslationColumns draft;
  TranslationColumns confirmed;
};

struct CaptureSourceRow {
  std::string id;
  std::string provider_id;
  std::string provider_key;
  std::string name;
  std::string locator;
  std::string revision;
  std::string provider_state_json;
  std::string metadata_json;
  std::optional<std::string> portable_configuration_json;
  std::vector<CaptureCandidateRow> candidates;
};

struct CaptureOriginRow {
  std::string source_id;
  std::string kind;
  std::string relative_path;
};

// A skill's stored content as step 2 found it.
struct CapturedContentInspection {
  enum class Kind { not_inspected, unavailable, not_saved, listed };
  Kind kind = Kind::not_inspected;
  std::filesystem::path folder;
  // listed: the files with their flags, and the folders with nothing below them.
  std::map<std::string, CapturedContentFile> files;
  std::set<std::string> executable_files;
  std::set<std::string> empty_directories;
};

struct CaptureSkillRow {
  std::string id;
  std::string name;
  std::string normalized_name;
  std::string artifact_hash;
  TranslationColumns confirmed;
  std::vector<CaptureOriginRow> origins;
  CapturedContentInspection content;
};

struct CaptureSubagentRow {
  std::string id;
  std::string name;
  std::string normalized_name;
  std::string description;
  std::string role_prompt;
  std::vector<std::string> member_keys;
};

struct CaptureIntentRow {
  std::string agent_id;
  std::string name_key;
  bool enabled = false;
};

// The groups of rows in the order they are read and checked.
enum class CaptureStep { preferences, sources, skills, subagents, agents, intents };

// Where reading stopped: the group, the row of it whose own columns (or, with `in_children`,
// whose child rows: candidates, origins, members) failed, and the failure.
struct CaptureReadStop {
  CaptureStep step = CaptureStep::preferences;
  std::size_t row = 0;
  bool in_children = false;
  SnapshotCaptureError error;
};

struct CaptureRows {
  // None when desktop_preferences has no row 1.
  std::optional<std::string> overrides_json;
  std::vector<CaptureSourceRow> sources;
  std::vector<CaptureSkillRow> skills;
  std::vector<CaptureSubagentRow> subagents;
  std::vector<std::string> agent_ids;
  std::vector<CaptureIntentRow> intents;
  // The rows above are complete up to the stop; nothing after it was read.
  std::optional<CaptureReadStop> stop;
};

// Every row of the capture, read on `connection` inside the caller's transaction.
CaptureRows read_capture_rows(Connection& connection);

// ---- step 2: the content -------------------------------------------------------------------

// Whether step 2 keeps the content it read (held) or only its list (left in the store).
enum class CapturedBytes { left_in_store, held };

// Reads back the artifact of each skill row whose hash has a valid form (either letter case),
// checks it against the hash and keeps the list of its files, with their bytes when `bytes` is
// held.
void inspect_capture_content(CaptureRows& rows, const std::filesystem::path& content_root,
                             CapturedBytes bytes = CapturedBytes::left_in_store);

// ---- step 3: the snapshot ------------------------------------------------------------------

CaptureResult<SnapshotCapture> capture_account_snapshot(const CaptureRows& rows,
                                                        SourceConfigurationExporter& exporter);
// The same, moving the content lists (and any bytes held) out of `rows` instead of copying them.
CaptureResult<SnapshotCapture> capture_account_snapshot(CaptureRows&& rows,
                                                        SourceConfigurationExporter& exporter);

// None when all three columns are NULL, a translation when all are set, Failed for any mix.
CaptureResult<std::optional<snapshot_format::PortableTranslation>> read_optional_translation(
    const TranslationColumns& columns);

// A store error as the capture reports it: Busy, RecoveryRequired (unfinished mutations) or
// Failed.
SnapshotCaptureError capture_error_from_store(const StateStoreError& error);

}  // namespace corvane::persistence

// The manifest of an export folder (`export.json`): the format version and one entry per
// exported file (its executable flag, size and SHA-256 text), keyed by its relative path; how it
// is written and read.
//
// It is written indented by two spaces in declaration order (not sorted), files in path order,
// with one final line feed; its digest is the SHA-256 of the same members written compact.
// Both records refuse keys they do not declare and null anywhere, in object or array form; the
// files must be a JSON object, and a path given twice (also once escaped and once not) fails
// with "duplicate export file". Nothing is checked beyond the JSON form: the version, the
// digests and the paths are verified by the export folder's reader. Plain values; the
// functions keep no state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/snapshot_format/snapshot_files.hpp"

namespace corvane::host_services {

inline constexpr const char* k_duplicate_export_file = "duplicate export file";
inline constexpr const char* k_export_file_map = "a unique export file map";

struct ExportFile {
  bool executable = false;
  std::uint64_t bytes = 0;
  std::string sha256;

  friend bool operator==(const ExportFile&, const ExportFile&) = default;
};

struct ExportManifest {
  std::uint32_t format_version = 0;
  // Ordered by the bytes of the path.
  std::map<std::string, ExportFile> files;

  friend bool operator==(const ExportManifest&, const ExportManifest&) = default;
};

json::Status read_json(json::Reader& reader, ExportFile& out);
json::Status read_json(json::Reader& reader, ExportManifest& out);

// The "files" object at the reader's position.
json::Status export_file_map_visit(json::Reader& reader, std::map<std::string, ExportFile>& out);

// The whole manifest text: one record, then only white space; nesting of 128 levels fails.
json::Result<ExportManifest> parse_export_manifest(std::string_view text);

inline constexpr std::uint32_t k_export_format_version = 1;

// Format version 1 and, for every file, its flag, its length and the lowercase hexadecimal
// SHA-256 of its content.
ExportManifest build_export_manifest(const snapshot_format::SnapshotFiles& files);

// The text of `export.json`, final line feed included; nullopt when a path is not UTF-8.
std::optional<std::string> export_manifest_text(const ExportManifest& manifest);
// The compact text that the manifest digest is taken of; nullopt when a path is not UTF-8.
std::optional<std::string> export_manifest_compact_text(const ExportManifest& manifest);

}  // namespace corvane::host_services

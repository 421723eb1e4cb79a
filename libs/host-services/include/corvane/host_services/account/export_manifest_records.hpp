// How the manifest of an export folder (`export.json`) is read: the format version and one entry
// per exported file (its executable flag, size and SHA-256 text), keyed by its relative path.
//
// Both records refuse keys they do not declare and null anywhere, in object or array form; the
// files must be a JSON object, and a path given twice (also once escaped and once not) fails
// with "duplicate export file". Nothing is checked beyond the JSON form: the version, the
// digests and the paths are verified by the export folder's reader. Plain values; the
// functions keep no state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"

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

}  // namespace corvane::host_services

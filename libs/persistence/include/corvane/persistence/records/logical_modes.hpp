// `modes.json`: which files of an artifact are executable. The content hash covers an executable
// flag per file, and the flag must survive every device the library syncs to, so the store keeps
// it in this small document rather than trusting the file system's mode bits alone.
//
// Its record reader: camelCase keys "formatVersion" (u32) and "executableFiles" (a set of texts,
// each once, held sorted), both required; any other key is refused with the unknown-field error.
// The file's further checks (the format version in use, safe relative paths, the folder's
// identity) belong to the artifact store that opens it. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"

namespace corvane::persistence {

inline constexpr const char* k_modes_file_name = "modes.json";

struct LogicalModes {
  std::uint32_t format_version = 1;
  std::set<std::string> executable_files;  // byte-wise order, each once

  friend bool operator==(const LogicalModes&, const LogicalModes&) = default;
};

// The indented document with the keys `formatVersion` then `executableFiles`, without the final
// line feed (the store adds it).
std::string write_logical_modes(const LogicalModes& modes);

json::Status read_json(json::Reader& reader, LogicalModes& out);

// The whole content of a `modes.json` file: one record, then only whitespace.
json::Result<LogicalModes> decode_logical_modes(std::string_view text);

}  // namespace corvane::persistence

// `modes.json`: which files of an artifact are executable. The content hash covers an executable
// flag per file, and the flag must survive every device the library syncs to, so the store keeps
// it in this small document rather than trusting the file system's mode bits alone.
#pragma once

#include <cstdint>
#include <set>
#include <string>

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

}  // namespace corvane::persistence

/*
 * Builds the indented JSON document for a LogicalModes, without a final newline, which
 * write_staged_modes appends.
 */
#include "corvane/persistence/artifacts/logical_modes.hpp"

#include <fmt/format.h>

#include "corvane/json/write.hpp"

namespace corvane::persistence {

std::string write_logical_modes(const LogicalModes& modes) {
  std::string out =
      fmt::format("{{\n  \"formatVersion\": {},\n  \"executableFiles\": ", modes.format_version);
  if (modes.executable_files.empty()) {
    out += "[]";
  } else {
    out += "[";
    bool first = true;
    for (const auto& path : modes.executable_files) {
      // The separator goes before each path, so no comma follows the last one, which JSON would
      // reject.
      out += first ? "\n    " : ",\n    ";
      first = false;
      json::write_string(out, path);
    }
    out += "\n  ]";
  }
  out += "\n}";
  return out;
}

}  // namespace corvane::persistence

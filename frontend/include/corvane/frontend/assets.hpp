// The embedded web front end: its files, compressed into the program at build time and
// decompressed on request. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::frontend {

struct Asset {
  std::string mime_type;
  std::string bytes;
};

// The file at `path` ("index.html", "app.js"; no leading "/"), or nullopt.
std::optional<Asset> find_asset(std::string_view path);
std::vector<std::string> asset_paths();

}  // namespace corvane::frontend

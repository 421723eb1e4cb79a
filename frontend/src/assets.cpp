/*
 * Scans the embedded table from the start for a path and inflates the match into a new string on
 * each call, so callers share no changing state.
 */
#include "corvane/frontend/assets.hpp"

#include <zlib.h>

#include "embedded_asset.hpp"

namespace corvane::frontend {

std::optional<Asset> find_asset(std::string_view path) {
  for (std::size_t i = 0; i < detail::k_embedded_asset_count; ++i) {
    const auto& asset = detail::k_embedded_assets[i];
    if (path != asset.path) continue;
    std::string bytes(asset.size, '\0');
    uLongf size = static_cast<uLongf>(asset.size);
    // uncompress reads the room from `size` and writes back the real length, so an asset that
    // inflates shorter than recorded is refused too.
    if (::uncompress(reinterpret_cast<Bytef*>(bytes.data()), &size, asset.compressed,
                     static_cast<uLong>(asset.compressed_size)) != Z_OK ||
        size != asset.size) {
      return std::nullopt;
    }
    return Asset{asset.mime_type, std::move(bytes)};
  }
  return std::nullopt;
}

std::vector<std::string> asset_paths() {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < detail::k_embedded_asset_count; ++i) {
    paths.emplace_back(detail::k_embedded_assets[i].path);
  }
  return paths;
}

}  // namespace corvane::frontend

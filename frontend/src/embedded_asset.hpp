// The table the build generates from the front end's files.
#pragma once

#include <cstddef>

namespace corvane::frontend::detail {

struct EmbeddedAsset {
  const char* path;
  const char* mime_type;
  const unsigned char* compressed;
  std::size_t compressed_size;
  std::size_t size;
};

extern const EmbeddedAsset k_embedded_assets[];
extern const std::size_t k_embedded_asset_count;

}  // namespace corvane::frontend::detail

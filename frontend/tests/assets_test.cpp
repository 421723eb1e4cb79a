/*
 * Takes each path the embedded front end lists, looks it up and compares its bytes with the file
 * of that name in the page folder, then tries paths that must find nothing.
 */
#include "corvane/frontend/assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace corvane::frontend {
namespace assets_test {

TEST(EmbeddedFrontEnd, ServesEveryPageFileByteForByte) {
  auto paths = asset_paths();
  ASSERT_FALSE(paths.empty());
  for (const auto& path : paths) {
    auto asset = find_asset(path);
    ASSERT_TRUE(asset.has_value()) << path;
    std::ifstream in(std::string(CORVANE_FRONTEND_PAGE_DIR) + "/" + path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(asset->bytes, bytes) << path;
  }
  EXPECT_EQ(find_asset("index.html")->mime_type, "text/html");
}

TEST(EmbeddedFrontEnd, KnowsNoOtherPath) {
  // Lookup takes the exact relative path: no leading slash, no parent step, no folding of case.
  EXPECT_FALSE(find_asset("").has_value());
  EXPECT_FALSE(find_asset("/index.html").has_value());
  EXPECT_FALSE(find_asset("../index.html").has_value());
  EXPECT_FALSE(find_asset("INDEX.HTML").has_value());
}

}  // namespace assets_test
}  // namespace corvane::frontend

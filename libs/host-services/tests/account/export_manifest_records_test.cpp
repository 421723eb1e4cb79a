/*
 * Feeds manifest texts to the export manifest parser and checks the files it reads or the message
 * it refuses with. Both records may come as objects or as positional arrays, and in either form
 * they must be complete and hold nothing extra.
 */
#include "corvane/host_services/account/export_manifest_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::host_services {
namespace export_manifest_records_test {

// Bytes is pasted as raw JSON, so "-1" reaches the parser as a number. Extra must begin with its
// own comma.
std::string file(const std::string& bytes = "3", const std::string& extra = "") {
  return R"({"executable":false,"bytes":)" + bytes + R"(,"sha256":"x")" + extra + "}";
}

TEST(ExportManifest, ReadsFilesByPath) {
  // "b/c" comes first in the text, yet "a" is first in the map, which is sorted by path. The size
  // of "a" is 2^64 - 1, the largest 64-bit value, and its empty digest is accepted.
  auto manifest = parse_export_manifest(R"({"formatVersion":1,"files":{"b/c":)" + file() +
                                        R"(,"a":[true,18446744073709551615,""]}})");
  ASSERT_TRUE(manifest.has_value()) << manifest.error().to_string();
  ASSERT_EQ(manifest->files.size(), 2u);
  EXPECT_EQ(manifest->files.begin()->first, "a");
  EXPECT_TRUE(manifest->files.at("a").executable);
  EXPECT_EQ(manifest->files.at("a").bytes, 18446744073709551615u);
  EXPECT_TRUE(parse_export_manifest(R"({"formatVersion":1,"files":{}})")->files.empty());
  // Format version 7 is read too: the parser does not limit the number.
  EXPECT_TRUE(parse_export_manifest(R"([7,{}])").has_value());
}

TEST(ExportManifest, Refusals) {
  const std::pair<std::string, const char*> cases[] = {
      {R"({"formatVersion":1,"files":{},"x":1})", "unknown field"},
      {R"({"formatVersion":1,"files":{"a":)" + file("3", R"(,"mtime":1)") + "}}", "unknown field"},
      {R"({"formatVersion":1,"files":{"a":)" + file() + R"(,"a":)" + file() + "}}",
       "duplicate export file"},
      {R"({"formatVersion":1,"files":{"a":)" + file() + R"(,"\u0061":)" + file() + "}}",
       "duplicate export file"},
      {R"({"formatVersion":1.0,"files":{}})", "invalid type"},
      {R"({"formatVersion":"1","files":{}})", "invalid type"},
      {R"({"formatVersion":1,"files":{"a":)" + file("-1") + "}}", "invalid value"},
      {R"({"formatVersion":1,"files":[]})", "a unique export file map"},
      {R"({"formatVersion":1,"files":null})", "a unique export file map"},
      {R"({"files":{}})", "missing field `formatVersion`"},
      {R"({"formatVersion":1,"files":{"a":{"sha256":"x"}}})", "missing field `executable`"},
      {R"([1])", "struct ExportManifest with 2 elements"},
      {R"({"formatVersion":1,"files":{"a":[true,1]}})", "struct ExportFile with 3 elements"},
      {R"({"formatVersion":1,"files":{}} x)", "trailing characters"},
  };
  for (const auto& [text, message] : cases) {
    auto manifest = parse_export_manifest(text);
    ASSERT_FALSE(manifest.has_value()) << text;
    // The expected text need only occur in the message, which may say more around it.
    EXPECT_NE(manifest.error().to_string().find(message), std::string::npos)
        << text << " -> " << manifest.error().to_string();
  }
}

}  // namespace export_manifest_records_test
}  // namespace corvane::host_services

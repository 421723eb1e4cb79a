/*
 * Checks the extensions built into the program, from their raw parts up to the finished registry
 * records. The tests walk the table of bundled extensions and compare each manifest, component,
 * package and precompiled image with what the ordinary parser, writer, reader and engine produce
 * from the same input. The last test loads the records as a whole and looks closely at one agent
 * and one source provider. Manifests are looked up by short name and the other artefacts by full
 * id, so the loops use both columns of a row.
 */
#include "corvane/extension_runtime/registry/bundled_extensions.hpp"

#include <gtest/gtest.h>

#include "corvane/extension_runtime/engine/engine_settings.hpp"
#include "corvane/extension_runtime/packages/package_archive.hpp"
#include "corvane/extension_runtime/packages/package_writer.hpp"
#include "extension_test_support.hpp"

namespace corvane::extension_runtime {
namespace bundled_extensions_test {

// The two kinds of key are not interchangeable, and case counts: "codex" finds a manifest, while
// "agent.codex" and "Codex" do not. An unknown key gives an empty result.
TEST(BundledExtensionsTest, LooksUpManifestsByShortNameAndArtefactsById) {
  EXPECT_TRUE(bundled_manifest_text("codex").has_value());
  EXPECT_FALSE(bundled_manifest_text("agent.codex").has_value());
  EXPECT_FALSE(bundled_manifest_text("Codex").has_value());
  EXPECT_FALSE(bundled_component_wasm("codex").has_value());
  EXPECT_FALSE(bundled_package_bytes("codex").has_value());
  EXPECT_FALSE(bundled_precompiled_component("codex").has_value());
}

TEST(BundledExtensionsTest, EveryBuiltInManifestPassesTheInstallationRules) {
  for (const auto& row : k_bundled_extensions) {
    auto text = bundled_manifest_text(row.short_name);
    ASSERT_TRUE(text) << row.id;
    auto manifest = parse_extension_manifest(*text);
    // A failed ASSERT leaves the test at once, which keeps the lines below from using an empty
    // result.
    ASSERT_TRUE(manifest) << manifest.error().text;
    EXPECT_EQ(manifest->id, row.id);
    auto valid = validate_extension_manifest(*manifest);
    EXPECT_TRUE(valid) << row.id << ": " << valid.error();
  }
}

TEST(BundledExtensionsTest, PackagesAreTheFixedFormOfManifestAndComponent) {
  CORVANE_REQUIRE_FIXTURES();
  for (const auto& row : k_bundled_extensions) {
    auto manifest = bundled_manifest_text(row.short_name);
    auto wasm = bundled_component_wasm(row.id);
    auto package = bundled_package_bytes(row.id);
    ASSERT_TRUE(manifest && wasm && package) << row.id;
    EXPECT_EQ(*package, write_extension_package(*manifest, *wasm)) << row.id;
    // Reading the package back shows that a bundled package passes the same reader as one from a
    // file, and that the component comes out unchanged.
    auto read = read_extension_package_bytes(std::string(*package));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->wasm_hash, sha256_hex(*wasm));
    EXPECT_TRUE(bundled_precompiled_component(row.id).has_value());
  }
}

// The image is the engine's own wrapping of the component, read where the executable carries
// it rather than copied into memory the program keeps.
TEST(BundledExtensionsTest, PrecompiledImagesAreTheEngineImagesOfTheComponentsInPlace) {
  CORVANE_REQUIRE_FIXTURES();
  for (const auto& row : k_bundled_extensions) {
    auto wasm = bundled_component_wasm(row.id);
    auto image = bundled_precompiled_component(row.id);
    ASSERT_TRUE(wasm && image) << row.id;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(wasm->data());
    // The image is made afresh from the component here, so an embedded image that no longer
    // matches its component or the engine's wrapping fails.
    const auto made = engine::make_image(std::span<const std::uint8_t>(bytes, wasm->size()));
    EXPECT_EQ(*image, std::string_view(reinterpret_cast<const char*>(made.data()), made.size()))
        << row.id;
    // These are addresses, not contents. Both views end at the same byte, so the component is the
    // tail of the image in memory and not a second copy.
    EXPECT_EQ(image->data() + image->size(), wasm->data() + wasm->size()) << row.id;
  }
}

TEST(BundledExtensionsTest, BuildsTheBuiltInRecordsTheSameEveryTime) {
  CORVANE_REQUIRE_FIXTURES();
  auto records = load_bundled_extensions();
  ASSERT_TRUE(records) << records.error();
  std::vector<std::string> ids;
  for (const auto& [id, record] : *records) ids.push_back(id);
  // Comparing the whole list catches a missing or additional extension as well as a change of
  // order, which is ascending by id.
  EXPECT_EQ(ids, (std::vector<std::string>{"agent.claude-code", "agent.codex", "agent.openclaw",
                                           "agent.opencode", "source.github"}));
  // The second load is a separate call, so equality covers every field that the record's
  // comparison looks at.
  EXPECT_EQ(*records, *load_bundled_extensions());

  const ExtensionRecord& codex = records->at("agent.codex");
  EXPECT_EQ(codex.agent_id, "codex");
  EXPECT_EQ(codex.name, "Codex");
  // An agent record leaves the provider fields unset, whereas the source record further down has
  // an empty string as its agent id.
  EXPECT_FALSE(codex.provider_id.has_value());
  EXPECT_FALSE(codex.source_descriptor_json.has_value());
  EXPECT_NE(codex.package_hash, codex.wasm_hash);
  EXPECT_EQ(codex.wasm_hash, sha256_hex(*bundled_component_wasm("agent.codex")));
  EXPECT_EQ(codex.package_hash, sha256_hex(*bundled_package_bytes("agent.codex")));
  EXPECT_EQ(codex.permissions, PermissionSet({Permission::file_sources, Permission::history_sqlite,
                                              Permission::cli_probe, Permission::cli_invoke}));
  EXPECT_EQ(codex.last_good_version, "0.2.51");
  // The last good hash is that of the component, not of the package, and the two differ as checked
  // above.
  EXPECT_EQ(codex.last_good_hash, codex.wasm_hash);

  const ExtensionRecord& github = records->at("source.github");
  EXPECT_EQ(github.capability, "source-provider.v1");
  EXPECT_EQ(github.agent_id, "");
  EXPECT_EQ(github.provider_id, "github");
  ASSERT_TRUE(github.source_descriptor_json.has_value());
  // Just the beginning is compared, which fixes the first key, its value and the name of the
  // second key, and leaves the rest of the descriptor free to change.
  EXPECT_TRUE(github.source_descriptor_json->starts_with(R"({"id":"github","displayName")"));
}

}  // namespace bundled_extensions_test
}  // namespace corvane::extension_runtime

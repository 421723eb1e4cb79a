/*
 * Finds the embedded files of the built-in extensions by id, or by short name for the manifest,
 * and turns them into registry records. A lookup gives nullopt both for an unknown key and for a
 * file carried without bytes. The views it returns point at static data or at a cache that is
 * never trimmed, so they stay valid while the program runs. Loading the records needs all three
 * files of each table row and stops at the first failure, without a partial map.
 */
#include "corvane/extension_runtime/registry/bundled_extensions.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "corvane/extension_runtime/engine/engine_settings.hpp"
#include "registry/bundled_artifacts.hpp"

namespace corvane::extension_runtime {
namespace {

std::optional<std::string_view> non_empty(std::string_view bytes) {
  // An artefact the build could not produce is carried as no bytes at all.
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

const BundledArtifacts* artifacts_by_id(std::string_view id) {
  for (const auto& artifacts : bundled_artifacts()) {
    if (artifacts.id == id) return &artifacts;
  }
  return nullptr;
}

}  // namespace

// The artifacts are keyed by id alone, so the short name is first translated to an id through the
// table.
std::optional<std::string_view> bundled_manifest_text(std::string_view short_name) {
  for (const auto& row : k_bundled_extensions) {
    if (row.short_name != short_name) continue;
    const BundledArtifacts* artifacts = artifacts_by_id(row.id);
    return artifacts ? non_empty(artifacts->manifest) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string_view> bundled_component_wasm(std::string_view id) {
  const BundledArtifacts* artifacts = artifacts_by_id(id);
  return artifacts ? non_empty(artifacts->component) : std::nullopt;
}

std::optional<std::string_view> bundled_package_bytes(std::string_view id) {
  const BundledArtifacts* artifacts = artifacts_by_id(id);
  return artifacts ? non_empty(artifacts->package) : std::nullopt;
}

std::optional<std::string_view> bundled_precompiled_component(std::string_view id) {
  const BundledArtifacts* artifacts = artifacts_by_id(id);
  auto component = bundled_component_wasm(id);
  if (!artifacts || !component) return std::nullopt;
  // The engine's image is its component wrapped with the engine settings. The executable
  // carries the header before the component, so the image is read where it lies; only an
  // engine whose header differs from the one carried needs a copy, made once per id on first
  // use and kept for the life of the program.
  static const std::vector<std::uint8_t> header = engine::make_image({});
  const std::string_view carried = artifacts->image_header;
  if (carried.size() == header.size() &&
      std::equal(header.begin(), header.end(), carried.begin(),
                 [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
    // The header ends exactly where the component begins, so one view that starts at the header
    // and has the length of both covers the whole image.
    return std::string_view(carried.data(), carried.size() + component->size());
  }
  static std::mutex mutex;
  static std::map<std::string, std::string, std::less<>> images;
  // Held over both the search and the insertion, so that threads asking for the same id at once
  // build its image a single time.
  std::lock_guard lock(mutex);
  auto found = images.find(id);
  if (found == images.end()) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(component->data());
    auto image = engine::make_image(std::span<const std::uint8_t>(data, component->size()));
    found = images.emplace(std::string(id), std::string(image.begin(), image.end())).first;
  }
  // Map nodes stay in place when others are inserted and nothing is erased here, so the view
  // outlives the lock.
  return std::string_view(found->second);
}

// Consults the table alone: true does not mean that the extension's files are carried.
bool is_bundled_extension_id(std::string_view id) {
  for (const auto& row : k_bundled_extensions) {
    if (row.id == id) return true;
  }
  return false;
}

std::expected<std::map<std::string, ExtensionRecord>, ExtensionError> load_bundled_extensions() {
  std::map<std::string, ExtensionRecord> records;
  for (const auto& row : k_bundled_extensions) {
    auto manifest = bundled_manifest_text(row.short_name);
    if (!manifest) {
      return std::unexpected(
          ExtensionError::state_invalid("missing bundled manifest: " + std::string(row.id)));
    }
    auto component = bundled_component_wasm(row.id);
    if (!component) {
      return std::unexpected(
          ExtensionError::state_invalid("missing bundled Wasm: " + std::string(row.id)));
    }
    auto package = bundled_package_bytes(row.id);
    if (!package) {
      return std::unexpected(
          ExtensionError::state_invalid("missing bundled package: " + std::string(row.id)));
    }
    auto record =
        built_in_extension_record(row.id, row.display_name, *manifest, *component, *package);
    if (!record) {
      // ExtensionError::display puts this prefix in front of the message, so one already in the
      // text is cut off to keep it from showing twice.
      constexpr std::string_view prefix = "extension_state_invalid: ";
      std::string message = record.error();
      if (message.starts_with(prefix)) message.erase(0, prefix.size());
      return std::unexpected(ExtensionError::state_invalid(std::move(message)));
    }
    records.emplace(record->id, std::move(*record));
  }
  return records;
}

}  // namespace corvane::extension_runtime

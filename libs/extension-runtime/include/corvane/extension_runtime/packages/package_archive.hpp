// Reading an extension package (".cvnx"): a ZIP archive holding exactly "extension.toml" and
// "extension.wasm". `read_extension_package` opens the file once, checks its size, structure,
// entries and manifest, compiles the component once to prove it is one, and hands back the
// parts with their hashes. Nothing is written or kept open. Re-entrant; takes no lock.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "corvane/extension_runtime/contracts/extension_manifest.hpp"
#include "corvane/extension_runtime/registry/extension_error.hpp"

namespace corvane::extension_runtime {

inline constexpr std::string_view k_package_file_name = "extension.cvnx";
inline constexpr std::size_t k_package_size_limit = 16 * 1024 * 1024;
inline constexpr std::size_t k_manifest_entry_limit = 64 * 1024;
inline constexpr std::size_t k_wasm_entry_limit = 12 * 1024 * 1024;

struct ExtensionPackage {
  ExtensionManifest manifest;
  std::string manifest_bytes;
  std::string wasm;
  std::string package_bytes;
  std::string package_hash;
  std::string wasm_hash;
};

std::expected<ExtensionPackage, PackageError> read_extension_package(
    const std::filesystem::path& path);

// The checks after the file has been read, for bytes already in memory.
std::expected<ExtensionPackage, PackageError> read_extension_package_bytes(std::string bytes);

}  // namespace corvane::extension_runtime

// Writing the ZIP archive of an extension package in one fixed form, so that the same files
// always give the same bytes (and therefore the same package hash): entries stored without
// compression in the given order, dated 1980-01-01 00:00, regular files of mode 0644 made on
// Unix, needing ZIP version 1.0 to extract. Pure function; no state.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvane::extension_runtime {

struct PackageArchiveEntry {
  std::string_view name;
  std::string_view content;
};

std::string write_stored_zip_archive(std::span<const PackageArchiveEntry> entries);

// The two-entry package of an extension: "extension.toml", then "extension.wasm".
std::string write_extension_package(std::string_view manifest_text, std::string_view wasm);

// The CRC-32 (ISO-HDLC) of `bytes`, as ZIP archives carry it.
std::uint32_t zip_crc32(std::string_view bytes);

}  // namespace corvane::extension_runtime

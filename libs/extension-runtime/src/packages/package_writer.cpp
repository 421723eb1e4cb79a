/*
 * Builds ZIP archives in memory with stored, uncompressed entries, and packs an extension's
 * manifest and Wasm component into one under fixed names. For each entry the local header and
 * content go straight to the output, while the matching central directory record collects in a
 * second string. That string is appended after the last entry, followed by the end record. Dates
 * and attributes are constants, so the same entries in the same order give the same bytes.
 */
#include "corvane/extension_runtime/packages/package_writer.hpp"

#include <array>
#include <cstdint>

namespace corvane::extension_runtime {
namespace {

// MS-DOS date of 1980-01-01 (the earliest a ZIP entry can carry) and time 00:00.
constexpr std::uint16_t k_dos_date = (0 << 9) | (1 << 5) | 1;
constexpr std::uint16_t k_dos_time = 0;
constexpr std::uint16_t k_version_needed = 10;
constexpr std::uint16_t k_version_made_by = (3 << 8) | 10;  // Unix, 1.0
// ZIP keeps the Unix mode in the upper half of the external attributes: here a regular file that
// its owner can write and everyone can read.
constexpr std::uint32_t k_regular_file_attributes = 0100644u << 16;

// ZIP fields are little-endian, so the low byte goes first on any host: the date 0x0021 is written
// as 21 00.
void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr auto k_crc_table = make_crc_table();

}  // namespace

// The register starts with all bits set and is inverted at the end, as ZIP's CRC-32 requires;
// empty input therefore gives 0.
std::uint32_t zip_crc32(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (char byte : bytes) {
    c = k_crc_table[(c ^ static_cast<std::uint8_t>(byte)) & 0xFF] ^ (c >> 8);
  }
  return c ^ 0xFFFFFFFFu;
}

std::string write_stored_zip_archive(std::span<const PackageArchiveEntry> entries) {
  std::string out;
  std::string directory;
  for (const auto& entry : entries) {
    // Taken before the local header is written, because the directory record must point at the
    // header's first byte; the first entry gets 0.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = zip_crc32(entry.content);
    const auto size = static_cast<std::uint32_t>(entry.content.size());
    const auto name_size = static_cast<std::uint16_t>(entry.name.size());

    put32(out, 0x04034b50);
    put16(out, k_version_needed);
    put16(out, 0);  // flags
    put16(out, 0);  // stored
    put16(out, k_dos_time);
    put16(out, k_dos_date);
    put32(out, crc);
    // Compressed and uncompressed size: equal, since the content is stored as it is.
    put32(out, size);
    put32(out, size);
    put16(out, name_size);
    put16(out, 0);  // no extra field
    out.append(entry.name);
    out.append(entry.content);

    put32(directory, 0x02014b50);
    put16(directory, k_version_made_by);
    put16(directory, k_version_needed);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, k_dos_time);
    put16(directory, k_dos_date);
    put32(directory, crc);
    put32(directory, size);
    put32(directory, size);
    put16(directory, name_size);
    put16(directory, 0);  // extra
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, k_regular_file_attributes);
    put32(directory, offset);
    directory.append(entry.name);
  }
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out.append(directory);
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directory_offset);
  put16(out, 0);  // no comment
  return out;
}

std::string write_extension_package(std::string_view manifest_text, std::string_view wasm) {
  const std::array<PackageArchiveEntry, 2> entries = {{
      {"extension.toml", manifest_text},
      {"extension.wasm", wasm},
  }};
  return write_stored_zip_archive(entries);
}

}  // namespace corvane::extension_runtime

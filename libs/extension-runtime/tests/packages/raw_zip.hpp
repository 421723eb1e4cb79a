// Test support: ZIP archives with every field under the test's control, so that archives the
// package writer would never make (lying sizes, repeated names, encryption flags, links, other
// methods) can be fed to the reader.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "corvane/extension_runtime/packages/package_writer.hpp"

namespace corvane::extension_runtime::test_support {

// The defaults describe an ordinary stored file, so a test names just the fields it wants to bend.
// Designated initialisers must follow the declaration order, so moving a field breaks callers that
// name several.
struct RawZipEntry {
  std::string name;
  std::string content;       // uncompressed
  std::uint16_t method = 0;  // 0 store, 8 deflate; anything else is written stored but labelled
  std::uint16_t flags = 0;
  // The upper 16 bits carry the Unix mode, here a regular file with permissions 0644.
  std::uint32_t external_attributes = 0100644u << 16;
  // The upper byte 3 names Unix as the host system, which is what gives the mode in
  // external_attributes its meaning. The lower byte 20 stands for version 2.0 of the format.
  std::uint16_t made_by = (3 << 8) | 20;
  // Overrides the uncompressed size written in both headers.
  std::int64_t declared_size = -1;
};

inline std::string raw_deflate(const std::string& input) {
  z_stream stream{};
  // Negative window bits leave out the zlib header and trailer, because a ZIP entry holds the bare
  // deflate stream.
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so the single Z_FINISH call below can complete without
  // a loop that grows the buffer.
  std::string out(deflateBound(&stream, input.size()) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Low byte first, as ZIP requires: 0x0A0B is written as 0B 0A. Bits above the sixteenth are
// dropped.
inline void put16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

inline void put32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

// Writes local headers and data into one buffer while the matching central records gather in a
// second, which is appended after the last entry. Nothing is checked, so repeated or climbing
// names pass through as given.
inline std::string raw_zip(const std::vector<RawZipEntry>& entries) {
  std::string out;
  std::string directory;
  for (const auto& entry : entries) {
    // Taken before anything of this entry is written, so the central record points at the start of
    // its local header.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::string data = entry.method == 8 ? raw_deflate(entry.content) : entry.content;
    // The checksum covers the real uncompressed content even when the declared size is false, so a
    // wrong size is the sole lie in such an entry.
    const std::uint32_t crc = zip_crc32(entry.content);
    // Any negative value means the true size, which leaves 0 free as a size a test can declare.
    const auto size = static_cast<std::uint32_t>(entry.declared_size >= 0 ? entry.declared_size
                                                                          : entry.content.size());
    const auto compressed = static_cast<std::uint32_t>(data.size());
    const std::uint16_t needed = entry.method == 8 ? 20 : 10;
    put32(out, 0x04034b50);
    put16(out, needed);
    put16(out, entry.flags);
    put16(out, entry.method);
    put16(out, 0);
    // In DOS form this date is 1 January 1980, and the time before it is zero. Fixed values keep
    // the clock out of the output.
    put16(out, 0x21);
    put32(out, crc);
    put32(out, compressed);
    put32(out, size);
    put16(out, static_cast<std::uint16_t>(entry.name.size()));
    put16(out, 0);
    out += entry.name;
    out += data;

    put32(directory, 0x02014b50);
    put16(directory, entry.made_by);
    put16(directory, needed);
    put16(directory, entry.flags);
    put16(directory, entry.method);
    put16(directory, 0);
    put16(directory, 0x21);
    put32(directory, crc);
    put32(directory, compressed);
    put32(directory, size);
    put16(directory, static_cast<std::uint16_t>(entry.name.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, entry.external_attributes);
    put32(directory, offset);
    directory += entry.name;
  }
  // Must be read before the directory is appended, since the end record needs the place where the
  // directory starts.
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The count is written twice, once for this disk and once for the whole archive, which agree in
  // a single-part file.
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directory_offset);
  put16(out, 0);
  return out;
}

}  // namespace corvane::extension_runtime::test_support

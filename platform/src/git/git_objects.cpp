/*
 * Builds Git objects in memory without running Git: ids, tree bodies and whole packs. An id is the
 * SHA-1 of a short header and the body; a pack stores each body as an uncompressed zlib stream and
 * ends with the SHA-1 of all bytes before it. The result of git_tree_body serves as the body of a
 * "tree" object for both.
 */
#include "corvane/platform/git/git_objects.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "corvane/base/hex.hpp"

namespace corvane::platform {
namespace {

// The raw SHA-1 of the parts one after another.
std::string sha1_of(std::initializer_list<std::string_view> parts) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr);
  for (std::string_view part : parts) EVP_DigestUpdate(context.get(), part.data(), part.size());
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace

std::string git_object_id(std::string_view type, std::string_view body) {
  // A blob holding "hello" is hashed as "blob 5", a NUL byte and "hello". The result is 20 raw
  // bytes, the form a tree entry needs.
  std::string header = fmt::format("{} {}", type, body.size());
  header.push_back('\0');
  return sha1_of({header, body});
}

std::string git_object_id_hex(std::string_view type, std::string_view body) {
  return base::to_hex(git_object_id(type, body));
}

namespace {

void append_big_endian(std::string& out, std::uint32_t value) {
  // The highest byte goes first: 2 becomes 00 00 00 02.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// Adler-32, the check that ends a zlib stream.
std::uint32_t adler32(std::string_view bytes) {
  constexpr std::uint32_t k_modulus = 65521;
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  // 5,552 bytes is the most that cannot overflow 32 bits before the sums are reduced.
  while (!bytes.empty()) {
    const std::size_t run = std::min<std::size_t>(bytes.size(), 5552);
    for (const char c : bytes.substr(0, run)) {
      // Where char is signed, a byte above 0x7f would be subtracted without the cast.
      a += static_cast<unsigned char>(c);
      b += a;
    }
    a %= k_modulus;
    b %= k_modulus;
    bytes.remove_prefix(run);
  }
  return (b << 16) | a;
}

// `bytes` as a zlib stream of stored (uncompressed) deflate blocks.
void append_stored_zlib(std::string& out, std::string_view bytes) {
  // The zlib header: deflate with a 32 KiB window, and a second byte that makes the pair a
  // multiple of 31, as readers check.
  out += "\x78\x01";
  std::string_view rest = bytes;
  // The body runs at least once, so empty input still gets the final block a stream needs.
  do {
    // A stored block has a 16-bit length, so 70,000 bytes become blocks of 65,535 and 4,465.
    const std::size_t length = std::min<std::size_t>(rest.size(), 65535);
    const bool last = length == rest.size();
    out.push_back(last ? '\x01' : '\x00');
    const auto stored = static_cast<std::uint16_t>(length);
    // Readers compare the length with its complement to detect damage.
    const auto complement = static_cast<std::uint16_t>(~stored);
    out.push_back(static_cast<char>(stored & 0xff));
    out.push_back(static_cast<char>(stored >> 8));
    out.push_back(static_cast<char>(complement & 0xff));
    out.push_back(static_cast<char>(complement >> 8));
    out.append(rest.substr(0, length));
    rest.remove_prefix(length);
  } while (!rest.empty());
  append_big_endian(out, adler32(bytes));
}

int pack_type(std::string_view type) {
  if (type == "commit") return 1;
  if (type == "tree") return 2;
  if (type == "blob") return 3;
  // Any other name also ends up here, so callers must pass one of the four types.
  return 4;  // "tag"
}

}  // namespace

std::string git_pack(const std::vector<GitPackObject>& objects) {
  std::string pack = "PACK";
  // The version of the pack format, followed by the number of objects.
  append_big_endian(pack, 2);
  append_big_endian(pack, static_cast<std::uint32_t>(objects.size()));
  for (const GitPackObject& object : objects) {
    // The type and the size, four bits of it in the first byte and seven in each one after.
    std::uint64_t size = object.body.size();
    // A blob of 300 bytes: type 3 and the low four bits, 12, give 0x3c. The remaining 18 needs
    // another byte, so 0xbc is written with its top bit set, then 0x12.
    unsigned byte = static_cast<unsigned>(pack_type(object.type) << 4) | (size & 0x0f);
    size >>= 4;
    while (size != 0) {
      pack.push_back(static_cast<char>(byte | 0x80));
      byte = size & 0x7f;
      size >>= 7;
    }
    pack.push_back(static_cast<char>(byte));
    append_stored_zlib(pack, object.body);
  }
  pack += sha1_of({pack});
  return pack;
}

std::string git_tree_body(std::vector<GitTreeEntry> entries) {
  auto sort_key = [](const GitTreeEntry& entry) {
    // Git orders a folder as if its name ended in "/", so the folder "a" comes after the file
    // "a.txt". Another order would give the tree a different id.
    return entry.kind == GitTreeEntry::Kind::directory ? entry.name + "/" : entry.name;
  };
  std::sort(entries.begin(), entries.end(), [&](const GitTreeEntry& a, const GitTreeEntry& b) {
    return sort_key(a) < sort_key(b);
  });
  std::string body;
  for (const auto& entry : entries) {
    switch (entry.kind) {
      case GitTreeEntry::Kind::file:
        body += "100644";
        break;
      case GitTreeEntry::Kind::executable_file:
        body += "100755";
        break;
      case GitTreeEntry::Kind::directory:
        // Written without a leading zero; "040000" would change the id.
        body += "40000";
        break;
    }
    body += ' ';
    body += entry.name;
    body.push_back('\0');
    // The raw id has no separator after it, so readers rely on its fixed 20 bytes.
    body += entry.raw_id;
  }
  return body;
}

}  // namespace corvane::platform

/*
 * Encodes bytes as base64url without padding or as standard base64 with padding, decodes base64url
 * strictly, and checks tokens for their one valid spelling. Both encoders share one routine and
 * differ in alphabet and padding. Decoding refuses foreign characters, padding included,
 * impossible lengths and non-zero leftover bits, so two different texts can't decode to the same
 * bytes.
 */
#include "corvane/host_services/account/base64url.hpp"

#include <array>

#include "corvane/platform/credentials/secret_buffer.hpp"
#include "corvane/platform/process/process_command.hpp"

namespace corvane::host_services {
namespace {

constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::size_t k_token_bytes = 32;

int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Decodes into `out` (at least text.size() * 3 / 4 bytes); gives the count, or nullopt.
std::optional<std::size_t> decode_into(std::string_view text, std::uint8_t* out) {
  // One character beyond a full group of four holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::size_t written = 0;
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    const int value = value_of(c);
    if (value < 0) return std::nullopt;
    // Old bits run off the top of the 32-bit value, which is harmless because at most 13 held bits
    // are still needed. Example: "QQ" gives 16 and 16, so bits is 1040 with 12 held; the shift by
    // 4 yields 65, and the low four bits are zero. "QR" leaves a 1 there and is refused.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out[written++] = static_cast<std::uint8_t>((bits >> held) & 0xFF);
    }
  }
  // What is left over carries no data and must be zero.
  if ((bits & ((1u << held) - 1)) != 0) return std::nullopt;
  return written;
}

}  // namespace

namespace {

std::string encode_with(std::span<const std::uint8_t> bytes, std::string_view alphabet,
                        bool padded) {
  std::string out;
  // Four characters per started group of three: 4 bytes reserve (4 + 2) / 3 * 4 = 8. Unpadded
  // output may use less.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(alphabet[(group >> 18) & 63]);
    out.push_back(alphabet[(group >> 12) & 63]);
    out.push_back(alphabet[(group >> 6) & 63]);
    out.push_back(alphabet[group & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    out.push_back(alphabet[(group >> 18) & 63]);
    out.push_back(alphabet[(group >> 12) & 63]);
    if (padded) out.append("==");
  } else if (rest == 2) {
    const std::uint32_t group =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out.push_back(alphabet[(group >> 18) & 63]);
    out.push_back(alphabet[(group >> 12) & 63]);
    out.push_back(alphabet[(group >> 6) & 63]);
    if (padded) out.push_back('=');
  }
  return out;
}

constexpr std::string_view k_standard_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  return encode_with(bytes, k_alphabet, false);
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  return encode_with(bytes, k_standard_alphabet, true);
}

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  // The extra byte keeps the buffer non-empty for empty text, which decodes to an empty vector,
  // not to nullopt.
  std::vector<std::uint8_t> out(text.size() * 3 / 4 + 1);
  auto written = decode_into(text, out.data());
  if (!written) return std::nullopt;
  out.resize(*written);
  return out;
}

bool is_canonical_token(std::string_view text) {
  // Only the canonical 43 characters can decode to 32 bytes and encode back to themselves.
  if (text.size() != 43) return false;
  // 43 characters carry 258 bits: 32 bytes and 2 spare bits, which decode_into requires to be
  // zero.
  std::array<std::uint8_t, k_token_bytes + 1> bytes{};
  const auto written = decode_into(text, bytes.data());
  std::string again;
  if (written == k_token_bytes) {
    again = base64url_encode(std::span<const std::uint8_t>(bytes.data(), k_token_bytes));
  }
  const bool canonical = written == k_token_bytes && again == text;
  // The result is computed beforehand, so the decoded bytes and the second copy of the token are
  // wiped whether it matched or not.
  platform::wipe_bytes(bytes.data(), bytes.size());
  platform::wipe_string(again);
  return canonical;
}

}  // namespace corvane::host_services

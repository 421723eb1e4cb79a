/*
 * Builds the keys and folder names that objects are filed under. Skills, subagents and agents get
 * readable segments with other bytes percent-escaped; sources and candidates get SHA-256 keys over
 * their identifying fields. The two families must stay reproducible, because decoding and
 * validation recompute them and compare. Only agent segments are decoded back, since the other
 * objects store their names in a document.
 */
#include "corvane/snapshot_format/snapshot_keys.hpp"

#include "corvane/base/sha256.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/snapshot_format/safe_paths.hpp"
#include "corvane/snapshot_format/snapshot_codes.hpp"
#include "corvane/snapshot_format/snapshot_json.hpp"

namespace corvane::snapshot_format {
namespace {

constexpr std::string_view k_candidate_prefix = "candidate-v1";
constexpr char k_upper_hex[] = "0123456789ABCDEF";

bool is_segment_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The order is part of the key: swapping the two elements would change the key of every source.
json::Value serialize_source_key_pair(const SourceObject& source) {
  json::Array pair;
  pair.reserve(2);
  pair.push_back(json::Value(source.provider_id));
  pair.push_back(portable_locator_to_json_value(source.locator));
  return json::Value(std::move(pair));
}

FormatResult<std::string> source_key(const SourceObject& source) {
  std::string text = CORVANE_TRY(write_snapshot_json(serialize_source_key_pair(source)));
  return base::sha256_hex(text);
}

std::string candidate_key(std::string_view kind, std::string_view relative_path) {
  base::Sha256 hash;
  hash.update(k_candidate_prefix);
  // The explicit length is needed, as a view made from "\0" alone would be empty. The separators
  // keep "ab" with "c" apart from "a" with "bc".
  hash.update(std::string_view("\0", 1));
  hash.update(kind);
  hash.update(std::string_view("\0", 1));
  hash.update(relative_path);
  return hash.finish_hex();
}

FormatResult<std::string> object_key_from_name(std::string_view name) {
  // A name that normalization would change is refused, not repaired: " foo" fails instead of
  // becoming "foo".
  if (content_contracts::normalize_name(name) != name) return invalid_snapshot(codes::invalid_name);
  std::string key = content_contracts::name_key(name);
  if (key.empty()) return invalid_snapshot(codes::invalid_name);
  CORVANE_TRY(validate_safe_relative_path(name));
  // The path check accepts several segments, but a name has to be a single folder.
  if (name.find('/') != std::string_view::npos) return invalid_snapshot(codes::invalid_name);
  return encode_key_segment(key);
}

FormatResult<std::string> encode_key_segment(std::string_view text) {
  const bool reserved = is_reserved_device_name(text);
  std::string segment;
  segment.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Escaping the first byte is enough to break up a device name: "con" becomes "%63on". Other
    // bytes outside the allowed set are escaped wherever they stand, so "a.b" becomes "a%2Eb".
    if (is_segment_byte(c) && !(reserved && i == 0)) {
      segment.push_back(c);
      continue;
    }
    // A plain char may be negative, and shifting it would give an index outside the digit table.
    const auto byte = static_cast<unsigned char>(c);
    segment.push_back('%');
    segment.push_back(k_upper_hex[byte >> 4]);
    segment.push_back(k_upper_hex[byte & 0x0F]);
  }
  // The limit applies after escaping, where one byte can take three: a character of three UTF-8
  // bytes needs nine.
  if (segment.size() > k_key_segment_limit) return invalid_snapshot(codes::name_segment_too_long);
  return segment;
}

FormatResult<void> validate_agent_id(std::string_view agent_id) {
  if (agent_id.size() > k_agent_id_limit) return invalid_snapshot(codes::invalid_agent_identifier);
  std::size_t start = 0;
  while (true) {
    std::size_t end = agent_id.find('.', start);
    std::string_view piece =
        agent_id.substr(start, end == std::string_view::npos ? end : end - start);
    // Refuses the empty identifier as well as a leading, trailing or doubled dot.
    if (piece.empty()) return invalid_snapshot(codes::invalid_agent_identifier);
    for (char c : piece) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
        return invalid_snapshot(codes::invalid_agent_identifier);
      }
    }
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

FormatResult<std::string> agent_segment(std::string_view agent_id) {
  CORVANE_TRY(validate_agent_id(agent_id));
  return encode_key_segment(agent_id);
}

FormatResult<std::string> decode_agent_segment(std::string_view segment) {
  std::string decoded;
  decoded.reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      decoded.push_back(segment[i]);
      continue;
    }
    // Two digits must follow the percent sign: "%4" at the end of the segment is refused.
    if (i + 2 >= segment.size()) return invalid_snapshot(codes::invalid_agent_segment);
    const int high = hex_value(segment[i + 1]);
    const int low = hex_value(segment[i + 2]);
    if (high < 0 || low < 0) return invalid_snapshot(codes::invalid_agent_segment);
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  if (!base::is_valid_utf8(decoded)) return invalid_snapshot(codes::invalid_agent_segment);
  CORVANE_TRY(validate_agent_id(decoded));
  std::string canonical = CORVANE_TRY(encode_key_segment(decoded));
  // Each identifier has one segment. "%61bc" decodes to "abc", whose segment is "abc", so the
  // escaped spelling is refused; so is "a%2eb", because escapes use upper-case digits. Otherwise
  // two folders could stand for one agent.
  if (canonical != segment) return invalid_snapshot(codes::invalid_agent_segment);
  return decoded;
}

}  // namespace corvane::snapshot_format

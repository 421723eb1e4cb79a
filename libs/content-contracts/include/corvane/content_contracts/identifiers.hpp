// Stable identifiers of sources and candidates, and the rule that makes a path inside a source
// safe and canonical.
//
// The identifiers are stored as row ids and recomputed by the discovery service, so their
// byte-exact derivation is part of the stored format. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/base/sha256.hpp"

namespace corvane::content_contracts {

// 64 lowercase hexadecimal digits.
using SourceId = std::string;
using CandidateId = std::string;

inline constexpr std::string_view k_local_path_class = "local-path";
inline constexpr std::string_view k_candidate_kind_text = "Skill";
inline constexpr std::string_view k_unsafe_source_relative_path = "unsafe source relative path: ";
inline constexpr std::string_view k_source_relative_path_not_utf8 =
    "source relative path is not UTF-8: ";

// True when a source key names an absolute folder: a POSIX path ("/…"), or a Windows drive path
// ("C:/…", "C:\…"), UNC share ("\\server\share") or device path ("\\?\…", "\\.\…"), so that a
// key recorded on another device keeps its class.
bool is_absolute_source_key(std::string_view key);

// The source class of a provider and key: "local-path" for an absolute key of the three local
// providers, else the provider id.
std::string_view source_class(std::string_view provider_id, std::string_view source_key);

// SHA-256 of "source-v1", NUL, class, NUL, key. The provider id is taken as given; provider ids
// are checked when they are parsed.
SourceId source_id(std::string_view provider_id, std::string_view source_key);

// SHA-256 of "candidate-v1", NUL, source id, NUL, "Skill", NUL, normalised path. Fails with the
// message of normalize_source_relative_path.
base::MessageResult<CandidateId> candidate_id(std::string_view source_id,
                                              std::string_view relative_path);

// Drops empty components and "." after the first; refuses the empty path, "\", a leading "/",
// a drive prefix, a leading ".", any "..", non-UTF-8 components and a path with no component.
// The message names the path exactly as passed in.
base::MessageResult<std::string> normalize_source_relative_path(std::string_view relative_path);

base::Sha256Digest sha256_digest(std::string_view bytes);
std::string hex_digest_text(std::span<const std::uint8_t> bytes);

struct MapChangeCounts {
  std::size_t added = 0;
  std::size_t changed = 0;
  std::size_t removed = 0;

  friend bool operator==(const MapChangeCounts&, const MapChangeCounts&) = default;
};

// Keys of `second` missing from `first` (added), present in both with different values
// (changed), and keys of `first` missing from `second` (removed). Bytewise comparison.
MapChangeCounts count_map_changes(const std::map<std::string, std::string>& first,
                                  const std::map<std::string, std::string>& second);

}  // namespace corvane::content_contracts

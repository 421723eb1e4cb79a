// The keys that name a snapshot's directories and candidate files, derived from the objects so
// that two devices holding the same library lay out the same tree.
//
//   sources/<source_key>/                      SHA-256 of the canonical text of
//                                              [providerId, locator]
//   sources/<key>/candidates/<candidate_key>.json  SHA-256 of "candidate-v1", NUL, kind, NUL, path
//   library/skills|subagents/<object key>/     the name key, escaped as a directory segment
//   settings/agents/<agent segment>/           the agent id, escaped the same way
//
// Segments keep a-z, 0-9, "-" and "_" and write every other byte as "%" and two upper-case hex
// digits (the first byte of a device name too), at most 240 bytes. Each failure is an invalid
// snapshot with one code. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "corvane/json/value.hpp"
#include "corvane/snapshot_format/snapshot_format_error.hpp"
#include "corvane/snapshot_format/source_documents.hpp"

namespace corvane::snapshot_format {

inline constexpr std::size_t k_key_segment_limit = 240;
inline constexpr std::size_t k_agent_id_limit = 128;

// [providerId, locator]: the only input of source_key.
json::Value serialize_source_key_pair(const SourceObject& source);

// Only the provider and the locator count: renaming a source or changing its settings keeps its
// key. Fails with "invalid_json" or "metadata_too_large" when the pair cannot be written.
FormatResult<std::string> source_key(const SourceObject& source);

std::string candidate_key(std::string_view kind, std::string_view relative_path);

// "invalid_name" (not trimmed and in NFC, an empty name key, or a "/"), "unsafe_path",
// "name_segment_too_long".
FormatResult<std::string> object_key_from_name(std::string_view name);

// "name_segment_too_long" over 240 bytes.
FormatResult<std::string> encode_key_segment(std::string_view text);

// At most 128 bytes; split at ".", every piece non-empty of a-z, 0-9 and "-".
// "invalid_agent_identifier".
FormatResult<void> validate_agent_id(std::string_view agent_id);

// "invalid_agent_identifier", "name_segment_too_long".
FormatResult<std::string> agent_segment(std::string_view agent_id);

// Accepts only the one exact segment of a valid agent id: "invalid_agent_segment" (bad escape,
// not UTF-8, or any other spelling), "invalid_agent_identifier", "name_segment_too_long".
FormatResult<std::string> decode_agent_segment(std::string_view segment);

}  // namespace corvane::snapshot_format

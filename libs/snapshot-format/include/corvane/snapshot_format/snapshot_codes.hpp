// The detail codes of an invalid snapshot: every rule of the file tree, its documents, its keys,
// its paths and its validation reports exactly one of these texts. Defined once here.
#pragma once

#include <string_view>

namespace corvane::snapshot_format::codes {

// Documents and the file tree.
inline constexpr std::string_view invalid_json = "invalid_json";
// The size is checked before parsing, so a document over 1,048,576 bytes that is also malformed
// reports this code and not invalid_json.
inline constexpr std::string_view metadata_too_large = "metadata_too_large";
inline constexpr std::string_view incomplete_snapshot = "incomplete_snapshot";
inline constexpr std::string_view executable_metadata = "executable_metadata";
inline constexpr std::string_view object_directory_mismatch = "object_directory_mismatch";
inline constexpr std::string_view invalid_prompt_encoding = "invalid_prompt_encoding";
inline constexpr std::string_view invalid_candidate_file = "invalid_candidate_file";
// Found last, once every known file has been taken out of the tree. A tree with both a stray file
// and a broken known document therefore reports the document's code.
inline constexpr std::string_view unknown_snapshot_file = "unknown_snapshot_file";

// Keys and paths.
inline constexpr std::string_view invalid_name = "invalid_name";
inline constexpr std::string_view unsafe_path = "unsafe_path";
// The limit of 240 bytes applies after escaping, where an escaped byte takes three. A name of 27
// characters of three UTF-8 bytes each has 81 bytes, becomes 243 and fails; 26 such characters
// give 234 and fit.
inline constexpr std::string_view name_segment_too_long = "name_segment_too_long";
inline constexpr std::string_view invalid_agent_identifier = "invalid_agent_identifier";
// Also covers a segment that decodes to a valid id but is not that id's one spelling: "a%2Db"
// decodes to "a-b", whose own segment is "a-b", so it is refused.
inline constexpr std::string_view invalid_agent_segment = "invalid_agent_segment";
inline constexpr std::string_view invalid_source_path = "invalid_source_path";

// Locators.
inline constexpr std::string_view invalid_original_path = "invalid_original_path";
inline constexpr std::string_view invalid_remote_locator = "invalid_remote_locator";
inline constexpr std::string_view invalid_provider_resource = "invalid_provider_resource";

// Validation of a whole snapshot.
inline constexpr std::string_view invalid_concurrency = "invalid_concurrency";
inline constexpr std::string_view invalid_source_provider = "invalid_source_provider";
inline constexpr std::string_view empty_source_name = "empty_source_name";
// validate_source_object reports a configuration version of 0 with this code, so seeing it does
// not prove that the key itself is at fault.
inline constexpr std::string_view invalid_source_key = "invalid_source_key";
inline constexpr std::string_view empty_candidate_name = "empty_candidate_name";
inline constexpr std::string_view invalid_candidate_key = "invalid_candidate_key";
inline constexpr std::string_view invalid_translation = "invalid_translation";
inline constexpr std::string_view invalid_draft_translation_language =
    "invalid_draft_translation_language";
inline constexpr std::string_view invalid_object_key = "invalid_object_key";
// The count of origins is judged before the manifest and the content paths, so a skill that breaks
// this rule and also lacks its manifest reports only this code.
inline constexpr std::string_view multiple_selected_origins = "multiple_selected_origins";
inline constexpr std::string_view missing_skill_manifest = "missing_skill_manifest";
inline constexpr std::string_view content_directory_case_collision =
    "content_directory_case_collision";
inline constexpr std::string_view content_path_collision = "content_path_collision";
inline constexpr std::string_view content_file_is_directory = "content_file_is_directory";
inline constexpr std::string_view directory_is_not_empty = "directory_is_not_empty";
inline constexpr std::string_view origin_has_multiple_owners = "origin_has_multiple_owners";
// Origins are the last thing checked on a skill, after all sources and candidates have passed
// their own checks.
inline constexpr std::string_view missing_origin_source = "missing_origin_source";
inline constexpr std::string_view missing_origin_candidate = "missing_origin_candidate";
inline constexpr std::string_view invalid_origin = "invalid_origin";
inline constexpr std::string_view empty_subagent_description = "empty_subagent_description";
inline constexpr std::string_view missing_skill_reference = "missing_skill_reference";
inline constexpr std::string_view duplicate_skill_reference = "duplicate_skill_reference";
inline constexpr std::string_view arguments_without_override = "arguments_without_override";
inline constexpr std::string_view invalid_agent_arguments = "invalid_agent_arguments";
inline constexpr std::string_view missing_intent_skill = "missing_intent_skill";

}  // namespace corvane::snapshot_format::codes

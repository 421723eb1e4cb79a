// Reading a candidate of a local source again through its read token, and checking one
// candidate against a fresh observation of its source.
//
// Reads keep what they load within the folder reader's in-memory limits, so a hostile tree
// cannot exhaust memory. Nothing is written. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corvane/content_contracts/cancellation.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/json/value.hpp"
#include "corvane/source_providers/source_provider.hpp"

namespace corvane::source_providers {

inline constexpr std::string_view k_read_token_invalid = "source read token is invalid";
inline constexpr std::string_view k_candidate_missing_code = "candidate_missing";
inline constexpr std::string_view k_candidate_missing =
    "candidate directory or Skill manifest is missing";
inline constexpr std::string_view k_stale_candidate_code = "stale_candidate";
inline constexpr std::string_view k_stale_candidate = "source changed; refresh it before adding";
inline constexpr std::string_view k_member_path_empty = "Skill member path is empty";
inline constexpr std::string_view k_member_not_directory =
    "Skill member path is not a real directory";
inline constexpr std::string_view k_member_not_represented =
    "Skill member could not be represented by the source snapshot";
inline constexpr std::string_view k_member_check_origin = "member-check";

// The folder to read, relative to the source root ("" is the root): "contentPath" when it is a
// text, else `relative_path`; checked to be a safe relative path and answered as stored.
ProviderResult<std::string> parse_read_token(const json::Value& token,
                                             std::string_view relative_path);

// The bundle itself, or "stale_candidate" when an expected hash is given and differs.
ProviderResult<ContentBundle> verify_expected_content_hash(
    ContentBundle bundle, const std::optional<std::string>& expected_content_hash);

ProviderResult<ContentBundle> read_directory_candidate(const CandidateReference& reference,
                                                       const CancellationFlag& cancellation);

// `observed` is the fresh observation of the request's source.
ProviderResult<CandidateCheckOutcome> check_directory_candidate(
    ProviderSourceRecord observed, const CandidateCheckRequest& request,
    const CancellationFlag& cancellation);

}  // namespace corvane::source_providers

// The error of agent text jobs (candidate description translations and source descriptions):
// one of nine values, each with its public code. Store failures arrive as texts; the mappings
// below turn them into these values, so a store's message never reaches a caller.
//
// Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane::discovery {

enum class DescriptionJobError : std::uint8_t {
  candidate_not_found = 0,
  description_unavailable = 1,
  source_unavailable = 2,
  agent_unavailable = 3,
  busy = 4,
  stale = 5,
  request_mismatch = 6,
  invalid_result = 7,
  storage_failed = 8,
};

// "translation_candidate_not_found", ..., "translation_storage_failed".
std::string_view description_job_error_code(DescriptionJobError error);

// A store failure text: "translation_busy", "translation_stale" and
// "translation_request_mismatch" keep their meaning, anything else is a storage failure.
DescriptionJobError classify_store_failure(std::string_view text);

// For the draft writes, whose only expected refusal is an outdated view: "translation_stale" is
// stale, anything else a storage failure, so a broken store never reads as a stale draft.
DescriptionJobError stale_or_storage_failure(std::string_view text);

}  // namespace corvane::discovery

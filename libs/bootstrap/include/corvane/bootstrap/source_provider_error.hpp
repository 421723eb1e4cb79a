// The JSON form of SourceProviderError (the error value of the skill-source layer).
//
// The JSON form is one compact object with the keys code, message, field (null when absent),
// retryable, and warning_only only when it is set. The functions are pure and reentrant.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/content_contracts/source_provider_error.hpp"
#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/value.hpp"
#include "corvane/source_providers/source_provider_id.hpp"

namespace corvane::bootstrap {

using content_contracts::SourceProviderError;

void write_json(const SourceProviderError& error, std::string& out);
std::string to_json(const SourceProviderError& error);
// The same object as a value whose members keep the written order.
json::Value to_json_value(const SourceProviderError& error);

// A list of errors as a JSON array of such objects, in list order.
void write_json(const std::vector<SourceProviderError>& errors, std::string& out);
std::string to_json(const std::vector<SourceProviderError>& errors);

// One error at the reader's position: unknown keys skipped, a repeated key refused, "code",
// "message" and "retryable" required, "field" missing or null for none, "warning_only" false
// when missing.
json::Result<SourceProviderError> read_source_provider_error(json::Reader& reader);
json::Result<std::vector<SourceProviderError>> read_source_provider_errors(json::Reader& reader);
// Whole texts: one value, then only whitespace.
json::Result<SourceProviderError> source_provider_error_from_json(std::string_view text);
json::Result<std::vector<SourceProviderError>> source_provider_errors_from_json(
    std::string_view text);

// The checked provider id is the source providers' own.
using source_providers::SourceProviderId;

}  // namespace corvane::bootstrap

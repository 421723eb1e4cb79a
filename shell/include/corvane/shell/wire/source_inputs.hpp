// Readers of a provider's filled add form: one source input (a map from the form's field keys
// to texts; an empty object is a valid input) or a list of them. A key given twice is refused.
// Plain functions; thread-safe.
#pragma once

#include <vector>

#include "corvane/json/record.hpp"
#include "corvane/json/value.hpp"
#include "corvane/source_providers/source_provider.hpp"

namespace corvane::shell::wire {

// The `input` of `add_source`.
json::Result<source_providers::SourceInput> source_input_from_value(const json::Value& value);
// The `inputs` of `add_sources`; the first refused element refuses the whole list.
json::Result<std::vector<source_providers::SourceInput>> source_inputs_from_value(
    const json::Value& value);

}  // namespace corvane::shell::wire

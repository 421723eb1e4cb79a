// The name key used by the schema validation to recheck every skill center's stored key.
#pragma once

#include <string>
#include <string_view>

namespace corvane::persistence::detail {

std::string validation_name_key(std::string_view name);

}  // namespace corvane::persistence::detail

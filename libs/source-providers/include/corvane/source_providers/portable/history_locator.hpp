// One history location of a project-history source: the id and name of the agent history index
// that named the project. Project-history metadata and portable configurations list them under
// "locators".
//
// Plain values and pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "corvane/json/error.hpp"
#include "corvane/json/value.hpp"

namespace corvane::source_providers {

inline constexpr std::string_view k_locators_key = "locators";

struct Locator {
  std::string id;
  std::string name;

  friend bool operator==(const Locator&, const Locator&) = default;
};

// {"id": ..., "name": ...}
json::Value locator_to_json_value(std::string_view id, std::string_view name);

// An object with exactly the keys "id" and "name", or an array of the two texts, id first.
json::Result<Locator> read_locator(const json::Value& value);

// The locators of an array's elements, in order, or the first element's reading error.
json::Result<std::vector<Locator>> json_value_to_locator_list(const json::Array& elements);

}  // namespace corvane::source_providers

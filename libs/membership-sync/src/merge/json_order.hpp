// A strict weak order of JSON values whose equivalence is JSON value equality: values of
// different kinds are ordered by kind, numbers of one kind by value, strings, arrays and
// objects element by element (objects by their members in key order, whatever order they are
// held in). Lets the merge find equal elements of large sets without comparing every pair.
#pragma once

#include "corvane/json/value.hpp"

namespace corvane::membership_sync::detail {

// Negative, zero or positive as `a` orders before, equal to or after `b`.
int compare_json(const json::Value& a, const json::Value& b);

struct JsonLess {
  bool operator()(const json::Value* a, const json::Value* b) const {
    return compare_json(*a, *b) < 0;
  }
};

}  // namespace corvane::membership_sync::detail

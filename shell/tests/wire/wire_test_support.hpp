// Helpers of the wire tests: one record written on its own.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "corvane/json/error.hpp"

namespace corvane::shell::wire::testing {

// The record's text, or the writer's message behind "FAILED: ".
template <typename T, typename F>
std::string record_json(const T& record, F write) {
  std::string out;
  json::Status written = write(out, record);
  if (!written) return "FAILED: " + written.error().message;
  return out;
}

}  // namespace corvane::shell::wire::testing

// Helpers of the wire tests: one record written on its own.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/value.hpp"

namespace corvane::shell::wire::testing {

// The record's text, or the writer's message behind "FAILED: ".
template <typename T, typename F>
std::string record_json(const T& record, F write) {
  std::string out;
  json::Status written = write(out, record);
  if (!written) return "FAILED: " + written.error().message;
  return out;
}

// An argument's value as the payload parser holds it: keys sorted, every member kept.
inline json::Value value_of(std::string_view text) {
  auto value = json::parse_value(text, {json::DuplicateKeys::keep_all, json::KeyOrder::sorted});
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

// A value read by a reader-level function `read(json::Reader&, T&)`.
template <typename T>
json::Result<T> read_value_with(const json::Value& value, json::Status (*read)(json::Reader&, T&)) {
  json::Reader reader = json::Reader::from_value(value);
  T out{};
  CORVANE_TRY(read(reader, out));
  return out;
}

// One row of a refusal table: an argument's JSON text and the reader's message.
struct Refusal {
  const char* json;
  const char* message;
};

inline std::ostream& operator<<(std::ostream& out, const Refusal& refusal) {
  return out << refusal.json;
}

// The reader's message for `text`, or "ACCEPTED".
template <typename F>
std::string refusal_of(std::string_view text, F read) {
  auto read_value = read(value_of(text));
  return read_value ? std::string("ACCEPTED") : read_value.error().message;
}

}  // namespace corvane::shell::wire::testing

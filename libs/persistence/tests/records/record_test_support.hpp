// Small helpers of the record tests: the message of a failed decode, and a round trip.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::persistence::testing {

// The message of a failed read, without its position; "ok" when the read succeeded.
template <typename T>
std::string message_of(const json::Result<T>& result) {
  if (result) return "ok";
  return result.error().message;
}

template <typename T>
std::string decode_message(std::string_view text) {
  return message_of(decode_stored_record<T>(text));
}

// Writes the record, checks the text against `golden`, reads it back and compares.
template <typename T>
void expect_round_trip(const T& record, std::string_view golden) {
  auto text = encode_stored_record(record);
  ASSERT_TRUE(text.has_value()) << text.error().message;
  EXPECT_EQ(*text, golden);
  auto back = decode_stored_record<T>(*text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_TRUE(*back == record);
}

}  // namespace corvane::persistence::testing

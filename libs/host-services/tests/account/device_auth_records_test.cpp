/*
 * Tests the JSON records exchanged during device authorization: the requests that are written, and
 * the start, grant and problem replies that are read. Requests and replies written back are
 * compared as exact text, which fixes key names, order, escaping and the omission of absent
 * members. The start and grant readers refuse unknown keys, while the problem reader skips them.
 */
#include "corvane/host_services/account/device_auth_records.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::host_services {
namespace device_auth_records_test {

// A failed write is reported here without ending the test, so callers can compare the result
// directly.
template <typename T>
std::string text_of(const T& record) {
  auto text = json::to_record_text(record);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

TEST(DeviceAuthRequests, LeaveAbsentMembersOutAndKeepDeclarationOrder) {
  // The mode is left unset and comes out as "browser", its default. The unset challenge, redirect
  // address and state do not appear at all, not even as null.
  StartRequest start;
  start.installation_key = SecretText(std::string("key"));
  start.device_name = "Desk \"one\"\\\t\x01/\xC3\xA9";
  start.platform = "linux";
  start.language = "en";
  EXPECT_EQ(text_of(start),
            R"({"mode":"browser","installationKey":"key","deviceName":"Desk \"one\"\\\t\u0001/)"
            "\xC3\xA9"
            R"(","platform":"linux","language":"en"})");

  start.mode = AuthorizationMode::user_code;
  start.code_challenge = "challenge";
  start.redirect_uri = "http://127.0.0.1:5/callback";
  start.state = SecretText(std::string("state"));
  start.device_name = "d";
  EXPECT_EQ(text_of(start),
            R"({"mode":"user_code","installationKey":"key","deviceName":"d","platform":"linux",)"
            R"("language":"en","codeChallenge":"challenge",)"
            R"("redirectUri":"http://127.0.0.1:5/callback","state":"state"})");

  // The empty third member is the code verifier, which is left out of the text until it is set
  // below.
  ExchangeRequest exchange{AuthorizationMode::browser, SecretText(std::string("c")), {}};
  EXPECT_EQ(text_of(exchange), R"({"mode":"browser","code":"c"})");
  exchange.code_verifier = SecretText(std::string("v"));
  EXPECT_EQ(text_of(exchange), R"({"mode":"browser","code":"c","codeVerifier":"v"})");

  EXPECT_EQ(text_of(RefreshTokenRequest{SecretText(std::string("r"))}), R"({"refreshToken":"r"})");
}

TEST(DeviceAuthRequests, ReadBackAsWritten) {
  // The redirect address is absent between two members that are set, so the reader has to match by
  // key and leave the gap empty.
  StartRequest start{AuthorizationMode::browser,
                     SecretText(std::string("k")),
                     "d",
                     "linux",
                     "en",
                     "c",
                     std::nullopt,
                     SecretText(std::string("s"))};
  auto read = json::read_stored_record<StartRequest>(text_of(start));
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(*read, start);
}

// The null deviceCode is deliberate input: it is accepted when read and disappears when the record
// is written back.
const char* const k_start =
    R"({"requestId":"r1","authorizationUri":"https://w/en/account/device/?request=r1",)"
    R"("deviceCode":null,"userCode":"ABCD","expiresIn":600,"interval":5})";

struct ReadCase {
  const char* name;
  std::string body;
  bool accepted;

  // Makes GoogleTest print the case name instead of the bytes of the struct.
  friend void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }
};

class StartResponseReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(StartResponseReading, FollowsTheRecordRules) {
  auto read = parse_start_response(GetParam().body);
  EXPECT_EQ(read.has_value(), GetParam().accepted) << GetParam().body;
}

// deviceCode and userCode may be null or missing. The interval may be missing but not null,
// because it is a plain number with a default and not an optional. In array form it is the last of
// six positions, so five elements suffice, while four leave expiresIn without a value and seven
// are too many.
INSTANTIATE_TEST_SUITE_P(
    Table, StartResponseReading,
    ::testing::Values(
        ReadCase{"Complete", k_start, true},
        ReadCase{"WhiteSpaceAround", std::string(" \n\t") + k_start + "\r\n ", true},
        ReadCase{"TrailingValue", std::string(k_start) + " {}", false},
        ReadCase{"UnknownKey", R"({"requestId":"r","authorizationUri":"u","expiresIn":1,"x":1})",
                 false},
        ReadCase{"DuplicateKey",
                 R"({"requestId":"r","requestId":"r","authorizationUri":"u","expiresIn":1})",
                 false},
        ReadCase{"IntervalNull",
                 R"({"requestId":"r","authorizationUri":"u","expiresIn":1,)"
                 R"("interval":null})",
                 false},
        ReadCase{"ExpiresInMissing", R"({"requestId":"r","authorizationUri":"u"})", false},
        ReadCase{"RequestIdNull", R"({"requestId":null,"authorizationUri":"u","expiresIn":1})",
                 false},
        ReadCase{"ArrayOfFive", R"(["r","u",null,null,600])", true},
        ReadCase{"ArrayOfSix", R"(["r","u","d","c",600,5])", true},
        ReadCase{"ArrayOfFour", R"(["r","u",null,null])", false},
        ReadCase{"ArrayOfSeven", R"(["r","u",null,null,600,5,1])", false},
        ReadCase{"NotARecord", R"("r")", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartResponse, DefaultsAndAbsentCodes) {
  // The keys are out of declaration order on purpose; objects are matched by name.
  auto read = parse_start_response(
      R"({"expiresIn":600,"userCode":null,"authorizationUri":"u","requestId":"r"})");
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  // A missing interval reads as 0, so code that waits between polls cannot tell it from a 0 that
  // was sent.
  EXPECT_EQ(read->interval, 0u);
  EXPECT_FALSE(read->device_code.has_value());
  EXPECT_FALSE(read->user_code.has_value());

  auto full = parse_start_response(k_start);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->user_code, std::optional<std::string>("ABCD"));
  EXPECT_EQ(full->interval, 5u);
  EXPECT_EQ(text_of(*full),
            R"({"requestId":"r1","authorizationUri":"https://w/en/account/device/?request=r1",)"
            R"("userCode":"ABCD","expiresIn":600,"interval":5})");
}

// `expires_in` is inserted without quotes, so a case can pass any JSON token, even a string or
// null. `extra` has to begin with its own comma.
std::string grant_with(const std::string& expires_in, const std::string& extra = "") {
  return R"({"accountId":"a","deviceId":"d","accessToken":"t1","refreshToken":"t2",)"
         R"("tokenType":"Bearer","expiresIn":)" +
         expires_in + R"(,"refreshExpiresIn":7)" + extra + "}";
}

TEST(GrantResponse, ReadsEveryFieldAndRefusesAnythingElse) {
  auto read = parse_grant_response(grant_with("900"));
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->access_token.view(), "t1");
  EXPECT_EQ(read->refresh_token.view(), "t2");
  EXPECT_EQ(read->expires_in, 900u);
  EXPECT_EQ(read->refresh_expires_in, 7u);
  EXPECT_EQ(text_of(*read), grant_with("900"));

  // 18446744073709551615 is 2^64 - 1, the largest value the field takes; the list below includes
  // the next number up.
  EXPECT_TRUE(parse_grant_response(grant_with("18446744073709551615")).has_value());
  // The form counts as well as the value: 1e3 and 1.0 are whole numbers and -0 is zero, yet a
  // fraction, exponent or minus sign is refused.
  for (const char* bad :
       {"-1", "1.5", "\"7\"", "1e3", "1.0", "-0", "18446744073709551616", "null"}) {
    EXPECT_FALSE(parse_grant_response(grant_with(bad)).has_value()) << bad;
  }
  EXPECT_FALSE(parse_grant_response(grant_with("1", R"(,"scope":"all")")).has_value());
  // refreshExpiresIn is missing here and has no default, unlike the interval of the start reply.
  EXPECT_FALSE(parse_grant_response(
                   R"({"accountId":"a","deviceId":"d","accessToken":"t1","refreshToken":"t2",)"
                   R"("tokenType":"Bearer","expiresIn":1})")
                   .has_value());
  EXPECT_TRUE(parse_grant_response(R"(["a","d","t1","t2","Bearer",1,2])").has_value());
  auto short_array = parse_grant_response(R"(["a","d","t1","t2","Bearer",1])");
  ASSERT_FALSE(short_array.has_value());
  EXPECT_NE(short_array.error().message.find("struct GrantResponse with 7 elements"),
            std::string::npos);
}

TEST(Problem, ReadsItsCodeAndSkipsEverythingElse) {
  // Unknown members are skipped at any depth, and even the repeated "x" does no harm. The
  // strictness is kept for the code itself.
  auto read = parse_problem(
      R"({"detail":{"nested":[1,{"deep":null}]},"code":"slow_down","status":400,"x":"y","x":1})");
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->code, "slow_down");
  EXPECT_TRUE(parse_problem(R"(["slow_down"])").has_value());
  // The code must be present once and be a string, and nothing may follow the record; a repeated
  // code is refused instead of one of the two being picked.
  for (const char* bad : {R"({"code":5})", R"({"code":"a","code":"b"})", R"({"detail":"x"})",
                          R"({"code":"a"} x)", "", "plain text", R"({"code":null})"}) {
    EXPECT_FALSE(parse_problem(bad).has_value()) << bad;
  }
}

}  // namespace device_auth_records_test
}  // namespace corvane::host_services

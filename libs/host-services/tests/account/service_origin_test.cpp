#include "corvane/host_services/account/service_origin.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace corvane::host_services {
namespace service_origin_test {

struct OriginCase {
  const char* text;
  const char* origin_text;  // nullptr: refused with "account_invalid_response"

  friend void PrintTo(const OriginCase& c, std::ostream* out) { *out << c.text; }
};

class OriginCheck : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginCheck, AcceptsOnlyAnHttpsHostWithAnOptionalPort) {
  auto origin = parse_https_origin(GetParam().text);
  if (GetParam().origin_text == nullptr) {
    ASSERT_FALSE(origin.has_value()) << GetParam().text;
    EXPECT_EQ(origin.error(), AccountError::InvalidResponse);
  } else {
    ASSERT_TRUE(origin.has_value()) << GetParam().text;
    EXPECT_EQ(service_origin_text(*origin), GetParam().origin_text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OriginCheck,
    ::testing::Values(OriginCase{"https://account.example", "https://account.example"},
                      OriginCase{"https://account.example/", "https://account.example"},
                      OriginCase{"HTTPS://Account.Example/", "https://account.example"},
                      OriginCase{"https://account.example:443", "https://account.example"},
                      OriginCase{"https://account.example:8443/", "https://account.example:8443"},
                      OriginCase{"https://127.0.0.1:9000", "https://127.0.0.1:9000"},
                      OriginCase{"https://[::1]:9000", "https://[::1]:9000"},
                      OriginCase{"http://account.example", nullptr},
                      OriginCase{"https://account.example/api", nullptr},
                      OriginCase{"https://account.example//", nullptr},
                      OriginCase{"https://user@account.example", nullptr},
                      OriginCase{"https://user:secret@account.example", nullptr},
                      OriginCase{"https://:secret@account.example", nullptr},
                      OriginCase{"https://account.example?", nullptr},
                      OriginCase{"https://account.example/?a=1", nullptr},
                      OriginCase{"https://account.example#", nullptr},
                      OriginCase{"https://", nullptr}, OriginCase{"account.example", nullptr},
                      OriginCase{"", nullptr}));

TEST(OriginCheck, WithAndWithoutTrailingSlashAreTheSameOrigin) {
  EXPECT_EQ(parse_https_origin("https://a.example").value(),
            parse_https_origin("https://A.example/").value());
}

TEST(EndpointUrl, ResolvesPathsAndKeepsTheirQuery) {
  auto origin = parse_https_origin("https://account.example:8443").value();
  EXPECT_EQ(endpoint_url(origin, "device-auth/start")->serialize(),
            "https://account.example:8443/device-auth/start");
  EXPECT_EQ(endpoint_url(origin, "device-auth/session?cloud_usage=1")->serialize(),
            "https://account.example:8443/device-auth/session?cloud_usage=1");
  EXPECT_EQ(endpoint_url(origin, "mailto:x").error(), AccountError::InvalidResponse);
}

}  // namespace service_origin_test
}  // namespace corvane::host_services

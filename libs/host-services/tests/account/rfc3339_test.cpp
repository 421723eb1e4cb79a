#include "corvane/host_services/account/rfc3339.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace corvane::host_services {
namespace rfc3339_test {

struct Case {
  const char* text;
  std::optional<Rfc3339Instant> instant;

  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.text; }
};

class Rfc3339Parsing : public ::testing::TestWithParam<Case> {};

TEST_P(Rfc3339Parsing, GivesTheInstantInUtc) {
  EXPECT_EQ(parse_rfc3339(GetParam().text), GetParam().instant) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Rfc3339Parsing,
    ::testing::Values(
        Case{"1970-01-01T00:00:00Z", Rfc3339Instant{0, 0}},
        Case{"1970-01-01T00:00:00.000001Z", Rfc3339Instant{0, 1000}},
        Case{"2024-02-29T12:34:56.5Z", Rfc3339Instant{1709210096, 500000000}},
        Case{"2024-02-29T20:34:56.5+08:00", Rfc3339Instant{1709210096, 500000000}},
        Case{"2024-02-29T12:04:56.5-00:30", Rfc3339Instant{1709210096, 500000000}},
        Case{"2024-02-29t12:34:56z", Rfc3339Instant{1709210096, 0}},
        Case{"2024-02-29 12:34:56Z", Rfc3339Instant{1709210096, 0}},
        Case{"1969-12-31T23:59:59Z", Rfc3339Instant{-1, 0}},
        Case{"9999-12-31T23:59:59.999999999Z", Rfc3339Instant{253402300799, 999999999}},
        Case{"0000-01-01T00:00:00Z", Rfc3339Instant{-62167219200, 0}},
        Case{"2023-02-29T00:00:00Z", std::nullopt}, Case{"2024-13-01T00:00:00Z", std::nullopt},
        Case{"2024-01-01T24:00:00Z", std::nullopt}, Case{"2024-01-01T23:59:60Z", std::nullopt},
        Case{"2024-01-01T00:00Z", std::nullopt}, Case{"2024-01-01T00:00:00", std::nullopt},
        Case{"2024-01-01T00:00:00.Z", std::nullopt},
        Case{"2024-01-01T00:00:00.0000000001Z", std::nullopt},
        Case{"2024-01-01T00:00:00+0800", std::nullopt},
        Case{"2024-01-01T00:00:00+24:00", std::nullopt}, Case{"2024-01-01X00:00:00Z", std::nullopt},
        Case{"2024-1-01T00:00:00Z", std::nullopt}, Case{"2024-01-01T00:00:00Z ", std::nullopt},
        Case{"", std::nullopt}));

}  // namespace rfc3339_test
}  // namespace corvane::host_services

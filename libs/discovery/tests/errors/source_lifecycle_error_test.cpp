// The codes and texts of the source operations' error, and its form in operation records.
#include "corvane/discovery/errors/source_lifecycle_error.hpp"

#include <gtest/gtest.h>

namespace corvane::discovery {
namespace source_lifecycle_error_test {

// One row of the table. The name becomes the test's suffix, so it must be unique among the rows
// and hold only letters, digits or underscores.
struct ErrorCase {
  const char* name;
  SourceLifecycleError error;
  std::string code;
  std::string message;
};

class SourceLifecycleErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SourceLifecycleErrorTest, EachVariantHasItsCodeAndDisplayedText) {
  const ErrorCase& c = GetParam();
  EXPECT_EQ(c.error.code(), c.code);
  EXPECT_EQ(c.error.message(), c.message);
  // In a record: the code and the displayed text, no field, neither flag, unless the error is
  // a provider's own.
  const SourceProviderError converted = to_provider_error(c.error);
  // Only a row whose error wraps a provider's own error takes this branch, here "Provider". That
  // error must come back equal, with its field "source-1" and its true flag kept.
  if (const SourceProviderError* own = c.error.provider_error()) {
    EXPECT_EQ(converted, *own);
  } else {
    EXPECT_EQ(converted, SourceProviderError::make(c.code, c.message, false));
  }
}

// The field and the true flag differ from what the other branch expects, so a conversion that
// rebuilt the error from code and text alone would fail the comparison.
SourceProviderError provider_error() {
  SourceProviderError error = SourceProviderError::make("network", "unreachable", true);
  error.field = "source-1";
  return error;
}

// "Coded" and "Library" show the same text under different codes, so the text alone doesn't tell
// the variants apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, SourceLifecycleErrorTest,
    ::testing::Values(
        ErrorCase{"Persistence", SourceLifecycleError::persistence("disk"), "persistence",
                  "discovery state failed: disk"},
        ErrorCase{"ProviderContract", SourceLifecycleError::provider_contract("x"),
                  "provider_contract", "source provider contract failed: x"},
        ErrorCase{"ProviderNotFound", SourceLifecycleError::provider_not_found("p"),
                  "provider_not_found", "source provider was not found: p"},
        ErrorCase{"ProviderUnavailable", SourceLifecycleError::provider_unavailable("p"),
                  "provider_unavailable", "source provider is not available: p"},
        ErrorCase{"SourceNotFound", SourceLifecycleError::source_not_found("s"), "source_not_found",
                  "source was not found: s"},
        ErrorCase{"OperationNotSupported", SourceLifecycleError::operation_not_supported("o"),
                  "operation_not_supported", "source operation is not supported: o"},
        ErrorCase{"Coded", SourceLifecycleError::coded("busy", "managed state is busy"), "busy",
                  "managed state is busy"},
        ErrorCase{"Library", SourceLifecycleError::library(LibraryError::busy()), "library_failed",
                  "managed state is busy"},
        ErrorCase{"Provider", SourceLifecycleError::provider(provider_error()), "network",
                  "unreachable"}),
    [](const auto& info) { return std::string(info.param.name); });

// An id comes back only when three things hold together: the error wraps a provider's error, its
// code is source_busy, and its text starts with "source_busy:". Each refused case below breaks one
// of them.
TEST(BusyOperationIdTest, OnlyABusyRefusalOfTheRuntimeNamesTheRunningOperation) {
  auto busy = [](std::string code, std::string message) {
    return SourceLifecycleError::provider(
        SourceProviderError::with_message(code, std::move(message), true));
  };
  // The id is what follows the colon: "source_busy:0190-abc" gives "0190-abc".
  EXPECT_EQ(busy_operation_id(busy("source_busy", "source_busy:0190-abc")), "0190-abc");
  // The word "unknown" is passed on like an id and does not turn into nullopt.
  EXPECT_EQ(busy_operation_id(busy("source_busy", "source_busy:unknown")), "unknown");
  EXPECT_EQ(busy_operation_id(busy("state_failed", "source_busy:x")), std::nullopt);
  EXPECT_EQ(busy_operation_id(busy("source_busy", "busy elsewhere")), std::nullopt);
  // Code and text both match here, but the error is a coded one and wraps no provider error.
  EXPECT_EQ(busy_operation_id(SourceLifecycleError::coded("source_busy", "source_busy:x")),
            std::nullopt);
}

}  // namespace source_lifecycle_error_test
}  // namespace corvane::discovery

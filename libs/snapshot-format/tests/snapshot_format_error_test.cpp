#include "corvane/snapshot_format/snapshot_format_error.hpp"

#include <gtest/gtest.h>

namespace corvane::snapshot_format {
namespace snapshot_format_error_test {

TEST(SnapshotFormatError, TextIsTheCodeAndInvalidCarriesItsDetail) {
  EXPECT_EQ(SnapshotFormatError::unsupported_format().text(), "unsupported_snapshot_format");
  EXPECT_EQ(SnapshotFormatError::text_merge_unavailable().text(),
            "snapshot_text_merge_unavailable");
  EXPECT_EQ(SnapshotFormatError::invalid("unknown_snapshot_file").text(),
            "invalid_snapshot: unknown_snapshot_file");
  EXPECT_EQ(SnapshotFormatError::invalid("unknown_snapshot_file").bare_code(), "invalid_snapshot");
  EXPECT_EQ(SnapshotFormatError::unsupported_format().bare_code(), "unsupported_snapshot_format");
}

}  // namespace snapshot_format_error_test
}  // namespace corvane::snapshot_format

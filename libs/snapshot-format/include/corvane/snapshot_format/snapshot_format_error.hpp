// The failure of reading, validating or merging a snapshot.
//
// The value's text form is its code; an invalid snapshot adds the detail code after
// "invalid_snapshot: ". Plain value, safe to copy and move between threads.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace corvane::snapshot_format {

class SnapshotFormatError {
 public:
  enum class Kind { UnsupportedFormat, TextMergeUnavailable, Invalid };

  static SnapshotFormatError unsupported_format() {
    return SnapshotFormatError(Kind::UnsupportedFormat, {});
  }
  static SnapshotFormatError text_merge_unavailable() {
    return SnapshotFormatError(Kind::TextMergeUnavailable, {});
  }
  static SnapshotFormatError invalid(std::string detail) {
    return SnapshotFormatError(Kind::Invalid, std::move(detail));
  }
  static SnapshotFormatError invalid(std::string_view detail) {
    return invalid(std::string(detail));
  }
  static SnapshotFormatError invalid(const char* detail) { return invalid(std::string(detail)); }

  Kind kind() const { return kind_; }
  // The detail code of an invalid snapshot; empty for the other kinds.
  const std::string& detail() const { return detail_; }

  // "unsupported_snapshot_format", "snapshot_text_merge_unavailable" or
  // "invalid_snapshot: " followed by the detail.
  std::string text() const;
  // The code without the detail: "invalid_snapshot" for an invalid snapshot.
  std::string bare_code() const;

  friend bool operator==(const SnapshotFormatError&, const SnapshotFormatError&) = default;

 private:
  SnapshotFormatError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

template <typename T>
using FormatResult = std::expected<T, SnapshotFormatError>;

// The error of an invalid snapshot with `code`, ready to return.
inline std::unexpected<SnapshotFormatError> invalid_snapshot(std::string_view code) {
  return std::unexpected(SnapshotFormatError::invalid(code));
}

}  // namespace corvane::snapshot_format

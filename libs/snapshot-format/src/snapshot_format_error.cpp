/*
 * Gives an error as text. Only an invalid snapshot carries a detail, which the full text appends
 * after a colon and the bare code leaves out; other kinds read the same in both.
 */
#include "corvane/snapshot_format/snapshot_format_error.hpp"

namespace corvane::snapshot_format {

std::string SnapshotFormatError::text() const {
  switch (kind_) {
    case Kind::UnsupportedFormat:
      return "unsupported_snapshot_format";
    case Kind::TextMergeUnavailable:
      return "snapshot_text_merge_unavailable";
    case Kind::Invalid:
      return "invalid_snapshot: " + detail_;
  }
  return {};
}

std::string SnapshotFormatError::bare_code() const {
  if (kind_ == Kind::Invalid) return "invalid_snapshot";
  return text();
}

}  // namespace corvane::snapshot_format

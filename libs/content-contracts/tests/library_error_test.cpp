/*
 * Pins the text, public code and retry flag that library errors expose, along with the position of
 * several variants. Each error is made by a factory function and then read through message(),
 * public_code() and retryable(). Most variants share the code library_failed, so callers can tell
 * those apart only by message or by variant type.
 */
#include "corvane/content_contracts/library_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace corvane::content_contracts {
namespace library_error_test {

// A removal failure passes on the code it was built with, so "state_failed" appears both in the
// brackets of its message and as its public code.
TEST(LibraryError, EachVariantHasItsFixedMessageAndPublicCode) {
  struct Case {
    LibraryError error;
    const char* message;
    const char* code;
  };
  const Case cases[] = {
      {LibraryError::agent_extensions_inactive({"codex", "claude-code"}),
       "Inactive Agent extensions block this change: [\"codex\", \"claude-code\"]",
       "agent_extension_inactive"},
      {LibraryError::agent_extensions_inactive({}),
       "Inactive Agent extensions block this change: []", "agent_extension_inactive"},
      {LibraryError::busy(), "managed state is busy", "busy"},
      {LibraryError::content_conflict("agent entry", "differs"),
       "managed content conflicts with agent entry: differs", "library_failed"},
      {LibraryError::name_conflict("center-1", "pdf"), "Skill name conflicts with center-1: pdf",
       "skill_name_conflict"},
      {LibraryError::already_managed("item-1", "center-2"),
       "source item item-1 is already managed as center-2", "library_failed"},
      {LibraryError::invalid_bundle("origin, name, and files are required"),
       "invalid content bundle: origin, name, and files are required", "library_failed"},
      {LibraryError::artifact("missing"), "artifact operation failed: missing", "library_failed"},
      {LibraryError::repository("database lock is poisoned"),
       "library repository failed: database lock is poisoned", "library_failed"},
      {LibraryError::removal_failed("state_failed", "could not write"),
       "managed Skill removal failed [state_failed]: could not write", "state_failed"},
      {LibraryError::io(IoError::from_errno(ENOENT)),
       "library I/O failed: No such file or directory", "library_failed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.public_code(), c.code) << c.message;
    // Busy is the only variant that may be retried; the comparison checks both directions for each
    // row.
    EXPECT_EQ(c.error.retryable(), c.error.is<LibraryError::Busy>()) << c.message;
  }
}

// The index is the alternative's place in the underlying variant, so inserting or moving one ahead
// of these shifts the numbers and fails here.
TEST(LibraryError, VariantsKeepTheirOrder) {
  EXPECT_EQ(LibraryError::agent_extensions_inactive({}).value().index(), 0u);
  EXPECT_EQ(LibraryError::busy().value().index(), 1u);
  EXPECT_EQ(LibraryError::invalid_bundle("x").value().index(), 5u);
  EXPECT_EQ(LibraryError::io(IoError::other("x")).value().index(), 9u);
}

// Ids are quoted before being joined, so a quote inside one cannot be taken for its end. A newline
// gets its short escape, while byte 1 has none and is written as its hexadecimal value in braces,
// without leading zeros.
TEST(LibraryError, EscapesQuotesBackslashesAndControlsInAgentIds) {
  EXPECT_EQ(LibraryError::agent_extensions_inactive({"a\"b", "c\\d", "e\nf", "g\x01h"}).message(),
            "Inactive Agent extensions block this change: "
            "[\"a\\\"b\", \"c\\\\d\", \"e\\nf\", \"g\\u{1}h\"]");
}

}  // namespace library_error_test
}  // namespace corvane::content_contracts

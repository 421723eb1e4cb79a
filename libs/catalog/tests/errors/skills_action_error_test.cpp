#include "corvane/catalog/errors/skills_action_error.hpp"

#include <gtest/gtest.h>

#include "corvane/catalog/errors/port_results.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/lifecycle/content/skill_content_changes.hpp"

namespace corvane::catalog {
namespace skills_action_error_test {

TEST(ClassifyStoreMessage, KeepsAKnownCodeOnlyWhenTheWholeTextBeforeAColonIsThatCode) {
  struct Case {
    std::string text;
    std::string code;
  };
  const Case cases[] = {
      {"busy", "busy"},
      {"busy: another process holds the lock", "busy"},
      {"busy:", "busy"},
      {"busy :", "state_failed"},
      {"busy_", "state_failed"},
      {"Busy", "state_failed"},
      {" busy", "state_failed"},
      {"", "state_failed"},
      {"state_incomplete: 2 changes", "state_incomplete"},
      {"application_state_stale", "application_state_stale"},
      // A code that ends another code never matches in its place.
      {"ate_stale", "state_failed"},
      {"link_creation_failed:", "link_creation_failed"},
      {"database is locked", "state_failed"},
      // The library copy changed under a save or a replacement: changed meanwhile, not a disk.
      {"center content changed before preservation", "application_state_stale"},
      {"center content changed before replacement", "application_state_stale"},
      // Files appeared or changed while the library copy was read.
      {"cannot read center content: center content changed during observation",
       "application_state_stale"},
      {"cannot read center content: Source content changed during observation; retry the "
       "operation",
       "application_state_stale"},
      {"cannot read center content: Permission denied", "state_failed"},
      // A link inside the library copy, made through an agent's link to it.
      {"cannot read center content: center content contains a redirected path",
       "center_content_link"},
      // A folder inside it where the user mounted something.
      {"cannot read center content: center content contains a mounted folder",
       "center_content_mount"},
      // A name that is no text, and a pipe or device, put there through an agent's link.
      {"cannot read center content: center content path is not UTF-8",
       "center_content_name_invalid"},
      {"cannot read center content: center content contains a special file",
       "center_content_special_file"},
  };
  for (const Case& c : cases) {
    const SkillsActionError error = classify_store_message(c.text);
    EXPECT_EQ(error.code(), c.code) << c.text;
    ASSERT_NE(error.as<SkillsActionError::Failed>(), nullptr) << c.text;
    EXPECT_EQ(error.as<SkillsActionError::Failed>()->message, c.text);
  }
}

TEST(ClassifyStoreMessage, EveryKnownCodeStandsForItself) {
  for (std::string_view code : k_known_store_codes) {
    EXPECT_EQ(store_message_code(code), code);
    EXPECT_EQ(store_message_code(std::string(code) + ": detail"), code);
    EXPECT_EQ(store_message_code(std::string(code) + "x"), "state_failed");
  }
}

TEST(ClassifyLifecycleError, BlockingAgentsStayAListEvenWhenEmpty) {
  const SkillsActionError none = classify_lifecycle_error(BlockedAgentsError{});
  EXPECT_EQ(none.code(), "agent_extension_inactive");
  EXPECT_EQ(skills_action_error_text(none), "Inactive Agent extensions block this change: []");

  const SkillsActionError two =
      classify_lifecycle_error(BlockedAgentsError{{"codex", "odd\"id\\"}});
  EXPECT_EQ(skills_action_error_text(two),
            "Inactive Agent extensions block this change: [\"codex\", \"odd\\\"id\\\\\"]");

  const SkillsActionError text = classify_lifecycle_error(std::string("version_not_found: v1"));
  EXPECT_EQ(text, SkillsActionError::failed("version_not_found", "version_not_found: v1"));
}

// A source update the library could not keep reaches the page as too large, with the skill named
// in its text, rather than as a failed state.
TEST(ClassifyLifecycleFailure, AContentChangeOverTheLibrarysBoundsKeepsItsCode) {
  const std::string text =
      lifecycle::content::skill_too_large_message("pdf", content_contracts::k_skill_too_many_bytes);
  EXPECT_EQ(classify_lifecycle_failure(lifecycle::LifecycleFailure{text, {}}),
            SkillsActionError::failed("skill_too_large", text));
}

TEST(SkillsActionError, EachVariantHasItsCodeAndText) {
  struct Case {
    SkillsActionError error;
    std::string code;
    std::string text;
  };
  const Case cases[] = {
      {SkillsActionError::skill_not_found("c1"), "skill_not_found", "Skill was not found: c1"},
      {SkillsActionError::agent_not_found("codex"), "agent_not_found",
       "Agent was not found: codex"},
      {SkillsActionError::state_failed("disk full"), "state_failed",
       "Skills state failed: disk full"},
      {SkillsActionError::unavailable("invalid_application_request", "Request ID must be a UUID"),
       "invalid_application_request", "Skills action is unavailable: Request ID must be a UUID"},
      {SkillsActionError::failed("busy", "busy: held"), "busy",
       "Skills operation failed: busy: held"},
      {SkillsActionError::managed_state(ManagedStateError::busy()), "busy",
       "managed state is busy"},
      {SkillsActionError::managed_state(ManagedStateError::stale()), "source_check_stale",
       "source check facts changed"},
      {SkillsActionError::managed_state(ManagedStateError::recovery_required()), "state_incomplete",
       "managed state recovery is required"},
      {SkillsActionError::managed_state(ManagedStateError::unsupported_version()),
       "unsupported_state", "saved state version is unsupported"},
      {SkillsActionError::managed_state(ManagedStateError::failed("no disk")), "state_failed",
       "managed state failed: no disk"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(skills_action_error_text(c.error), c.text);
  }
}

}  // namespace skills_action_error_test
}  // namespace corvane::catalog

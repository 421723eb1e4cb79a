/*
 * Checks the JSON forms and the constructors of ApiError. The same error can be written in two
 * ways: to_json_value sorts the keys, while write_json keeps a fixed order of its own, and many
 * tests compare both through the helpers error_road and result_road. api_error_rejection is the
 * third way out, which still gives an answer when a detail cannot be written. The remaining tests
 * cover how errors are built from codes, public forms and service errors, and how oversized or
 * badly encoded texts are handled.
 */
#include "corvane/shell/api_error.hpp"

#include <gtest/gtest.h>

#include "corvane/host_services/account/account_error.hpp"
#include "corvane/json/reader.hpp"

namespace corvane::shell {
namespace api_error_test {

// Only for errors that can be written: the result is unwrapped without a check, so the tests of
// failures call to_json_value themselves.
std::string error_road(const ApiError& error) { return error.to_json_value().value(); }

std::string result_road(const ApiError& error) {
  std::string out;
  // A failed write is recorded but does not stop the helper, which then returns whatever was
  // written so far.
  EXPECT_TRUE(error.write_json(out).has_value());
  return out;
}

// Fills every optional detail and sets retryable to true, with values that differ from place to
// place, so a dropped or swapped field shows up in the expected texts. For example, the restore
// accepts revision 12 with digest ff, while the protection nested in it has revision 11 with
// digest ee.
ApiError fully_detailed() {
  bootstrap::PublicError form;
  form.code = "snapshot_import_failed";
  form.message = "The import could not be completed.";
  form.retryable = true;
  form.field = "source";
  form.operation_id = "op-1";
  form.progress = BatchProgress{{"a", "b"}, "c", {"d"}};
  // The last member of the snapshot is left empty, and the expected texts show it as a null
  // originItemId.
  form.conflict =
      DiscoveryConflict{"item-1", "pdf", "v2-aa",
                        CenterSnapshot{"center-1", "skill", "pdf", "v2-bb", {}}, "different"};
  form.blocked_agent_ids = {"agent.codex", "agent.claude-code"};
  // The nested receipt is a CloudVersion and the one below at the top level a LocalBackup, so one
  // fixture covers both forms.
  form.history_restore = SnapshotHistoryRestoreProgress{
      "rev-9", SnapshotAcceptance{"12", "ff"},
      SnapshotImportProtectionReceipt{
          SnapshotImportProtectionReceipt::CloudVersion{"rev-8", SnapshotAcceptance{"11", "ee"}}}};
  form.protection = SnapshotImportProtectionReceipt{SnapshotImportProtectionReceipt::LocalBackup{
      "/home/user/backup", SnapshotExportReceipt{3, 120, "abcd"}}};
  return ApiError::from_public_error(std::move(form));
}

// Absent details leave no key behind, and both roads agree as long as only these three keys are
// present.
TEST(ApiErrorJson, SmallestErrorHoldsCodeMessageAndRetryable) {
  auto error = ApiError::make("runtime_initializing", "Runtime is not ready");
  const char* expected =
      R"({"code":"runtime_initializing","message":"Runtime is not ready","retryable":false})";
  EXPECT_EQ(error_road(error), expected);
  EXPECT_EQ(result_road(error), expected);
}

// One extra field is enough to tell the roads apart: sorted, field comes before message; in the
// fixed order it follows message.
TEST(ApiErrorJson, FieldStandsWhereEachRoadPutsIt) {
  auto error = ApiError::make("invalid_input", "bad");
  error.field = "name";
  EXPECT_EQ(error_road(error),
            R"({"code":"invalid_input","field":"name","message":"bad","retryable":false})");
  EXPECT_EQ(result_road(error),
            R"({"code":"invalid_input","message":"bad","field":"name","retryable":false})");
}

// Sorting reaches into nested objects, where the type tag moves behind accepted and
// protectedRevision. Arrays are not sorted: agent.codex stays ahead of agent.claude-code.
TEST(ApiErrorJson, ErrorRoadSortsEveryKeyIncludingDetails) {
  EXPECT_EQ(
      error_road(fully_detailed()),
      R"({"blocked_agent_ids":["agent.codex","agent.claude-code"],"code":"snapshot_import_failed",)"
      R"("conflict":{"candidateHash":"v2-aa","candidateName":"pdf","existing":{"artifactHash":"v2-bb",)"
      R"("id":"center-1","kind":"skill","name":"pdf","originItemId":null},"itemId":"item-1",)"
      R"("relation":"different"},"field":"source","history_restore":{"accepted":{"revision":"12",)"
      R"("snapshotDigest":"ff"},"candidate":"rev-9","protection":{"accepted":{"revision":"11",)"
      R"("snapshotDigest":"ee"},"protectedRevision":"rev-8","type":"cloudVersion"}},)"
      R"("message":"The import could not be completed.","operation_id":"op-1",)"
      R"("progress":{"completed":["a","b"],"failed":"c","notStarted":["d"]},)"
      R"("protection":{"backup":{"bytes":120,"files":3,"treeSha256":"abcd"},)"
      R"("destination":"/home/user/backup","type":"localBackup"},"retryable":true})");
}

// On this road history_restore and protection come before the code, and each receipt starts with
// its type tag. The data is the same as in the sorted test, so only the order differs.
TEST(ApiErrorJson, ResultRoadKeepsDeclarationOrderAndTagFirst) {
  EXPECT_EQ(
      result_road(fully_detailed()),
      R"({"history_restore":{"candidate":"rev-9","accepted":{"revision":"12","snapshotDigest":"ff"},)"
      R"("protection":{"type":"cloudVersion","protectedRevision":"rev-8","accepted":{"revision":"11",)"
      R"("snapshotDigest":"ee"}}},"protection":{"type":"localBackup","destination":"/home/user/backup",)"
      R"("backup":{"files":3,"bytes":120,"treeSha256":"abcd"}},"code":"snapshot_import_failed",)"
      R"("message":"The import could not be completed.","field":"source","retryable":true,)"
      R"("operation_id":"op-1","progress":{"completed":["a","b"],"failed":"c","notStarted":["d"]},)"
      R"("conflict":{"itemId":"item-1","candidateName":"pdf","candidateHash":"v2-aa","existing":)"
      R"({"id":"center-1","kind":"skill","name":"pdf","artifactHash":"v2-bb","originItemId":null},)"
      R"("relation":"different"},"blocked_agent_ids":["agent.codex","agent.claude-code"]})");
}

// Comparing the texts as well as the values means the test does not depend on operator== covering
// every member.
TEST(ApiErrorJson, CloneWritesTheSameJson) {
  auto original = fully_detailed();
  auto copy = original.clone();
  EXPECT_EQ(copy, original);
  EXPECT_EQ(error_road(copy), error_road(original));
  EXPECT_EQ(result_road(copy), result_road(original));
}

// Inside a detail, an empty optional is written as null: progress.failed and all three members of
// the restore. At the top level, field, operation_id, conflict and blocked_agent_ids are unset and
// their keys are missing altogether.
TEST(ApiErrorJson, AbsentDetailsWriteNullsOnlyInsideDetails) {
  auto error = ApiError::make("busy", "busy");
  error.progress = BatchProgress{{}, {}, {"x"}};
  error.history_restore = SnapshotHistoryRestoreProgress{};
  error.protection =
      SnapshotImportProtectionReceipt{SnapshotImportProtectionReceipt::DirectOverwrite{}};
  EXPECT_EQ(error_road(error),
            R"({"code":"busy","history_restore":{"accepted":null,"candidate":null,)"
            R"("protection":null},"message":"busy","progress":{"completed":[],"failed":null,)"
            R"("notStarted":["x"]},"protection":{"type":"directOverwrite"},"retryable":false})");
}

// The public form holds a plain list, so empty there means nothing was blocked, and the conversion
// leaves the optional unset. A list set directly on the error is written even when it is empty.
TEST(ApiErrorJson, EmptyBlockedAgentListIsLeftOutAndAPresentEmptyListIsWritten) {
  bootstrap::PublicError form;
  form.code = "agent_extension_inactive";
  form.message = "m";
  auto from_form = ApiError::from_public_error(form);
  EXPECT_FALSE(from_form.blocked_agent_ids.has_value());
  EXPECT_EQ(error_road(from_form).find("blocked_agent_ids"), std::string::npos);

  auto explicit_empty = ApiError::make("x", "y");
  explicit_empty.blocked_agent_ids = std::vector<std::string>{};
  EXPECT_EQ(error_road(explicit_empty),
            R"({"blocked_agent_ids":[],"code":"x","message":"y","retryable":false})");
}

TEST(ApiErrorJson, InvalidUtf8DestinationLeavesOnlyThatDetailOutOfTheRejection) {
  auto error = ApiError::make("snapshot_import_failed", "m");
  error.protection = SnapshotImportProtectionReceipt{
      SnapshotImportProtectionReceipt::LocalBackup{std::string("/tmp/\xff\xfe"), {}}};
  // to_json_value fails as a whole because of one bad path, whereas api_error_rejection drops that
  // detail and still delivers the code and message.
  EXPECT_EQ(error.to_json_value().error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(api_error_rejection(error),
            R"({"code":"snapshot_import_failed","message":"m","retryable":false})");
  // Inside a history restore the same receipt takes the restore with it; the rest stays.
  auto restore = ApiError::make("snapshot_restore_failed", "m");
  restore.retryable = true;
  restore.operation_id = "op-1";
  // error.protection still holds the bad path at this point. The restore gets a valid protection
  // of its own at the top level, to show that only the history_restore key disappears.
  restore.history_restore = SnapshotHistoryRestoreProgress{"rev", std::nullopt, error.protection};
  restore.protection =
      SnapshotImportProtectionReceipt{SnapshotImportProtectionReceipt::DirectOverwrite{}};
  EXPECT_EQ(api_error_rejection(restore),
            R"({"code":"snapshot_restore_failed","message":"m","operation_id":"op-1",)"
            R"("protection":{"type":"directOverwrite"},"retryable":true})");
  std::string out;
  // The result road refuses the bad path too.
  EXPECT_FALSE(error.write_json(out).has_value());

  // With a readable path the same error can be written again, so the path alone caused the
  // failures above.
  error.protection = SnapshotImportProtectionReceipt{
      SnapshotImportProtectionReceipt::LocalBackup{"/tmp/backup", {}}};
  EXPECT_TRUE(error.to_json_value().has_value());
}

// A text that is not UTF-8 (a data folder under a home whose name is in another encoding, named
// in `field` by a refused runtime build) is sent with U+FFFD in place of each bad byte: the
// answer stays JSON the page can read, instead of text its bridge cannot take.
TEST(ApiErrorJson, TextsThatAreNotUtf8ReachThePageWithReplacementCharacters) {
  // 0xc3 opens a two-byte sequence whose second byte never comes, so the text ends in a broken
  // character.
  auto error = ApiError::make("data_folder_unwritable", "m\xc3");
  // Two bad bytes in a row give two replacement characters, not one for the pair, as the expected
  // text shows.
  error.field = std::string("/home/\xff\xfe/.local/share/corvane");
  error.operation_id = std::string("op-\x80");
  error.blocked_agent_ids = std::vector<std::string>{"agent.\xff"};
  error.progress = BatchProgress{{"a\xff"}, std::string("b\xff"), {"c\xff"}};
  // U+FFFD encoded in UTF-8.
  const std::string replaced = "\xEF\xBF\xBD";
  const std::string expected =
      R"({"blocked_agent_ids":["agent.)" + replaced + R"("],"code":"data_folder_unwritable",)" +
      R"("field":"/home/)" + replaced + replaced + R"(/.local/share/corvane","message":"m)" +
      replaced + R"(","operation_id":"op-)" + replaced + R"(","progress":{"completed":["a)" +
      replaced + R"("],"failed":"b)" + replaced + R"(","notStarted":["c)" + replaced +
      R"("]},"retryable":false})";
  EXPECT_EQ(api_error_rejection(error), expected);
  std::string out;
  // Unlike a bad destination path, these texts do not make the write fail; the parse that follows
  // confirms that the output is valid JSON.
  ASSERT_TRUE(error.write_json(out).has_value());
  EXPECT_TRUE(json::parse_value(out).has_value()) << out;
}

// A value of megabytes the page sent comes back as its start only, in every detail; the ids the
// application issues (a 64-digit digest, a UUID) come back whole.
TEST(ApiErrorJson, DetailsRepeatOnlyTheStartOfAHugeValue) {
  const std::string huge(8 * 1024 * 1024, 'x');
  // A cut value keeps k_error_detail_limit characters and gets an ellipsis after them, so the
  // result is slightly longer than the limit itself.
  const std::string start = std::string(k_error_detail_limit, 'x') + "…";
  // The digest is the longest id expected back whole, so k_error_detail_limit must not drop below
  // 64.
  const std::string digest(64, 'a');
  const std::string uuid = "0190f3c2-7a51-7c3e-9d2b-4f5e6a7b8c9d";
  bootstrap::PublicError form;
  form.code = "preflight_failed";
  form.message = "failed: " + huge;
  form.field = huge;
  form.operation_id = huge;
  // Short and huge entries are mixed in the lists, to show that the limit applies to each entry
  // and not to the list as a whole.
  form.progress = BatchProgress{{digest, huge}, huge, {huge, uuid}};
  form.conflict =
      DiscoveryConflict{huge, huge, huge, CenterSnapshot{"c", "skill", "n", "h", {}}, "different"};
  form.blocked_agent_ids = {huge};
  const ApiError error = ApiError::from_public_error(std::move(form));
  for (const std::string& text : {error_road(error), result_road(error)}) {
    // A bound on the whole text catches a huge value that slips through in a detail not checked
    // one by one below, such as candidateName or candidateHash.
    EXPECT_LT(text.size(), 4096u);
    auto value = json::parse_value(text);
    ASSERT_TRUE(value.has_value()) << text;
    EXPECT_EQ(value->find("field")->as_string(), start);
    EXPECT_EQ(value->find("operation_id")->as_string(), start);
    // The message has a larger allowance, k_refusal_limit. Its prefix "failed: " takes 8
    // characters of that, which leaves k_refusal_limit - 8 for the x's.
    EXPECT_EQ(value->find("message")->as_string(),
              "failed: " + std::string(k_refusal_limit - 8, 'x') + "…");
    const json::Value* progress = value->find("progress");
    EXPECT_EQ(progress->find("completed")->as_array()[0].as_string(), digest);
    EXPECT_EQ(progress->find("completed")->as_array()[1].as_string(), start);
    EXPECT_EQ(progress->find("failed")->as_string(), start);
    EXPECT_EQ(progress->find("notStarted")->as_array()[1].as_string(), uuid);
    EXPECT_EQ(value->find("conflict")->find("itemId")->as_string(), start);
    EXPECT_EQ(value->find("blocked_agent_ids")->as_array()[0].as_string(), start);
  }
}

// The skills a backup's refusal lists (ten lines of name, path and reason, then the numbers of
// the rest), and the entries in the way an import's refusal lists, come to the page whole, where
// any other field repeats only its start; a list of megabytes is still cut, at the refusal limit.
TEST(ApiErrorJson, ABackupRefusalsListOfSkillsComesWhole) {
  // Builds a list of 924 bytes in UTF-8, where each ellipsis takes three: ten lines of 91 bytes,
  // nine line breaks between them and a closing line of 5 bytes with its break.
  std::string listed;
  for (int index = 0; index < 10; ++index) {
    if (!listed.empty()) listed += '\n';
    listed += std::string(40, 'n') + "…\tvendor/" + std::string(33, 'p') + "…\tgit";
  }
  listed += "\n\t3\t2";
  // Makes sure the list is far beyond the ordinary limit; a shorter one would come back whole
  // anyway and prove nothing.
  ASSERT_GT(listed.size(), k_error_detail_limit * 4);
  // The error code decides which limit applies to field. With these two codes it is
  // k_refusal_limit, while the preflight_failed error in the test above had its field cut at
  // k_error_detail_limit.
  for (const char* code : {"snapshot_invalid", "snapshot_import_device_conflict"}) {
    // Each pair holds the field sent and the field expected back: the list unchanged, then 8 MiB
    // cut at the refusal limit.
    for (const auto& [field, expected] :
         {std::pair{listed, listed},
          std::pair{std::string(8 * 1024 * 1024, 'x'), std::string(k_refusal_limit, 'x') + "…"}}) {
      bootstrap::PublicError form;
      form.code = code;
      form.message = "refused";
      form.field = field;
      const ApiError error = ApiError::from_public_error(std::move(form));
      for (const std::string& text : {error_road(error), result_road(error)}) {
        auto value = json::parse_value(text);
        // Only the first 200 characters go into the failure output, since the text could be very
        // long if the cut did not work.
        ASSERT_TRUE(value.has_value()) << text.substr(0, 200);
        EXPECT_EQ(value->find("field")->as_string(), expected) << code;
      }
    }
  }
}

TEST(ApiErrorJson, TextsAreEscapedWithTheFiveShortEscapesAndUnicodeForOtherControls) {
  // The blanks between the samples also end the hex escapes, which in C++ take in every hex digit
  // that follows.
  auto error = ApiError::make("c", "q\" b\\ t\t n\n \x01 \x7f / \xc3\xa9 \x1b \b \f \r");
  EXPECT_EQ(error_road(error),
            "{\"code\":\"c\",\"message\":\"q\\\" b\\\\ t\\t n\\n \\u0001 \x7f / \xc3\xa9 "
            "\\u001b \\b \\f \\r\",\"retryable\":false}");
}

// The first two conversions have only a code and repeat it as the message; with_message and
// from_strings are given a separate text. None of them may set retryable or any detail.
TEST(ApiErrorConstructors, KindConversionsUseTheCodeTwiceAndAreNotRetryable) {
  struct Case {
    ApiError error;
    const char* code;
  };
  const Case cases[] = {
      {ApiError::from_settings_error("settings_busy"), "settings_busy"},
      {ApiError::from_account_code("account_login_cancelled"), "account_login_cancelled"},
      {ApiError::with_message("maintenance_open_failed", "no opener"), "maintenance_open_failed"},
      {ApiError::from_strings("action_unavailable", "Skipping is unavailable"),
       "action_unavailable"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code, c.code);
    EXPECT_FALSE(c.error.retryable);
    // One negated chain covers all the optional members, so a new optional detail on ApiError
    // should be added to it.
    EXPECT_FALSE(c.error.field || c.error.operation_id || c.error.progress || c.error.conflict ||
                 c.error.blocked_agent_ids || c.error.history_restore || c.error.protection);
  }
  EXPECT_EQ(cases[0].error.message, "settings_busy");
  EXPECT_EQ(cases[1].error.message, "account_login_cancelled");
  EXPECT_EQ(cases[2].error.message, "no opener");
}

// An account error carries its code as its message too, whichever kind it is.
TEST(ApiErrorConstructors, AccountErrorsCarryTheirCodeTwice) {
  // Walks the full list of kinds, so one added to all_account_errors is covered without a change
  // here.
  for (host_services::AccountError kind : host_services::all_account_errors()) {
    const ApiError error = ApiError::from_account_code(host_services::code(kind));
    EXPECT_EQ(error.code, host_services::code(kind));
    EXPECT_EQ(error.message, error.code);
  }
  // The loop compares against code() itself; this literal pins the text that is actually sent for
  // one of the codes.
  EXPECT_EQ(error_road(ApiError::from_account_code("account_credentials_unavailable")),
            R"({"code":"account_credentials_unavailable","message":)"
            R"("account_credentials_unavailable","retryable":false})");
}

// The agents are given out of alphabetical order, so a conversion that sorted them would fail
// here.
TEST(ApiErrorConstructors, PublicFormKeepsRetryFlagAndBlockedAgentsInOrder) {
  bootstrap::PublicError form;
  form.code = "agent_extension_inactive";
  form.message = "An agent extension is inactive.";
  form.retryable = true;
  form.blocked_agent_ids = {"agent.codex", "agent.claude-code"};
  auto error = ApiError::from_public_error(std::move(form));
  EXPECT_TRUE(error.retryable);
  // ASSERT and not EXPECT, because the next check dereferences the optional.
  ASSERT_TRUE(error.blocked_agent_ids.has_value());
  EXPECT_EQ(*error.blocked_agent_ids,
            (std::vector<std::string>{"agent.codex", "agent.claude-code"}));
}

}  // namespace api_error_test
}  // namespace corvane::shell

namespace corvane::shell {
namespace api_error_test {

// The message comes from public_message for the code, and the text given to the service error must
// not appear in it. The agents of a discovery error do cross over, since they belong to the public
// form.
TEST(ApiErrorFromServiceError, CarriesThePublicFormAndNeverTheInternalText) {
  auto coded = ApiError::from_service_error(
      bootstrap::ServiceError::coded("operation_not_supported", "internal detail text"));
  EXPECT_EQ(coded.code, "operation_not_supported");
  // Compared with the lookup and not with a literal, so rewording the public message does not
  // break this test.
  EXPECT_EQ(coded.message, bootstrap::public_message("operation_not_supported"));
  EXPECT_NE(coded.message, "internal detail text");

  auto inactive = ApiError::from_service_error(bootstrap::ServiceError::Discovery{
      bootstrap::DiscoveryError::agent_extensions_inactive({"agent.codex", "agent.claude-code"})});
  ASSERT_TRUE(inactive.blocked_agent_ids.has_value());
  EXPECT_EQ(*inactive.blocked_agent_ids,
            (std::vector<std::string>{"agent.codex", "agent.claude-code"}));

  // An internal error names no agents; as with an empty list in the public form, the member stays
  // unset and the key is left out of the JSON.
  auto internal = ApiError::from_service_error(bootstrap::ServiceError::internal());
  EXPECT_EQ(internal.code, "internal");
  EXPECT_FALSE(internal.blocked_agent_ids.has_value()) << "absent rather than empty";
  EXPECT_EQ(internal.to_json_value().value().find("blocked_agent_ids"), std::string::npos);
}

}  // namespace api_error_test
}  // namespace corvane::shell

/*
 * Tests the strict reader and the writer of the account profile and of its sync access part. Most
 * cases start from one complete JSON text, change a single spot with a helper and check whether
 * the whole reply is still accepted. Reading takes objects or positional arrays, while writing
 * gives compact objects in declaration order without the absent members.
 */
#include "corvane/host_services/account/account_profile.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "corvane/json/record_writer.hpp"

namespace corvane::host_services {
namespace account_profile_test {

// Holds every optional member, in declaration order and without spaces, because the round trip
// compares it byte for byte. Some keys occur twice, such as deviceLimit in the plan and in
// syncAccess, so edits must include a neighbouring key to reach the right one.
const std::string k_full =
    R"({"accountId":"a","deviceId":"d","email":"e@x","displayName":"Name",)"
    R"("membership":{"plan":{"tier":"professional","deviceLimit":3,"capacityBytes":1073741824,)"
    R"("versionRetentionMonths":12},"cloudUsage":{"usedBytes":5,"checkedAtUnixMillis":6},)"
    R"("verifiedAtUnixMillis":1,"expiresAtUnixMillis":2,"cloudDeletionAtUnixMillis":3,)"
    R"("notice":"membership_ending","automaticFailure":"mock_payment_failed"},)"
    R"("membershipError":"text","syncAccess":{"state":"device_limit","deviceLimit":3,)"
    R"("occupiedSeats":4,"verifiedAtUnixMillis":9},"syncAccessError":"account_busy"})";

// Changes the first occurrence only. A pattern that is not found is reported as a test failure, so
// an edit of k_full cannot quietly turn a refusal case into an unchanged, valid text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // std::string::replace throws out_of_range when given npos, so the text is left as it is after
  // the failure is reported.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(AccountProfile, RoundTripsEveryFieldInDeclarationOrder) {
  auto profile = parse_account_profile(k_full);
  ASSERT_TRUE(profile.has_value()) << profile.error().to_string();
  // Fatal, because the checks below dereference these optionals.
  ASSERT_TRUE(profile->membership && profile->membership->plan && profile->sync_access);
  EXPECT_EQ(profile->membership->plan->tier, AccountMembershipTier::professional);
  EXPECT_EQ(profile->membership->notice, MembershipNotice::membership_ending);
  EXPECT_EQ(profile->membership->automatic_failure, AutomaticRenewalFailure::mock_payment_failed);
  EXPECT_EQ(profile->sync_access->state, SyncAccessState::device_limit);
  EXPECT_EQ(profile->sync_access->occupied_seats, 4u);
  EXPECT_EQ(json::to_record_text(*profile).value(), k_full);
}

TEST(AccountProfile, NullOptionalsReadAsAbsentAndAreLeftOutWhenWritten) {
  // Null is accepted for the four optional members and reads as absent. Writing does not bring the
  // nulls back, so this text does not round-trip to itself.
  auto profile = parse_account_profile(
      R"({"accountId":"a","deviceId":"d","email":"","displayName":"n","membership":null,)"
      R"("membershipError":null,"syncAccess":null,"syncAccessError":null})");
  ASSERT_TRUE(profile.has_value()) << profile.error().to_string();
  EXPECT_EQ(json::to_record_text(*profile).value(),
            R"({"accountId":"a","deviceId":"d","email":"","displayName":"n"})");
  // Inside the membership, plan and cloudUsage may be missing altogether; the three timestamps
  // stay, since they are required.
  auto membership = parse_account_profile(replaced(
      k_full,
      R"("plan":{"tier":"professional","deviceLimit":3,"capacityBytes":1073741824,)"
      R"("versionRetentionMonths":12},"cloudUsage":{"usedBytes":5,"checkedAtUnixMillis":6},)",
      ""));
  ASSERT_TRUE(membership.has_value()) << membership.error().to_string();
  EXPECT_FALSE(membership->membership->plan.has_value());
  EXPECT_FALSE(membership->membership->cloud_usage.has_value());
}

struct Refusal {
  const char* name;
  std::string body;

  // GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
  // bytes of the struct.
  friend void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }
};

class AccountProfileRefusal : public ::testing::TestWithParam<Refusal> {};

// A fault at any depth refuses the whole profile; the caller does not get one with the faulty part
// left out.
TEST_P(AccountProfileRefusal, FailsTheWholeReply) {
  EXPECT_FALSE(parse_account_profile(GetParam().body).has_value()) << GetParam().body;
}

// Each row makes one change to k_full. DuplicateTopKey puts a null membership before the real one,
// so a null already counts as the first occurrence. 4294967296 is 2^32, one more than 32 bits
// hold, and 2.0 is refused although its value is whole. An enumeration given as an object must
// have exactly one key, with null as its value. The names become part of the test names, so they
// must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, AccountProfileRefusal,
    ::testing::Values(
        Refusal{"UnknownTopKey", replaced(k_full, R"("email")", R"("extra":1,"email")")},
        Refusal{"UnknownMembershipKey", replaced(k_full, R"("verifiedAtUnixMillis":1,)",
                                                 R"("verifiedAtUnixMillis":1,"x":0,)")},
        Refusal{"UnknownPlanKey", replaced(k_full, R"("tier":)", R"("x":0,"tier":)")},
        Refusal{"UnknownUsageKey", replaced(k_full, R"("usedBytes")", R"("x":0,"usedBytes")")},
        Refusal{"UnknownSyncAccessKey",
                replaced(k_full, R"("occupiedSeats")", R"("x":0,"occupiedSeats")")},
        Refusal{"DuplicateTopKey", replaced(k_full, R"("email")", R"("membership":null,"email")")},
        Refusal{"DuplicateMembershipKey",
                replaced(k_full, R"("verifiedAtUnixMillis":1,)",
                         R"("verifiedAtUnixMillis":1,"verifiedAtUnixMillis":1,)")},
        Refusal{"DuplicatePlanKey", replaced(k_full, R"("tier":)", R"("deviceLimit":1,"tier":)")},
        Refusal{"DuplicateUsageKey",
                replaced(k_full, R"("usedBytes":5)", R"("usedBytes":5,"usedBytes":5)")},
        Refusal{"DuplicateSyncAccessKey",
                replaced(k_full, R"("occupiedSeats":4)", R"("occupiedSeats":4,"occupiedSeats":4)")},
        Refusal{"UnknownNotice", replaced(k_full, "membership_ending", "membership_paused")},
        Refusal{"UnknownFailure", replaced(k_full, "mock_payment_failed", "card_declined")},
        Refusal{"CapitalTier", replaced(k_full, R"("tier":"professional")", R"("tier":"Basic")")},
        Refusal{"NoticeObjectWithValue", replaced(k_full, R"("notice":"membership_ending")",
                                                  R"("notice":{"membership_ending":true})")},
        Refusal{"NoticeEmptyObject",
                replaced(k_full, R"("notice":"membership_ending")", R"("notice":{})")},
        Refusal{"NoticeTwoNames",
                replaced(k_full, R"("notice":"membership_ending")",
                         R"("notice":{"membership_ending":null,"membership_expired":null})")},
        Refusal{"DeviceLimitTooLarge", replaced(k_full, R"("deviceLimit":3,"occupiedSeats")",
                                                R"("deviceLimit":4294967296,"occupiedSeats")")},
        Refusal{"DeviceLimitNegative", replaced(k_full, R"("deviceLimit":3,"capacityBytes")",
                                                R"("deviceLimit":-1,"capacityBytes")")},
        Refusal{"DeviceLimitFraction", replaced(k_full, R"("deviceLimit":3,"capacityBytes")",
                                                R"("deviceLimit":2.0,"capacityBytes")")},
        Refusal{"NoCloudDeletion", replaced(k_full, R"(,"cloudDeletionAtUnixMillis":3)", "")},
        Refusal{"TrailingText", k_full + " ]"}),
    [](const auto& info) { return std::string(info.param.name); });

// A notice may come as a plain string or as an object whose one key is the name and whose value is
// null; both read as the same value. The second half accepts 4294967295, the largest 32-bit
// number, as the counterpart of the refused 2^32.
TEST(AccountProfile, EnumerationsAcceptTheOneKeyObjectForm) {
  auto profile = parse_account_profile(replaced(k_full, R"("notice":"membership_ending")",
                                                R"("notice":{"membership_ending":null})"));
  ASSERT_TRUE(profile.has_value()) << profile.error().to_string();
  EXPECT_EQ(profile->membership->notice, MembershipNotice::membership_ending);
  auto limit = parse_account_profile(replaced(k_full, R"("deviceLimit":3,"occupiedSeats")",
                                              R"("deviceLimit":4294967295,"occupiedSeats")"));
  ASSERT_TRUE(limit.has_value()) << limit.error().to_string();
  EXPECT_EQ(limit->sync_access->device_limit, 4294967295u);
}

// Both deviceId and email are missing, and displayName comes before accountId. The error still
// names deviceId, so the search follows the declaration and not the order of the input.
TEST(AccountProfile, NamesTheFirstMissingFieldInDeclarationOrder) {
  auto read = parse_account_profile(R"({"displayName":"n","accountId":"a"})");
  ASSERT_FALSE(read.has_value());
  EXPECT_NE(read.error().message.find("missing field `deviceId`"), std::string::npos)
      << read.error().message;
}

TEST(AccountProfile, ArrayForms) {
  // Array elements are taken by position. The four required members come first, so the optional
  // ones after them can be cut off the end.
  auto four = parse_account_profile(R"(["a","d","e","n"])");
  ASSERT_TRUE(four.has_value()) << four.error().to_string();
  EXPECT_FALSE(four->membership.has_value());
  auto three = parse_account_profile(R"(["a","d","e"])");
  ASSERT_FALSE(three.has_value());
  // The message counts all eight members, optional ones included, although four are enough.
  EXPECT_NE(three.error().message.find("invalid length 3, expected struct AccountProfile with 8 "
                                       "elements"),
            std::string::npos)
      << three.error().message;
  // The inner array is a membership: null plan, null cloud usage and three timestamps, with notice
  // and automaticFailure cut off. With four elements the required cloudDeletionAtUnixMillis has no
  // value, and that refuses the outer profile too.
  EXPECT_TRUE(parse_account_profile(R"(["a","d","e","n",[null,null,1,2,3]])").has_value());
  EXPECT_FALSE(parse_account_profile(R"(["a","d","e","n",[null,null,1,2]])").has_value());
  // Sync access has no optional members, so all four positions must be filled.
  EXPECT_TRUE(parse_sync_access(R"(["ready",1,0,5])").has_value());
  EXPECT_FALSE(parse_sync_access(R"(["ready",1,0])").has_value());
}

// White space around the body is allowed, but any other text after it is not. State names are
// case-sensitive, so "Ready" is refused.
TEST(SyncAccess, ReadsTheWholeBodyOnly) {
  auto access = parse_sync_access(
      R"( {"state":"not_enabled","deviceLimit":2,"occupiedSeats":2,"verifiedAtUnixMillis":7})"
      "\n");
  ASSERT_TRUE(access.has_value()) << access.error().to_string();
  EXPECT_EQ(access->state, SyncAccessState::not_enabled);
  EXPECT_FALSE(
      parse_sync_access(
          R"({"state":"ready","deviceLimit":2,"occupiedSeats":2,"verifiedAtUnixMillis":7}x)")
          .has_value());
  EXPECT_FALSE(
      parse_sync_access(
          R"({"state":"Ready","deviceLimit":2,"occupiedSeats":2,"verifiedAtUnixMillis":7})")
          .has_value());
}

}  // namespace account_profile_test
}  // namespace corvane::host_services

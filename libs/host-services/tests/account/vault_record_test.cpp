#include "corvane/host_services/account/vault_record.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "../support/account_test_service.hpp"

namespace corvane::host_services {
namespace vault_record_test {

using testing::random_token;

const std::string k_key = random_token();
const std::string k_access = random_token();
const std::string k_refresh = random_token();
const std::string k_account(64, 'a');
const std::string k_device(32, 'd');

std::string profile_text(const std::string& device = k_device, const std::string& membership = "") {
  return R"({"accountId":")" + k_account + R"(","deviceId":")" + device +
         R"(","email":"e","displayName":"n")" + membership + "}";
}

std::string session_text(std::uint64_t access_until = 100, std::uint64_t refresh_until = 200,
                         const std::string& profile = "null", const std::string& extra = "") {
  return R"({"account_id":")" + k_account + R"(","device_id":")" + k_device + R"(","access":")" +
         k_access + R"(","refresh":")" + k_refresh + R"(","access_valid_until":)" +
         std::to_string(access_until) + R"(,"refresh_valid_until":)" +
         std::to_string(refresh_until) + R"(,"profile":)" + profile + extra + "}";
}

std::string vault_text(const std::string& session = "null", const std::string& version = "1",
                       const std::string& key = k_key,
                       const std::string& tail = R"(,"reauthentication_required":false)") {
  return R"({"version":)" + version + R"(,"installation_key":")" + key + R"(","session":)" +
         session + R"(,"exchange_pending":false)" + tail + "}";
}

TEST(VaultRecord, WritesEveryKeyWithNullsAndReadsItBack) {
  VaultRecord vault{platform::SecretText(std::string(k_key)), std::nullopt, true, false};
  auto text = encode_vault(vault);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->view(), R"({"version":1,"installation_key":")" + k_key +
                              R"(","session":null,"exchange_pending":true,)"
                              R"("reauthentication_required":false})");
  auto back = decode_vault(text->view());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, vault);

  vault.session = SessionRecord{k_account,
                                k_device,
                                platform::SecretText(std::string(k_access)),
                                platform::SecretText(std::string(k_refresh)),
                                100,
                                200,
                                std::nullopt};
  auto with_session = encode_vault(vault);
  ASSERT_TRUE(with_session.has_value());
  EXPECT_NE(with_session->view().find(R"("refresh_valid_until":200,"profile":null})"),
            std::string::npos);
  EXPECT_EQ(decode_vault(with_session->view()).value(), vault);
}

struct AcceptanceCase {
  const char* name;
  std::string text;
  bool accepted;

  friend void PrintTo(const AcceptanceCase& c, std::ostream* out) { *out << c.name; }
};

class VaultAcceptance : public ::testing::TestWithParam<AcceptanceCase> {};

TEST_P(VaultAcceptance, AcceptsOnlyAWellFormedVault) {
  auto vault = decode_vault(GetParam().text);
  if (GetParam().accepted) {
    EXPECT_TRUE(vault.has_value()) << GetParam().text;
  } else {
    ASSERT_FALSE(vault.has_value()) << GetParam().text;
    EXPECT_EQ(vault.error(), AccountError::CredentialsInvalid);
  }
}

const std::string k_membership_ok =
    R"(,"membership":{"verifiedAtUnixMillis":1,"expiresAtUnixMillis":2,)"
    R"("cloudDeletionAtUnixMillis":253402300799999})";

std::string membership(std::uint64_t verified, std::uint64_t expires, std::uint64_t deletion) {
  return R"(,"membership":{"verifiedAtUnixMillis":)" + std::to_string(verified) +
         R"(,"expiresAtUnixMillis":)" + std::to_string(expires) +
         R"(,"cloudDeletionAtUnixMillis":)" + std::to_string(deletion) + "}";
}

std::string with_bits_set(std::string token) {
  token.back() = token.back() == 'B' ? 'C' : 'B';
  return token;
}

INSTANTIATE_TEST_SUITE_P(
    Table, VaultAcceptance,
    ::testing::Values(
        AcceptanceCase{"SignedOut", vault_text(), true},
        AcceptanceCase{"NoReauthenticationFlag", vault_text("null", "1", k_key, ""), true},
        AcceptanceCase{"NoExchangeFlag",
                       R"({"version":1,"installation_key":")" + k_key + R"(","session":null})",
                       false},
        AcceptanceCase{
            "SessionKeyMissing",
            R"({"version":1,"installation_key":")" + k_key + R"(","exchange_pending":true})", true},
        AcceptanceCase{"Version2", vault_text("null", "2"), false},
        AcceptanceCase{"Version256", vault_text("null", "256"), false},
        AcceptanceCase{"VersionFraction", vault_text("null", "1.0"), false},
        AcceptanceCase{
            "ExtraTopKey",
            vault_text("null", "1", k_key, R"(,"reauthentication_required":false,"x":1)"), false},
        AcceptanceCase{"ExtraSessionKey", vault_text(session_text(100, 200, "null", R"(,"x":1)")),
                       false},
        AcceptanceCase{"ExtraProfileKey",
                       vault_text(session_text(100, 200, profile_text(k_device, R"(,"x":1)"))),
                       false},
        AcceptanceCase{"DuplicateTopKey",
                       vault_text("null", "1", k_key, R"(,"exchange_pending":false)"), false},
        AcceptanceCase{"DuplicateSessionKey",
                       vault_text(session_text(100, 200, "null", R"(,"access_valid_until":100)")),
                       false},
        AcceptanceCase{
            "DuplicateProfileKey",
            vault_text(session_text(100, 200, profile_text(k_device, R"(,"email":"e")"))), false},
        AcceptanceCase{"PaddedKey", vault_text("null", "1", k_key + "="), false},
        AcceptanceCase{"KeyWithStrayBits", vault_text("null", "1", with_bits_set(k_key)), false},
        AcceptanceCase{"AccessUntilRefresh", vault_text(session_text(200, 200)), true},
        AcceptanceCase{"AccessOutlivesRefresh", vault_text(session_text(201, 200)), false},
        AcceptanceCase{"ProfileOfTheSession",
                       vault_text(session_text(100, 200, profile_text(k_device, k_membership_ok))),
                       true},
        AcceptanceCase{"ProfileOfAnotherDevice",
                       vault_text(session_text(100, 200, profile_text(std::string(32, 'e')))),
                       false},
        AcceptanceCase{
            "MembershipNeverVerified",
            vault_text(session_text(100, 200, profile_text(k_device, membership(0, 2, 3)))), false},
        AcceptanceCase{
            "MembershipEndsAtDeletion",
            vault_text(session_text(100, 200, profile_text(k_device, membership(1, 3, 3)))), false},
        AcceptanceCase{
            "DeletionAfterTheYear9999",
            vault_text(session_text(100, 200,
                                    profile_text(k_device, membership(1, 2, 253402300800000)))),
            false},
        AcceptanceCase{"ArrayFormOfFour", R"([1,")" + k_key + R"(",null,false])", true},
        AcceptanceCase{"ArrayFormOfFive", R"([1,")" + k_key + R"(",null,false,true])", true},
        AcceptanceCase{"ArrayFormOfThree", R"([1,")" + k_key + R"(",null])", false},
        AcceptanceCase{"TrailingText", vault_text() + " x", false},
        AcceptanceCase{"NotJson", "vault", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VaultRecord, SessionIdentifiersMustHaveTheirForms) {
  std::string upper = session_text();
  upper.replace(upper.find(k_account), 1, "A");
  EXPECT_FALSE(decode_vault(vault_text(upper)).has_value());
  std::string short_device = session_text();
  short_device.erase(short_device.find(k_device), 1);
  EXPECT_FALSE(decode_vault(vault_text(short_device)).has_value());
}

TEST(VaultRecord, SecretsOfUpTo16384BytesAreRead) {
  const std::string text = vault_text();
  const std::string exact = text + std::string(k_vault_text_limit - text.size(), ' ');
  EXPECT_TRUE(decode_vault(exact).has_value());
  EXPECT_EQ(decode_vault(exact + " ").error(), AccountError::CredentialsInvalid);
}

TEST(VaultRecord, RefusesToWriteATextLongerThanTheLimit) {
  VaultRecord vault{
      platform::SecretText(std::string(k_key)),
      SessionRecord{
          k_account, k_device, platform::SecretText(std::string(k_access)),
          platform::SecretText(std::string(k_refresh)), 1, 2,
          AccountProfile{k_account, k_device, std::string(17000, 'e'), "n", {}, {}, {}, {}}},
      false, false};
  EXPECT_EQ(encode_vault(vault).error(), AccountError::CredentialsInvalid);
  vault.session->profile->email = std::string(3000, 'e');
  EXPECT_TRUE(encode_vault(vault).has_value());
}

}  // namespace vault_record_test
}  // namespace corvane::host_services

#include "corvane/host_services/account/session_store.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "../support/account_test_service.hpp"
#include "../support/shared_keyring.hpp"
#include "corvane/base/sha256.hpp"
#include "corvane/platform/credentials/secret_store.hpp"
#include "corvane/platform/testing/helper_child.hpp"
#include "corvane/platform/testing/secret_service_session.hpp"

namespace corvane::host_services {
namespace session_store_test {

constexpr const char* k_origin = "https://account.example";
constexpr const char* k_bundle = "com.corvane.test";
constexpr const char* k_scenario_variable = "CORVANE_VAULT_SCENARIO";

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-vault-XXXXXX");
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

VaultRecord signed_out_vault() {
  return VaultRecord{platform::SecretText(testing::random_token()), std::nullopt, false, false};
}

// Without a session bus, the store cannot read or write, but its lock still works.
[[maybe_unused]] const bool scenario_ran = [] {
  const char* scenario = std::getenv(k_scenario_variable);
  if (scenario == nullptr) return false;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-no-bus", 1);
  std::string outcome = "ok";
  {
    // The folder goes before _exit, which runs no destructors.
    TempFolder folder;
    auto store = build_session_store(folder.path(), k_origin, k_bundle);
    if (!store) {
      outcome = "fail build";
    } else if (store->read_vault().error() != AccountError::CredentialsUnavailable) {
      outcome = "fail read";
    } else if (store->verify_credentials().error() != AccountError::CredentialsUnavailable) {
      outcome = "fail verify";
    } else {
      auto locked = store->lock_session();
      if (!locked) {
        outcome = "fail lock";
      } else if (locked->write_vault(signed_out_vault()).error() !=
                 AccountError::CredentialsUnavailable) {
        outcome = "fail write";
      }
    }
  }
  test_support::say_ready(outcome.c_str());
  ::_exit(0);
}();

class SessionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string& problem = testing::shared_keyring_problem();
    if (!problem.empty()) GTEST_SKIP() << "no private Secret Service: " << problem;
    auto store = build_session_store(folder_.path(), k_origin, k_bundle);
    ASSERT_TRUE(store.has_value());
    store_ = std::move(*store);
  }

  TempFolder folder_;
  std::optional<AccountSessionStore> store_;
};

TEST_F(SessionStoreTest, NoEntryReadsAsNoVault) {
  auto vault = store_->read_vault();
  ASSERT_TRUE(vault.has_value());
  EXPECT_FALSE(vault->has_value());
  EXPECT_TRUE(store_->verify_credentials().has_value());
}

TEST_F(SessionStoreTest, AVaultWrittenUnderTheLockIsReadBackWithAndWithoutIt) {
  VaultRecord vault = signed_out_vault();
  vault.session = SessionRecord{std::string(64, 'a'),
                                std::string(32, 'd'),
                                platform::SecretText(testing::random_token()),
                                platform::SecretText(testing::random_token()),
                                100,
                                200,
                                AccountProfile{std::string(64, 'a'),
                                               std::string(32, 'd'),
                                               "e",
                                               "n",
                                               {},
                                               {},
                                               {},
                                               std::string("account_busy")}};
  {
    auto locked = store_->lock_session();
    ASSERT_TRUE(locked.has_value());
    ASSERT_TRUE(locked->write_vault(vault).has_value());
    EXPECT_EQ(locked->read_vault().value(), vault);
  }
  EXPECT_EQ(store_->read_vault().value(), vault);
  EXPECT_TRUE(store_->verify_credentials().has_value());

  // Signing out keeps the key and writes the session as null.
  vault.session.reset();
  ASSERT_TRUE(store_->lock_session()->write_vault(vault).has_value());
  auto secret = platform::read_generic_credential(store_->target_name());
  ASSERT_TRUE(secret.has_value() && secret->has_value());
  EXPECT_NE((*secret)->view().find(R"("session":null)"), std::string::npos);
  EXPECT_EQ(store_->read_vault().value(), vault);
}

TEST_F(SessionStoreTest, AnUnacceptableEntryIsInvalidUntilReplaced) {
  ASSERT_TRUE(platform::write_generic_credential(
      {store_->target_name(), store_->user_name(), "test"}, R"({"version":2})"));
  EXPECT_EQ(store_->read_vault().error(), AccountError::CredentialsInvalid);
  EXPECT_EQ(store_->verify_credentials().error(), AccountError::CredentialsInvalid);
  ASSERT_TRUE(platform::write_generic_credential(
      {store_->target_name(), store_->user_name(), "test"}, std::string(16385, ' ')));
  EXPECT_EQ(store_->read_vault().error(), AccountError::CredentialsInvalid);
  auto locked = store_->lock_session();
  ASSERT_TRUE(locked.has_value());
  EXPECT_EQ(locked->read_vault().error(), AccountError::CredentialsInvalid);
  ASSERT_TRUE(locked->write_vault(signed_out_vault()).has_value());
  EXPECT_TRUE(store_->verify_credentials().has_value());
}

TEST_F(SessionStoreTest, ASecondLockIsBusyUntilTheFirstIsReleased) {
  auto first = store_->lock_session();
  ASSERT_TRUE(first.has_value());
  auto other_store = build_session_store(folder_.path(), k_origin, k_bundle).value();
  EXPECT_EQ(store_->lock_session().error(), AccountError::Busy);
  EXPECT_EQ(other_store.lock_session().error(), AccountError::Busy);
  // Reading needs no lock.
  EXPECT_TRUE(store_->read_vault().has_value());
  first = std::unexpected(AccountError::Busy);
  EXPECT_TRUE(store_->lock_session().has_value());
}

TEST_F(SessionStoreTest, AFolderWhereTheLockFileBelongsIsUnavailable) {
  std::filesystem::create_directory(folder_.path() / "account.session.lock");
  EXPECT_EQ(store_->lock_session().error(), AccountError::CredentialsUnavailable);
}

TEST_F(SessionStoreTest, OneEntryPerFolderAndOrigin) {
  auto same = build_session_store(folder_.path() / "." / "", k_origin, k_bundle).value();
  EXPECT_EQ(same.target_name(), store_->target_name());
  ASSERT_TRUE(store_->lock_session()->write_vault(signed_out_vault()).has_value());
  EXPECT_TRUE(same.read_vault()->has_value());

  auto other_origin =
      build_session_store(folder_.path(), "https://account.example:8443", k_bundle).value();
  EXPECT_NE(other_origin.user_name(), store_->user_name());
  EXPECT_FALSE(other_origin.read_vault()->has_value());
  auto other_product = build_session_store(folder_.path(), k_origin, "com.other").value();
  EXPECT_EQ(other_product.user_name(), store_->user_name());
  EXPECT_EQ(other_product.service_name(), "com.other.account.v1");
  EXPECT_FALSE(other_product.read_vault()->has_value());
}

TEST(SessionStoreNaming, HashesTheCanonicalFolderAndTheOrigin) {
  TempFolder folder;
  std::filesystem::create_symlink(folder.path(), folder.path().string() + "-link");
  auto store = build_session_store(folder.path(), k_origin, k_bundle).value();
  auto through_link =
      build_session_store(folder.path().string() + "-link", k_origin, k_bundle).value();
  std::filesystem::remove(folder.path().string() + "-link");
  EXPECT_EQ(store.user_name(), through_link.user_name());
  const std::string canonical = std::filesystem::canonical(folder.path()).string();
  EXPECT_EQ(store.user_name(),
            base::sha256_hex(canonical + std::string("\0", 1) + std::string(k_origin)));
  EXPECT_EQ(store.service_name(), "com.corvane.test.account.v1");
  EXPECT_EQ(store.target_name(), store.user_name() + ".com.corvane.test.account.v1");
}

TEST(SessionStoreNaming, RefusesBadBundleIdentifiersAndMissingFolders) {
  TempFolder folder;
  for (const std::string& bundle :
       {std::string(), std::string(129, 'a'), std::string("a\tb"), std::string("a\x7f"),
        std::string("a\xC2\x85"), std::string("a\xFF")}) {
    EXPECT_EQ(build_session_store(folder.path(), k_origin, bundle).error(),
              AccountError::CredentialsInvalid);
  }
  EXPECT_TRUE(build_session_store(folder.path(), k_origin, std::string(128, 'a')).has_value());
  EXPECT_TRUE(build_session_store(folder.path(), k_origin, "com.\xC3\xA9xample").has_value());
  EXPECT_EQ(build_session_store(folder.path() / "missing", k_origin, k_bundle).error(),
            AccountError::CredentialsUnavailable);
  std::FILE* file = std::fopen((folder.path() / "plain").c_str(), "w");
  std::fclose(file);
  EXPECT_EQ(build_session_store(folder.path() / "plain", k_origin, k_bundle).error(),
            AccountError::CredentialsUnavailable);
}

TEST(SessionStoreIsolated, WithoutASessionBusTheVaultIsUnavailable) {
  test_support::HelperChild child(k_scenario_variable, "no_bus");
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait_ready(std::chrono::seconds(60)), "ok");
}

}  // namespace session_store_test
}  // namespace corvane::host_services

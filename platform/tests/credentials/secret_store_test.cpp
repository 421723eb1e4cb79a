/*
 * Checks reading and writing credentials against a real Secret Service, in a private session
 * shared by the fixture's tests. A locked keyring and a missing bus would spoil that session for
 * the others, so each is played out in a child process. The child is told its scenario by an
 * environment variable, runs it from a static initialiser before main, and reports one line of
 * text that the parent compares with "ok".
 */
#include "corvane/platform/credentials/secret_store.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "corvane/platform/testing/helper_child.hpp"
#include "corvane/platform/testing/secret_service_session.hpp"

namespace corvane::platform {
namespace secret_store_test {

constexpr const char* k_scenario_variable = "CORVANE_SECRET_STORE_SCENARIO";

GenericCredential entry(std::string target) {
  return GenericCredential{std::move(target), "user-of-" + target, "Corvane test credential"};
}

// A read that finds no entry is a value, not an error, so it gives false here: a locked keyring
// that merely looked empty would fail the scenario.
bool is_unavailable(const auto& result) {
  return !result.has_value() && result.error() == CredentialStoreError::unavailable;
}

// A keyring whose collection is locked answers "unavailable" to reads and writes alike,
// without asking to unlock it.
std::string run_locked_scenario() {
  // The session must be running before the first credential call. A session that cannot start
  // gives a text beginning with "skip", which the parent turns into a skipped test.
  test_support::SecretServiceSession session;
  if (!session.start()) return "skip " + session.problem();
  // Written while the collection is still unlocked, so that the later read meets an entry that is
  // there but locked.
  if (!write_generic_credential(entry("kept"), "secret")) return "fail first write";
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr) return "fail no service";
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (collection == nullptr) return "fail no collection";
  // The list only borrows the collection: g_list_free frees the list cells, and the collection and
  // the service are released on their own.
  GList* objects = g_list_append(nullptr, collection);
  const bool locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
  if (!locked) return "fail lock";
  if (!is_unavailable(read_generic_credential("kept"))) return "fail read of a locked entry";
  if (!is_unavailable(write_generic_credential(entry("kept"), "other"))) {
    return "fail replace of a locked entry";
  }
  // Creating an entry is tried apart from replacing one, since no existing item is involved here.
  if (!is_unavailable(write_generic_credential(entry("new"), "other"))) {
    return "fail write into a locked collection";
  }
  return "ok";
}

// No session bus at all.
std::string run_no_bus_scenario() {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-no-bus", 1);
  // The address is changed before any credential call of this process, because a session bus
  // connection once made is shared and would hide the change.
  if (!is_unavailable(read_generic_credential("any"))) return "fail read";
  if (!is_unavailable(write_generic_credential(entry("any"), "secret"))) return "fail write";
  return "ok";
}

// In an ordinary run the variable is unset and the initialiser just returns false, leaving the
// tests to run. In a child it ends the process, so main and GoogleTest are never reached.
[[maybe_unused]] const bool scenario_ran = [] {
  const char* scenario = std::getenv(k_scenario_variable);
  if (scenario == nullptr) return false;
  const std::string name = scenario;
  const std::string outcome = name == "locked"   ? run_locked_scenario()
                              : name == "no_bus" ? run_no_bus_scenario()
                                                 : "fail unknown scenario";
  // The outcome travels as text; the exit code is 0 whether the scenario passed or failed.
  test_support::say_ready(outcome.c_str());
  ::_exit(0);
}();

std::string run_in_child(const char* scenario) {
  test_support::HelperChild child(k_scenario_variable, scenario);
  if (!child.started()) return "fail child did not start";
  return child.wait_ready(std::chrono::seconds(60));
}

// The session is started once for the suite. A failed start is kept in problem_, and SetUp then
// skips every test of the fixture with that reason.
class SecretStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = new test_support::SecretServiceSession();
    if (!session_->start()) problem_ = session_->problem();
  }
  static void TearDownTestSuite() {
    // Deleting it here ends the session at a known point rather than during static destruction.
    delete session_;
    session_ = nullptr;
  }
  void SetUp() override {
    if (!problem_.empty()) GTEST_SKIP() << "no private Secret Service: " << problem_;
  }

  static inline test_support::SecretServiceSession* session_ = nullptr;
  static inline std::string problem_;
};

TEST_F(SecretStoreTest, MissingEntryReadsAsNone) {
  auto read = read_generic_credential("never-written");
  // The outer value says that the store answered, the inner one whether an entry was found; a
  // missing entry is an answer, not an error.
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->has_value());
}

TEST_F(SecretStoreTest, WritesReplaceTheWholeSecretAndTargetsStayApart) {
  ASSERT_TRUE(write_generic_credential(entry("first"), "one"));
  ASSERT_TRUE(write_generic_credential(entry("second"), "two"));
  ASSERT_TRUE(write_generic_credential(entry("first"), "a longer replacement"));
  auto first = read_generic_credential("first");
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ((*first)->view(), "a longer replacement");
  auto second = read_generic_credential("second");
  ASSERT_TRUE(second.has_value() && second->has_value());
  EXPECT_EQ((*second)->view(), "two");
}

TEST_F(SecretStoreTest, KeepsEveryByteOfALargeSecret) {
  std::string secret;
  // The bytes run from '!' to 'z' and start over every 90, and 20000 is no multiple of 90, so a
  // lost or shifted piece shows in the comparison.
  for (int i = 0; i < 20000; ++i) secret.push_back(static_cast<char>('!' + i % 90));
  ASSERT_TRUE(write_generic_credential(entry("large"), secret));
  auto read = read_generic_credential("large");
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ((*read)->view(), secret);
}

TEST(SecretStoreIsolated, LockedCollectionIsUnavailable) {
  const std::string outcome = run_in_child("locked");
  // The search is held to position 0, so this tests for a prefix.
  if (outcome.rfind("skip", 0) == 0) GTEST_SKIP() << outcome;
  EXPECT_EQ(outcome, "ok");
}

// This scenario starts no session, so it has no reason to skip and must answer "ok".
TEST(SecretStoreIsolated, NoSessionBusIsUnavailable) { EXPECT_EQ(run_in_child("no_bus"), "ok"); }

}  // namespace secret_store_test
}  // namespace corvane::platform

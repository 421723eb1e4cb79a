// The account operations of a real runtime that need no account service to answer: the
// service made once and its failure kept, the refusals while the application closes, the
// account's web page and the synchronisation's stop at exit. A desktop opener on the search
// path notes every address it is handed. The sign-in itself runs against the loopback account
// service in the commands' tests.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "../support/runtime_world.hpp"

namespace corvane::bootstrap {
namespace account_operations_test {

using namespace std::chrono_literals;
using testing::RuntimeWorld;

class AccountOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_script(world_.bin() / "xdg-open",
                          "printf '%s\\n' \"$1\" >> '" + opened_file().string() + "'");
  }

  std::filesystem::path opened_file() const { return world_.data().parent_path() / "opened"; }
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::ifstream in(opened_file());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::shared_ptr<DesktopRuntime> build(AccountServiceConfiguration configuration) {
    RuntimeBuildInputs inputs = world_.inputs();
    inputs.account_configuration = std::move(configuration);
    auto built = build_runtime(inputs);
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().code());
    return built ? *built : nullptr;
  }

  // Origins nothing is ever asked at: these operations must not need the service.
  static AccountServiceConfiguration quiet_origins() {
    return {"https://127.0.0.1:9", "https://www.example.test", "https://127.0.0.1:9", {}};
  }

  RuntimeWorld world_;
};

TEST_F(AccountOperations, AFreshRuntimeHasNoAccountServiceUntilAnAccountOperationAsks) {
  auto runtime = build(quiet_origins());
  ASSERT_TRUE(runtime);
  EXPECT_FALSE(runtime->members().account_client->filled());
  EXPECT_NE(runtime->members().sync_activity, nullptr);
  EXPECT_FALSE(runtime->members().account_sync_state->stopping());
  ASSERT_TRUE(runtime->cancel_account_login());
  EXPECT_TRUE(runtime->members().account_client->filled());
}

TEST_F(AccountOperations, AFailedAssemblyAnswersEveryLaterOperationAndIsNeverRetried) {
  AccountServiceConfiguration configuration = quiet_origins();
  const auto certificate = world_.data().parent_path() / "root-ca.pem";
  configuration.trust_certificate = certificate;
  auto runtime = build(configuration);
  ASSERT_TRUE(runtime);

  // Asked from several threads at once, made once.
  std::vector<std::future<AccountServiceOutcome>> asked;
  for (int i = 0; i < 4; ++i) {
    asked.push_back(std::async(std::launch::async, [&] { return runtime->account_service(); }));
  }
  for (auto& answer : asked) EXPECT_EQ(answer.get().error(), AccountError::InvalidResponse);

  // The certificate that was missing exists now; the runtime keeps its first outcome.
  std::ofstream(certificate) << "not a certificate either\n";
  EXPECT_EQ(runtime->account_view().error(), AccountError::InvalidResponse);
  EXPECT_EQ(runtime->cancel_account_login().error(), AccountError::InvalidResponse);
  EXPECT_EQ(runtime->logout_account().error(), AccountError::InvalidResponse);
  EXPECT_EQ(runtime->recheck_account().error(), AccountError::InvalidResponse);
  EXPECT_EQ(runtime->reset_account_credentials().error(), AccountError::InvalidResponse);
  // The local library does not depend on it.
  EXPECT_TRUE(runtime->skills_snapshot(std::nullopt).has_value());
}

TEST_F(AccountOperations, WhileClosingOnlyCancelAndReopenStillReachTheService) {
  auto runtime = build(quiet_origins());
  ASSERT_TRUE(runtime);
  runtime->begin_shutdown();
  EXPECT_EQ(runtime->account_view().error(), AccountError::Busy);
  EXPECT_EQ(runtime->recheck_account().error(), AccountError::Busy);
  EXPECT_EQ(runtime->logout_account().error(), AccountError::Busy);
  EXPECT_EQ(runtime->acquire_account_sync().error(), AccountError::Busy);
  EXPECT_EQ(runtime->reset_account_credentials().error(), AccountError::Busy);
  EXPECT_EQ(runtime->recover_account_credentials().error(), AccountError::Busy);
  EXPECT_EQ(runtime->open_account_website("en").error(), AccountError::Busy);
  EXPECT_EQ(runtime->login_account({"Desk", "linux", "en"}).error(), AccountError::Busy);
  EXPECT_EQ(runtime->account_session_under_lease().error(), AccountError::Busy);
  // No sign-in runs, and these say so.
  EXPECT_EQ(runtime->cancel_account_login().value(), false);
  EXPECT_EQ(runtime->reopen_account_login().error(), AccountError::InvalidLoginRequest);
  EXPECT_TRUE(runtime->is_quiescent());
}

TEST_F(AccountOperations, TheWebSiteOpensInTheBrowserOnlyForItsTwoLanguages) {
  auto runtime = build(quiet_origins());
  ASSERT_TRUE(runtime);
  ASSERT_TRUE(runtime->open_account_website("en"));
  ASSERT_TRUE(runtime->open_account_website("zh-CN"));
  for (const char* language : {"EN", "zh-cn", "fr", "", "en/../x"}) {
    EXPECT_EQ(runtime->open_account_website(language).error(), AccountError::InvalidLoginRequest)
        << language;
  }
  EXPECT_EQ(opened(), (std::vector<std::string>{"https://www.example.test/en/account/",
                                                "https://www.example.test/zh-CN/account/"}));
  // It needs neither the account service nor a lease afterwards.
  EXPECT_FALSE(runtime->members().account_client->filled());
  EXPECT_EQ(runtime->members().leases->held_count(), 0u);
}

TEST_F(AccountOperations, WithoutAnOpenerTheBrowserIsUnavailable) {
  std::filesystem::remove(world_.bin() / "xdg-open");
  RuntimeBuildInputs inputs = world_.inputs();
  inputs.environment = agent_detection::EnvironmentView::fixed(
      {{"PATH", world_.bin().string()}, {"HOME", world_.home().string()}});
  inputs.account_configuration = quiet_origins();
  auto built = build_runtime(inputs);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ((*built)->open_account_website("en").error(), AccountError::BrowserUnavailable);
}

TEST_F(AccountOperations, ABrokenWebsiteOriginIsAnInvalidResponse) {
  AccountServiceConfiguration configuration = quiet_origins();
  configuration.website_origin = "http://www.example.test";
  auto runtime = build(configuration);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->open_account_website("en").error(), AccountError::InvalidResponse);
  EXPECT_TRUE(opened().empty());
}

TEST_F(AccountOperations, ExitEndsTheSynchronisationsWaitAndEveryLaterOne) {
  auto runtime = build(quiet_origins());
  ASSERT_TRUE(runtime);
  AccountSyncState& state = *runtime->members().account_sync_state;
  EXPECT_TRUE(state.wait_next_pass(0s));
  auto waiting = std::async(std::launch::async, [&state] { return state.wait_next_pass(600s); });
  std::this_thread::sleep_for(50ms);
  runtime->begin_shutdown();
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(state.wait_next_pass(600s));
  runtime->begin_shutdown();
  EXPECT_TRUE(state.stopping());
}

}  // namespace account_operations_test
}  // namespace corvane::bootstrap

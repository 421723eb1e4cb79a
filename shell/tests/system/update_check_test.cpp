// The shell's update check: the comparison and its one failure, and the manifest fetched from
// the product web site that the configuration names, here a loopback HTTPS server whose
// certificate only this test trusts.
#include "corvane/shell/system/update_check.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "../support/runtime_folder.hpp"
#include "corvane/bootstrap/configuration.hpp"
#include "support/test_certificate.hpp"

namespace corvane::shell {
namespace update_check_test {

// The returned source captures the text by value, so it stays valid after the argument is gone and
// gives the same answer at each call. An empty optional plays a manifest that yielded no version.
settings::LatestVersionSource fixed(std::optional<std::string> version) {
  return [version] { return version; };
}

// The checks run on an assembled runtime, as the command does.
class UpdateCheck : public ::testing::Test {
 protected:
  // Builds the folder and runtime once for the whole suite. The runtime comes from the folder's
  // factory, so the folder has to exist first. A failed build leaves this function at the
  // assertion, before `runtime_` is set.
  static void SetUpTestSuite() {
    folder_ = new testing::RuntimeFolder();
    auto built = folder_->factory()->build();
    ASSERT_TRUE(built.has_value()) << built.error().message;
    runtime_ = new std::shared_ptr<bootstrap::DesktopRuntime>((*built)->services());
  }
  // Destroys in the reverse order of creation: the handle on the runtime goes before the folder it
  // was built from.
  static void TearDownTestSuite() {
    delete runtime_;
    delete folder_;
  }
  // Unwraps two layers, the static pointer and the shared pointer in it, so it may be called only
  // after the suite's setup succeeded.
  static const bootstrap::DesktopRuntime& runtime() { return **runtime_; }

  static testing::RuntimeFolder* folder_;
  static std::shared_ptr<bootstrap::DesktopRuntime>* runtime_;
};

testing::RuntimeFolder* UpdateCheck::folder_ = nullptr;
std::shared_ptr<bootstrap::DesktopRuntime>* UpdateCheck::runtime_ = nullptr;

// The order is that of semantic versions. 1.1.9 lies below 1.2.0, and a beta lies below its own
// release, so running 1.2.0 against 1.2.0-beta.1 is up to date while the reverse offers an update.
// A running version ahead of the manifest counts as up to date too.
TEST_F(UpdateCheck, ComparesTheRunningVersionWithTheManifest) {
  struct Case {
    std::string running;
    std::string latest;
    settings::UpdateStatus status;
  };
  for (const Case& c : std::vector<Case>{
           {"1.1.9", "1.2.0", settings::UpdateStatus::update_available},
           {"1.2.0", "1.2.0", settings::UpdateStatus::up_to_date},
           {"1.3.0", "1.2.0", settings::UpdateStatus::up_to_date},
           {"1.2.0", "1.2.0-beta.1", settings::UpdateStatus::up_to_date},
           {"1.2.0-beta.1", "1.2.0", settings::UpdateStatus::update_available},
       }) {
    auto result = check_for_updates(runtime(), c.running, fixed(c.latest));
    ASSERT_TRUE(result.has_value()) << c.running << " " << c.latest;
    EXPECT_EQ(result->status, c.status) << c.running << " " << c.latest;
    EXPECT_EQ(result->current_version, c.running);
    EXPECT_EQ(result->latest_version, c.latest);
  }
}

// The rows fail for different reasons: no version at all, a manifest version with a leading `v`,
// and a running version that does not parse beside a good manifest.
TEST_F(UpdateCheck, EveryFailureIsTheOneCode) {
  for (auto [running, latest] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"1.0.0", std::nullopt}, {"1.0.0", "v1.2.0"}, {"one", "1.2.0"}}) {
    auto failed = check_for_updates(runtime(), running, fixed(latest));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), update_check_failure());
  }
  EXPECT_EQ(update_check_failure().code, "update_check_failed");
  EXPECT_EQ(update_check_failure().message, "update_check_failed");
  EXPECT_FALSE(update_check_failure().retryable);
}

TEST_F(UpdateCheck, TheRunningVersionIsASemanticVersion) {
  // 0.0.0 parses and is the lowest release version, so a failure here points at the package's own
  // version text.
  auto checked = check_for_updates(runtime(), package_version(), fixed("0.0.0"));
  ASSERT_TRUE(checked.has_value()) << package_version();
  EXPECT_EQ(checked->current_version, package_version());
}

class ManifestServer : public UpdateCheck {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime_ != nullptr && *runtime_ != nullptr);
    ASSERT_TRUE(certificate_.valid());
    server_ = std::make_unique<httplib::SSLServer>(certificate_.certificate_path().c_str(),
                                                   certificate_.key_path().c_str());
    // The handler runs on a thread of the server while the test reads the count from its own,
    // which is why the counter is atomic.
    server_->Get("/desktop/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content(R"({"version":"9.0.0"})", "application/json");
    });
    // Binding before the thread starts makes the chosen port known to the test. The listening call
    // then blocks its thread until the server is stopped.
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits at most 2000 times 5 ms, about ten seconds, for the server to run. Running out of
    // tries is not reported here.
    for (int i = 0; i < 2000 && !server_->is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void TearDown() override {
    // Stopping ends the listening call. Joining first would wait forever, and destroying a thread
    // still joinable would terminate the process.
    server_->stop();
    thread_.join();
  }

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

  host_services::testing::TestCertificate certificate_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> requests_{0};
};

TEST_F(ManifestServer, TheWebSiteOfTheConfigurationServesTheManifest) {
  bootstrap::MapEnvironment environment{
      {std::string(bootstrap::k_website_origin_variable), origin()},
      {std::string(bootstrap::k_trust_certificate_variable),
       certificate_.certificate_path().string()}};
  auto result = check_for_updates(runtime(), "1.0.0", update_manifest_source(environment));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, settings::UpdateStatus::update_available);
  EXPECT_EQ(result->latest_version, "9.0.0");
  EXPECT_EQ(requests_.load(), 1) << "asked once, nothing cached";

  // A server the configuration does not vouch for is not asked for a version.
  bootstrap::MapEnvironment untrusted{
      {std::string(bootstrap::k_website_origin_variable), origin()}};
  // The origin is the same and the server still runs, so the absent certificate variable is the
  // one difference from the check that succeeded.
  EXPECT_FALSE(
      check_for_updates(runtime(), "1.0.0", update_manifest_source(untrusted)).has_value());
}

}  // namespace update_check_test
}  // namespace corvane::shell

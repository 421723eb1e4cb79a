#include "corvane/shell/desktop_folders.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>

#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "support/runtime_folder.hpp"

namespace corvane::shell {
namespace {

EnvironmentLookup env(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(DesktopFolders, AcceptanceModeIsOnWheneverTheVariableIsPresent) {
  auto folders = resolve_desktop_folders(env({{"CORVANE_DESKTOP_ACCEPTANCE", ""},
                                              {"CORVANE_DESKTOP_ACCEPTANCE_DATA_DIR", "/t/data"},
                                              {"CORVANE_DESKTOP_ACCEPTANCE_HOME", "/t/home"},
                                              {"HOME", "/home/user"}}));
  ASSERT_TRUE(folders.has_value());
  EXPECT_EQ(folders->data, "/t/data");
  EXPECT_EQ(folders->home, "/t/home");
}

TEST(DesktopFolders, AcceptanceModeRefusesMissingOrRelativeFolders) {
  struct Case {
    std::map<std::string, std::string> values;
    const char* message;
  };
  const Case cases[] = {
      {{{"CORVANE_DESKTOP_ACCEPTANCE", "1"}, {"CORVANE_DESKTOP_ACCEPTANCE_HOME", "/h"}},
       "acceptance data directory is missing"},
      {{{"CORVANE_DESKTOP_ACCEPTANCE", "1"}, {"CORVANE_DESKTOP_ACCEPTANCE_DATA_DIR", "/d"}},
       "acceptance home directory is missing"},
      {{{"CORVANE_DESKTOP_ACCEPTANCE", "1"},
        {"CORVANE_DESKTOP_ACCEPTANCE_DATA_DIR", "data"},
        {"CORVANE_DESKTOP_ACCEPTANCE_HOME", "/h"}},
       "acceptance paths must be absolute"},
  };
  for (const auto& c : cases) {
    auto folders = resolve_desktop_folders(env(c.values));
    ASSERT_FALSE(folders.has_value());
    EXPECT_EQ(folders.error().message, c.message);
  }
}

TEST(DesktopFolders, NormalModeUsesTheUserDataFolderAndHome) {
  auto folders = resolve_desktop_folders(env({{"HOME", "/home/user"}}));
  ASSERT_TRUE(folders.has_value());
  EXPECT_EQ(folders->data, "/home/user/.local/share/corvane");
  EXPECT_EQ(folders->home, "/home/user");
  auto xdg = resolve_desktop_folders(env({{"HOME", "/home/user"}, {"XDG_DATA_HOME", "/x"}}));
  EXPECT_EQ(xdg->data, "/x/corvane");
}

class RecordingDiscoveryEvents final : public discovery::DiscoveryEventSink {
 public:
  void publish_status(const discovery::SourceOperationRecord& record) override {
    std::lock_guard lock(mutex_);
    states.push_back(record.state);
  }
  void publish_preview(const discovery::PreviewEvent&) override {
    std::lock_guard lock(mutex_);
    ++previews;
  }
  std::mutex mutex_;
  std::vector<persistence::SourceOperationState> states;
  std::size_t previews = 0;
};

class NoDescriptionEvents final : public discovery::DescriptionEventSink {
 public:
  void emit_description_translation_invalidated(std::string_view, std::string_view) override {}
};

TEST(ProductionRuntimeFactory, TheRuntimeReportsToTheShellsSinks) {
  testing::RuntimeFolder folder;
  const auto team = folder.root() / "team" / "review";
  std::filesystem::create_directories(team);
  std::ofstream(team / "SKILL.md") << "---\nname: review\ndescription: Reviews.\n---\n";
  auto discovery_events = std::make_shared<RecordingDiscoveryEvents>();
  auto description_events = std::make_shared<NoDescriptionEvents>();
  auto factory = make_production_runtime_factory({folder.data(), folder.home()},
                                                 {discovery_events, description_events});
  auto built = factory->build();
  ASSERT_TRUE(built.has_value()) << built.error().code;
  auto services = (*built)->services();
  ASSERT_NE(services, nullptr);

  auto added = services->add_source("local-directory", {{"path", team.parent_path().string()}});
  ASSERT_TRUE(added.has_value()) << added.error().code();
  {
    std::lock_guard lock(discovery_events->mutex_);
    ASSERT_FALSE(discovery_events->states.empty());
    EXPECT_EQ(discovery_events->states.back(), persistence::SourceOperationState::completed);
  }
  EXPECT_EQ(services->members().translations->jobs().ports().events, description_events);
  EXPECT_EQ(services->members().source_descriptions->jobs().ports().events, description_events);
  (*built)->begin_shutdown();
}

}  // namespace
}  // namespace corvane::shell

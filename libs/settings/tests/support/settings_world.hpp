// What the settings tests run on: a real state store in a temporary folder with its settings
// row, the settings service over it, and a desktop port that records what it is asked and fails
// where a test says, with a tray that follows the preferences it is given.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/preferences/desktop_preferences_store.hpp"
#include "corvane/platform/process/process_owner.hpp"
#include "corvane/settings/desktop/desktop_system_port.hpp"
#include "corvane/settings/service/settings_service.hpp"

namespace corvane::settings::testing {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "corvane-settings-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The desktop as the settings service sees it. The tray is shown while the applied preferences
// say so, labelled in their language.
class FakeDesktop : public DesktopSystemPort {
 public:
  SettingsResult<bool> login_item_enabled() override {
    ++login_queries;
    if (login_query_failure) return settings_failure(*login_query_failure);
    return login;
  }
  SettingsResult<void> set_login_item(bool enabled) override {
    login_requests.push_back(enabled);
    if (set_login_failure) return settings_failure(*set_login_failure);
    // A facility that ignores what it is told.
    if (!login_ignores_requests) login = enabled;
    return {};
  }
  SettingsResult<void> apply_preferences(const EffectivePreferences& preferences) override {
    applied.push_back(preferences);
    if (throw_on_apply) throw std::runtime_error("the window went away");
    if (apply_answer) {
      if (auto answered = apply_answer(preferences); !answered) return answered;
    }
    tray_shown = preferences.show_tray;
    tray_language = preferences.language;
    return {};
  }
  void set_keep_running(bool keep_running) override { keep_running_calls.push_back(keep_running); }
  void store_preferences(const EffectivePreferences& preferences) override {
    stored.push_back(preferences);
  }

  bool login = false;
  bool login_ignores_requests = false;
  std::optional<SettingsErrorKind> login_query_failure;
  std::optional<SettingsErrorKind> set_login_failure;
  std::function<SettingsResult<void>(const EffectivePreferences&)> apply_answer;
  bool throw_on_apply = false;

  int login_queries = 0;
  std::vector<bool> login_requests;
  std::vector<EffectivePreferences> applied;
  std::vector<EffectivePreferences> stored;
  std::vector<bool> keep_running_calls;
  std::optional<bool> tray_shown;
  std::optional<Language> tray_language;
};

class SettingsWorld {
 public:
  SettingsWorld() {
    auto opened = persistence::StateStore::open(root_.path() / "store", host_);
    if (!opened) throw std::runtime_error("store did not open");
    store_.emplace(std::move(*opened));
    service_.emplace(std::make_shared<StateStoreSettingsStore>(*store_));
  }

  const persistence::StateStore& store() const { return *store_; }
  const SettingsService& service() const { return *service_; }
  const fs::path& root() const { return root_.path(); }

  UserOverrides stored() const {
    auto loaded = persistence::SettingsStore(*store_).load_desktop_preferences();
    if (!loaded) throw std::runtime_error("settings row unreadable");
    return *loaded;
  }

  // Another writer (an import, an account sync) replaces the row without the service.
  void write_outside(const std::function<void(persistence::PreferenceOverrides&)>& change) {
    const UserOverrides before = stored();
    UserOverrides after = before;
    change(after.overrides);
    after.revision = before.revision + 1;
    auto saved = persistence::SettingsStore(*store_).save_desktop_preferences(before, after);
    ASSERT_TRUE(saved.has_value());
  }

  SettingsResult<SettingsView> change(SettingsChange change, FakeDesktop& desktop) const {
    return service_->apply_settings_change(std::move(change), desktop);
  }

 private:
  TempFolder root_;
  platform::ProcessOwner host_ = platform::create_process_host();
  std::optional<persistence::StateStore> store_;
  std::optional<SettingsService> service_;
};

}  // namespace corvane::settings::testing

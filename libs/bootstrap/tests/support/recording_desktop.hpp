// The desktop side of the settings operations as the tests see it: it records what it is told
// (the shell's port, which cannot run here). One thread at a time.
#pragma once

#include <vector>

#include "corvane/settings/service/settings_service.hpp"

namespace corvane::bootstrap::testing {

class RecordingDesktop final : public settings::DesktopSystemPort {
 public:
  settings::SettingsResult<bool> login_item_enabled() override { return login; }
  settings::SettingsResult<void> set_login_item(bool enabled) override {
    login = enabled;
    return {};
  }
  settings::SettingsResult<void> apply_preferences(
      const settings::EffectivePreferences& preferences) override {
    applied.push_back(preferences);
    return {};
  }
  void set_keep_running(bool keep_running) override { keep_running_calls.push_back(keep_running); }
  void store_preferences(const settings::EffectivePreferences&) override {}

  bool login = false;
  std::vector<settings::EffectivePreferences> applied;
  std::vector<bool> keep_running_calls;
};

}  // namespace corvane::bootstrap::testing

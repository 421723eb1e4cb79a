// The tray on a private display whose session has no panel that hosts indicators, so the
// indicator falls back to a status icon: the case in which it searches the icon theme's folders
// for its own icon folder each time it updates.
#include "corvane/platform/window/tray.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "corvane/platform/window/main_loop.hpp"

namespace corvane::platform::window {
namespace tray_test {

class TrayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    int argc = 0;
    char** argv = nullptr;
    ASSERT_TRUE(initialize_window_system(argc, argv).has_value()) << "needs a display";
  }

  static void pump(std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  }

  // How often `folder` is among the default icon theme's folders.
  static int theme_folder_count(const std::filesystem::path& folder) {
    gchar** folders = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(gtk_icon_theme_get_default(), &folders, &count);
    int found = 0;
    for (gint i = 0; i < count; ++i) found += folder == folders[i] ? 1 : 0;
    g_strfreev(folders);
    return found;
  }
};

// The indicator's status icon stops its search of the theme's folders only where it finds its
// own; a folder missing from the list sends it reading past the list's end, which crashed the
// window at start in about two starts of three under the address checker. So the folder is in
// the list before the indicator exists, once, and stays there through the updates a session
// makes (menus in another language, hidden and shown again).
TEST_F(TrayTest, TheIconFolderIsAmongTheThemesFoldersThroughEveryUpdate) {
  constexpr int k_size = 16;
  const std::vector<unsigned char> pixels(k_size * k_size * 4, 0x80);
  std::vector<std::string> chosen;
  auto tray = Tray::create("tray-test", pixels, k_size,
                           [&chosen](std::string id) { chosen.push_back(std::move(id)); });
  ASSERT_TRUE(tray) << tray.error().message;
  const std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) /
                                       ("corvane-tray-" + std::to_string(::getpid()));
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "corvane-tray-test.png"));
  EXPECT_EQ(theme_folder_count(folder), 1);

  for (const char* label : {"Open", "打开", "Quit"}) {
    ASSERT_TRUE((*tray)->set_menu({{"open", label}, {"quit", "Quit"}}));
    (*tray)->set_shown(false);
    pump(std::chrono::milliseconds(100));
    (*tray)->set_shown(true);
    pump(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(theme_folder_count(folder), 1);
  EXPECT_TRUE(chosen.empty());

  tray->reset();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace tray_test
}  // namespace corvane::platform::window

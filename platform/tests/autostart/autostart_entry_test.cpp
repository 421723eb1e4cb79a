// The XDG autostart entry in real folders: where it lives, what is written, what reads as
// starting at login, and that the desktop's own parser (GLib's key file and argument rules)
// reads back exactly the program and argument that were written.
#include "corvane/platform/autostart/autostart_entry.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "../fs/fs_test_support.hpp"

namespace corvane::platform {
namespace autostart_entry_test {

namespace fs = std::filesystem;

// The bytes are read in binary, so a comparison sees the exact line ends. A file that cannot be
// opened reads as an empty string, the same as an empty file.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The parent folders are made first because a fresh temporary folder has none of them. The stream
// is a temporary closed at the end of the statement, so the bytes can be read back by the very
// next call.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The Exec line's arguments as a GLib desktop reads them.
std::vector<std::string> desktop_arguments(const fs::path& entry) {
  // The list stays empty when the file does not load, has no Exec key or does not parse, so the
  // caller's check of the count covers all three.
  std::vector<std::string> arguments;
  GKeyFile* file = g_key_file_new();
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    // Two layers of quoting are undone in this order: the key file's own escapes here, then the
    // shell quoting below. Four backslashes inside double quotes in the file become two here and
    // one in the argument.
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    gchar** argv = nullptr;
    if (exec != nullptr && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
      // The array ends with a null pointer. The strings are copied, since g_strfreev frees them
      // right after.
      for (gchar** arg = argv; *arg != nullptr; ++arg) arguments.emplace_back(*arg);
      g_strfreev(argv);
    }
    // This also runs when the key was missing, as g_free accepts null.
    g_free(exec);
  }
  g_key_file_free(file);
  return arguments;
}

TEST(AutostartEntryPath, FollowsXdgConfigHomeWhenItIsAbsolute) {
  EXPECT_EQ(autostart_entry_path(std::string("/cfg"), std::string("/home/ada")).value(),
            fs::path("/cfg/autostart/corvane.desktop"));
  // Unset, empty and relative values all count as not given, and the path then falls back to
  // .config below the home folder.
  for (const auto& ignored : {std::optional<std::string>(), std::optional<std::string>(""),
                              std::optional<std::string>("relative/cfg")}) {
    EXPECT_EQ(autostart_entry_path(ignored, std::string("/home/ada")).value(),
              fs::path("/home/ada/.config/autostart/corvane.desktop"));
  }
  EXPECT_FALSE(autostart_entry_path(std::nullopt, std::nullopt).has_value());
  // A relative home is no better than a missing one, so no path is made from it.
  EXPECT_FALSE(autostart_entry_path(std::string("cfg"), std::string("home")).has_value());
}

TEST(AutostartEntry, IsWrittenReadBackAndRemoved) {
  testing::TempDir dir;
  // Neither config nor autostart exists yet: the missing entry has to read as off rather than as
  // an error, and the write has to make both folders.
  const fs::path entry = dir / "config/autostart/corvane.desktop";
  EXPECT_FALSE(autostart_entry_enabled(entry).value());

  ASSERT_TRUE(write_autostart_entry(entry, "/opt/corvane/bin/corvane").has_value());
  EXPECT_TRUE(autostart_entry_enabled(entry).value());
  // The whole text is compared, so a changed key order or quoting fails here even where a desktop
  // would read it the same.
  EXPECT_EQ(read_text(entry),
            "[Desktop Entry]\nType=Application\nName=Corvane\n"
            "Exec=\"/opt/corvane/bin/corvane\" --login-startup\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  struct stat st {};
  ASSERT_EQ(::stat(entry.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Nothing but the entry is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()),
            1);

  ASSERT_TRUE(remove_autostart_entry(entry).has_value());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(autostart_entry_enabled(entry).value());
  // Removing an entry that is already gone succeeds, so switching off twice is no error.
  EXPECT_TRUE(remove_autostart_entry(entry).has_value());
}

// The paths hold characters that mean something to one layer or another: spaces, quotes, dollar
// signs, backticks, backslashes, percent signs, shell operators and UTF-8 beyond ASCII. One entry
// file serves them all, so each write after the first also replaces an older entry.
TEST(AutostartEntry, TheDesktopReadsBackTheProgramWhateverItsPathHolds) {
  testing::TempDir dir;
  const fs::path entry = dir / "autostart/corvane.desktop";
  for (const std::string& program :
       {std::string("/opt/My Apps/corvane"), std::string("/opt/\"q\"/$HOME/`x`/c"),
        std::string("/opt/back\\slash/100%/corvane"), std::string("/opt/\xc3\xa9t\xc3\xa9/corvane"),
        std::string("/opt/a;b|c&d/corvane")}) {
    SCOPED_TRACE(program);
    ASSERT_TRUE(write_autostart_entry(entry, program).has_value());
    const auto arguments = desktop_arguments(entry);
    // A failed parse gives no arguments, so the count must hold before the two are indexed.
    ASSERT_EQ(arguments.size(), 2u);
    // GLib leaves "%%" for the launcher to turn into "%".
    std::string expected = program;
    // After the insert the original percent sign stands at at + 1, so the search goes on from at +
    // 2; from at + 1 it would find the same sign forever. "/opt/back\slash/100%/corvane" is thus
    // expected with "100%%".
    for (std::size_t at = expected.find('%'); at != std::string::npos;
         at = expected.find('%', at + 2)) {
      expected.insert(at, "%");
    }
    EXPECT_EQ(arguments[0], expected);
    EXPECT_EQ(arguments[1], "--login-startup");
  }
}

// The four are a relative path, a newline, a control character and a byte that is not valid UTF-8.
TEST(AutostartEntry, RefusesProgramsItCannotWriteSafely) {
  testing::TempDir dir;
  const fs::path entry = dir / "autostart/corvane.desktop";
  for (const std::string& program : {std::string("bin/corvane"), std::string("/opt/a\nb"),
                                     std::string("/opt/\x01"), std::string("/opt/\xff")}) {
    EXPECT_FALSE(write_autostart_entry(entry, program).has_value()) << program;
  }
  // None of the refused writes may leave an entry behind, not even an empty one.
  EXPECT_FALSE(fs::exists(entry));
}

TEST(AutostartEntry, ReadsAsOnOnlyWhatTheDesktopWouldStart) {
  testing::TempDir dir;
  const fs::path entry = dir / "autostart/corvane.desktop";
  // The less obvious rows: spaces around the equals sign and CRLF line ends are accepted, an Exec
  // key outside the [Desktop Entry] group does not count, and Hidden=true in a later group does
  // not switch the entry off.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"[Desktop Entry]\nExec=/opt/corvane --login-startup\n", true},
      {"# made by hand\n[Desktop Entry]\r\nExec = /opt/corvane\r\n", true},
      {"[Desktop Entry]\nExec=/opt/corvane\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=/opt/corvane\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nName=Corvane\n", false},
      {"Exec=/opt/corvane\n", false},
      {"[Other]\nExec=/opt/corvane\n", false},
      {"[Desktop Entry]\nExec=/opt/corvane\n[Desktop Action x]\nHidden=true\n", true},
      {"", false},
  };
  for (const auto& [text, enabled] : cases) {
    write_text(entry, text);
    EXPECT_EQ(autostart_entry_enabled(entry).value(), enabled) << text;
  }
  // A written entry replaces one that was switched off.
  write_text(entry, "[Desktop Entry]\nExec=/old\nHidden=true\n");
  ASSERT_TRUE(write_autostart_entry(entry, "/opt/corvane").has_value());
  EXPECT_TRUE(autostart_entry_enabled(entry).value());

  // The file has to go first, as a folder cannot be made over it. A folder in the entry's place is
  // then neither on nor off but an error.
  fs::remove(entry);
  fs::create_directories(entry);
  EXPECT_FALSE(autostart_entry_enabled(entry).has_value());
}

}  // namespace autostart_entry_test
}  // namespace corvane::platform

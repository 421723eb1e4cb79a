#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "corvane/platform/window/tray.hpp"

namespace corvane::platform::window {
namespace {

// A process id that no process has any more: a child that has ended and been waited for.
pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(TrayFolders, OnlyTheFoldersOfEndedProcessesAreRemoved) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tray-folders-XXXXXX").native();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path runtime(pattern);
  const auto folder = [&](pid_t pid) { return runtime / ("corvane-tray-" + std::to_string(pid)); };

  const pid_t ended = ended_process();
  const pid_t ended_too = ended_process();
  std::filesystem::create_directories(folder(ended));
  {
    std::FILE* icon = std::fopen((folder(ended) / "corvane-app.png").c_str(), "w");
    std::fclose(icon);
  }
  std::filesystem::create_directories(folder(::getpid()));
  std::filesystem::create_directories(folder(::getppid()));
  std::filesystem::create_directories(runtime / "corvane-tray-notes");
  std::filesystem::create_directories(runtime / "elsewhere");
  // A link under the name of an ended process is neither followed nor removed.
  std::filesystem::create_directory_symlink(runtime / "elsewhere", folder(ended_too));

  remove_abandoned_tray_folders(runtime);

  EXPECT_FALSE(std::filesystem::exists(folder(ended)));
  EXPECT_TRUE(std::filesystem::exists(folder(::getpid())));
  EXPECT_TRUE(std::filesystem::exists(folder(::getppid())));
  EXPECT_TRUE(std::filesystem::exists(runtime / "corvane-tray-notes"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder(ended_too)));
  EXPECT_TRUE(std::filesystem::exists(runtime / "elsewhere"));
  // A runtime folder that is not there is no failure.
  remove_abandoned_tray_folders(runtime / "missing");
  std::filesystem::remove_all(runtime);
}

}  // namespace
}  // namespace corvane::platform::window

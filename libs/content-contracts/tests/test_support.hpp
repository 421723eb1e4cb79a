// Helpers shared by the content-contract tests: running the independent vector script and
// building small folder trees in a temporary directory.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace corvane::content_contracts::testing {

inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

inline bool python_available() {
  static const bool available = std::system("python3 -c '' >/dev/null 2>&1") == 0;
  return available;
}

// Runs tests/content_vectors.py and returns its output lines.
inline std::vector<std::string> run_vectors(const std::vector<std::string>& arguments) {
  std::string command =
      "python3 " + shell_quote(std::string(CORVANE_TEST_SOURCE_DIR) + "/tests/content_vectors.py");
  for (const auto& argument : arguments) command += " " + shell_quote(argument);
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  std::string current;
  std::array<char, 256> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    current.append(buffer.data(), n);
  }
  pclose(pipe);
  std::size_t start = 0;
  for (std::size_t end; (end = current.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(current.substr(start, end - start));
  }
  return lines;
}

// A temporary directory removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-cc-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    // Restore permissions a test may have taken away, so removal can descend.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        ::chmod(it->path().c_str(), 0755);
      }
    }
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

  // Writes a file (parents created); `mode` sets the permission bits.
  std::filesystem::path write(const std::string& relative, const std::string& bytes,
                              mode_t mode = 0644) const {
    std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    ::chmod(file.c_str(), mode);
    return file;
  }
  std::filesystem::path mkdir(const std::string& relative) const {
    std::filesystem::create_directories(path_ / relative);
    return path_ / relative;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace corvane::content_contracts::testing

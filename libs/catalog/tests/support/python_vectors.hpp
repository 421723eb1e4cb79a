// Running an independent vector script of the test folder and reading its output lines.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace corvane::catalog::testing {

inline bool python_available() {
  static const bool available = std::system("python3 -c '' >/dev/null 2>&1") == 0;
  return available;
}

// The lines printed by `python3 <test source folder>/<script>`.
inline std::vector<std::string> run_python_script(const std::string& script) {
  const std::string command =
      "python3 '" + std::string(CORVANE_TEST_SOURCE_DIR) + "/" + script + "'";
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  std::string output;
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    output.append(buffer.data(), n);
  }
  pclose(pipe);
  std::size_t start = 0;
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(output.substr(start, end - start));
  }
  return lines;
}

}  // namespace corvane::catalog::testing

// What the program searches read of the machine's environment: environment variables and the
// fixed system program folders. The process view reads the live environment on every call;
// tests give a fixed view that points at temporary folders, so no search touches the real home.
//
// A view is an immutable value and may be shared across threads.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::agent_detection {

class EnvironmentView {
 public:
  // The live process environment with the system folders "/usr/local/bin" and "/usr/bin".
  static EnvironmentView process();
  // Exactly these variables and system folders.
  static EnvironmentView fixed(std::map<std::string, std::string, std::less<>> variables,
                               std::vector<std::string> system_directories = {});

  // Unset is nullopt; a set but empty variable is an empty text.
  std::optional<std::string> get(std::string_view name) const;
  // Searched after every other folder: where distributions install programs.
  const std::vector<std::string>& system_directories() const { return system_directories_; }

 private:
  std::shared_ptr<const std::map<std::string, std::string, std::less<>>> fixed_;
  std::vector<std::string> system_directories_;
};

}  // namespace corvane::agent_detection

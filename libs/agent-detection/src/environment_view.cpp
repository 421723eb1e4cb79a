/*
 * Reads variables either live from the process or from a fixed map; get picks the source by
 * whether fixed_ is set, so a name missing from the map is not looked up in the process.
 */
#include "corvane/agent_detection/environment_view.hpp"

#include <cstdlib>

namespace corvane::agent_detection {

EnvironmentView EnvironmentView::process() {
  EnvironmentView view;
  view.system_directories_ = {"/usr/local/bin", "/usr/bin"};
  return view;
}

EnvironmentView EnvironmentView::fixed(std::map<std::string, std::string, std::less<>> variables,
                                       std::vector<std::string> system_directories) {
  EnvironmentView view;
  view.fixed_ =
      std::make_shared<const std::map<std::string, std::string, std::less<>>>(std::move(variables));
  view.system_directories_ = std::move(system_directories);
  return view;
}

std::optional<std::string> EnvironmentView::get(std::string_view name) const {
  if (fixed_) {
    auto found = fixed_->find(name);
    if (found == fixed_->end()) return std::nullopt;
    return found->second;
  }
  // getenv needs a null-terminated name, which a string_view does not promise, hence the temporary
  // string.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace corvane::agent_detection

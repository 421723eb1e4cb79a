// A read-only view of environment variables, so that configuration that the environment can
// override is testable without changing the process environment.
//
// Values are the raw bytes of the variable (an operating-system string, not necessarily valid
// UTF-8). ProcessEnvironment reads the live environment on every call; both views are safe to
// share between threads as long as nobody modifies the process environment concurrently.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvane::bootstrap {

class EnvironmentView {
 public:
  virtual ~EnvironmentView() = default;
  // The value of `name`, or nullopt when it is not set.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

class ProcessEnvironment final : public EnvironmentView {
 public:
  std::optional<std::string> get(std::string_view name) const override;
  static const ProcessEnvironment& instance();
};

class MapEnvironment final : public EnvironmentView {
 public:
  MapEnvironment() = default;
  MapEnvironment(std::initializer_list<std::pair<const std::string, std::string>> values)
      : values_(values) {}

  void set(std::string name, std::string value) { values_[std::move(name)] = std::move(value); }
  std::optional<std::string> get(std::string_view name) const override;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace corvane::bootstrap

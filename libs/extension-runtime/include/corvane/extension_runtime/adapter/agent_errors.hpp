// The errors of the agent adapter: `ComponentCallError` for loading and for calls whose
// failure the caller reports as an extension failure, `CodedError` for the skill and subagent
// operations whose codes reach the user.
#pragma once

#include <string>
#include <string_view>

namespace corvane::extension_runtime::adapter {

class ComponentCallError {
 public:
  enum class Kind {
    component,  // the host side failed: preparing, running, a limit, an answer that did not read
    guest,      // the export answered its error case
  };

  static ComponentCallError component(std::string message) {
    return ComponentCallError(Kind::component, std::move(message));
  }
  static ComponentCallError guest(std::string message) {
    return ComponentCallError(Kind::guest, std::move(message));
  }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // "extension_component: MESSAGE" or "extension_guest: MESSAGE".
  std::string display() const;

  friend bool operator==(const ComponentCallError&, const ComponentCallError&) = default;

 private:
  ComponentCallError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

struct CodedError {
  std::string code;
  std::string message;

  friend bool operator==(const CodedError&, const CodedError&) = default;
};

// A subagent whose prompt, written out for the agent's extension, is larger than an extension
// run takes: shortening the prompt is the only way to install it there.
inline constexpr std::string_view k_subagent_prompt_too_large = "subagent_prompt_too_large";

// Whether an extension's own error text may stand as an error code: a snake_case word of at most
// 64 bytes. Anything else would put arbitrary guest text where the front end expects a code.
bool is_guest_error_code(std::string_view text);

// A guest text shortened to at most 4096 bytes, cut at a character boundary, for messages.
std::string bounded_guest_text(std::string_view text);

}  // namespace corvane::extension_runtime::adapter

// The shell's own commands beside the application's 111: the desktop's file and folder
// choosers, and opening an address with the user's default program, which is limited to the
// few addresses the page may open (the Git installation page, the support mail address alone
// or with the subject and body the feedback mail writes, and the product web site's root).
//
// `run_shell_command` runs on the window thread; the answer may come later (a chooser waits
// for the user). The readers and the scope are plain functions; thread-safe.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/error.hpp"
#include "corvane/base/message_result.hpp"
#include "corvane/json/value.hpp"
#include "corvane/shell/dispatcher.hpp"

namespace corvane::shell {

inline constexpr std::string_view k_show_open_dialog = "show_open_dialog";
inline constexpr std::string_view k_show_save_dialog = "show_save_dialog";
inline constexpr std::string_view k_open_address = "open_address";

struct FileDialogFilter {
  std::string name;
  std::vector<std::string> patterns;
};

struct FileDialogRequest {
  enum class Kind { open, save };
  Kind kind = Kind::open;
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> default_path;
  std::vector<FileDialogFilter> filters;
};

// Reads the arguments of the two dialog commands by the rules of the application's commands
// (a key given twice keeps its last value); a refusal is the text the call is rejected with.
base::MessageResult<FileDialogRequest> read_file_dialog_request(std::string_view command,
                                                                const CommandPayload& payload);

// The addresses the page may open.
class AddressScope {
 public:
  // Each entry is an exact address, or a prefix when it ends with "*". A "mailto:" prefix
  // admits only the address itself, alone or followed by the subject and body the feedback
  // mail writes (`is_feedback_mail_query`): a longer address that merely starts the same way
  // is not taken for it, and no other parameter (an attachment, another recipient) reaches
  // the mail program.
  explicit AddressScope(std::vector<std::string> entries);
  // The scope of this build: the Git installation page, the feedback mail address followed
  // by "*", and the product web site's root.
  static AddressScope for_this_build();

  bool allows(std::string_view address) const;
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

// What the shell commands need of the desktop (window thread).
class ShellCommandHost {
 public:
  virtual ~ShellCommandHost() = default;
  // Shows a chooser; `answer` gets the chosen paths (none when cancelled), or an error when
  // no chooser can be shown.
  virtual void choose_files(const FileDialogRequest& request,
                            std::function<void(base::Result<std::vector<std::string>>)> answer) = 0;
  virtual base::Result<void> open_address(const std::string& address) = 0;
};

// Runs `name` when it is one of the shell's commands and answers through `resolver`;
// answers false (and leaves the resolver unused) for any other name.
bool run_shell_command(std::string_view name, const CommandPayload& payload, ShellCommandHost& host,
                       const AddressScope& scope, std::unique_ptr<CommandResolver>& resolver);

}  // namespace corvane::shell

/*
 * Answers the page's requests to open an address or to show a file dialog. Arguments are decoded
 * first, an address must then match an entry of the scope, and only after that is the host asked
 * to act. The outcome reaches the page through the resolver: at once for an address, from the
 * host's callback for a dialog.
 */
#include "corvane/shell/shell_commands.hpp"

#include "corvane/agent_detection/git_prerequisite.hpp"
#include "corvane/bootstrap/configuration.hpp"
#include "corvane/json/record.hpp"
#include "corvane/shell/api_error.hpp"
#include "corvane/shell/command_args.hpp"
#include "corvane/shell/json_text.hpp"
#include "corvane/shell/system/maintenance.hpp"
#include "corvane/shell/wire/argument_reading.hpp"

namespace corvane::shell {
namespace {

json::Status read_file_dialog_filter(json::Reader& reader, FileDialogFilter& out) {
  return json::RecordReader("FileDialogFilter")
      .required("name", out.name)
      .required("patterns", out.patterns)
      .read(reader);
}

json::Result<std::vector<FileDialogFilter>> filters_from_value(const json::Value& value) {
  return wire::read_argument_value<std::vector<FileDialogFilter>>(
      value, [](json::Reader& reader, std::vector<FileDialogFilter>& out) {
        return reader.read_array("a sequence", [&out](json::Reader& element) -> json::Status {
          FileDialogFilter filter;
          CORVANE_TRY(read_file_dialog_filter(element, filter));
          // A filter joins the list only after it was read in full; the first bad element ends the
          // read with its error.
          out.push_back(std::move(filter));
          return {};
        });
      });
}

void answer_error(std::unique_ptr<CommandResolver>& resolver, const ApiError& error) {
  resolver->reject(api_error_rejection(error));
}

}  // namespace

// Any command name but that of the save dialog yields an open request, so the name has to be
// checked beforehand, as run_shell_command does.
base::MessageResult<FileDialogRequest> read_file_dialog_request(std::string_view command,
                                                                const CommandPayload& payload) {
  const CommandArgs args(command, payload);
  FileDialogRequest request;
  request.kind =
      command == k_show_save_dialog ? FileDialogRequest::Kind::save : FileDialogRequest::Kind::open;
  request.title = CORVANE_TRY(args.optional_text("title")).value_or("");
  request.default_path = CORVANE_TRY(args.optional_text("defaultPath"));
  if (request.kind == FileDialogRequest::Kind::open) {
    request.directory = CORVANE_TRY(args.optional_flag("directory")).value_or(false);
    request.multiple = CORVANE_TRY(args.optional_flag("multiple")).value_or(false);
  }
  // Absent and null filters both leave the request's list as it is; any other value must decode as
  // a list.
  if (const json::Value* filters = CORVANE_TRY(args.command_argument_value("filters"));
      filters != nullptr && !filters->is_null()) {
    request.filters =
        CORVANE_TRY(args.decoded<std::vector<FileDialogFilter>>("filters", filters_from_value));
  }
  return request;
}

AddressScope::AddressScope(std::vector<std::string> entries) : entries_(std::move(entries)) {}

// The Git address is always included; the other two entries appear only when their link or
// configuration can be loaded. The web site entry gets no trailing star, so it admits the root
// page alone and not the pages below it.
AddressScope AddressScope::for_this_build() {
  std::vector<std::string> entries{std::string(agent_detection::k_git_official_url)};
  if (auto feedback = bootstrap::product_feedback_link()) entries.push_back(*feedback + "*");
  if (auto configuration = bootstrap::load_account_service_configuration()) {
    entries.push_back(configuration->website_origin + "/");
  }
  return AddressScope(std::move(entries));
}

// An entry ending in a star is a prefix, while other entries must equal the address. With the
// entry "abc*", the address "abcd" passes and leaves the rest "d". For a mailto: prefix the rest
// must also pass is_feedback_mail_query; if it does not, the loop moves on to the next entry.
bool AddressScope::allows(std::string_view address) const {
  for (const std::string& entry : entries_) {
    if (!entry.ends_with('*')) {
      if (address == entry) return true;
      continue;
    }
    const std::string_view prefix = std::string_view(entry).substr(0, entry.size() - 1);
    if (!address.starts_with(prefix)) continue;
    const std::string_view rest = address.substr(prefix.size());
    if (!prefix.starts_with("mailto:") || is_feedback_mail_query(rest)) return true;
  }
  return false;
}

// True means the command was recognised and has been answered or will be. False leaves the
// resolver with the caller, still unanswered.
bool run_shell_command(std::string_view name, const CommandPayload& payload, ShellCommandHost& host,
                       const AddressScope& scope, std::unique_ptr<CommandResolver>& resolver) {
  if (name == k_open_address) {
    auto address = CommandArgs(name, payload).text("address");
    if (!address) {
      // Argument errors reject with a bare JSON string, whereas a refused or failed opening
      // rejects with a coded ApiError.
      resolver->reject(json_string(address.error()));
      return true;
    }
    if (!scope.allows(*address)) {
      answer_error(resolver, ApiError::make("address_not_allowed",
                                            "The address is not one the page may open"));
      return true;
    }
    if (auto opened = host.open_address(*address); !opened) {
      answer_error(resolver, ApiError::with_message("open_failed", opened.error().message));
      return true;
    }
    resolver->resolve("null");
    return true;
  }
  if (name != k_show_open_dialog && name != k_show_save_dialog) return false;
  auto request = read_file_dialog_request(name, payload);
  if (!request) {
    resolver->reject(json_string(request.error()));
    return true;
  }
  // Ownership moves only now, because the rejection above still needs the resolver. The shared
  // pointer keeps the callback copyable and the resolver alive as long as the callback; the
  // caller's pointer is empty afterwards.
  std::shared_ptr<CommandResolver> shared(std::move(resolver));
  const bool save = request->kind == FileDialogRequest::Kind::save;
  host.choose_files(*request, [shared, save](base::Result<std::vector<std::string>> chosen) {
    if (!chosen) {
      shared->reject(api_error_rejection(
          ApiError::with_message("dialog_failed", std::move(chosen.error().message))));
    } else if (save) {
      // A save answers with one path, or null for an empty choice; an open dialog answers with a
      // list even for a single file.
      shared->resolve(chosen->empty() ? "null" : json_string(chosen->front()));
    } else {
      shared->resolve(json_string_list(*chosen));
    }
  });
  return true;
}

}  // namespace corvane::shell

#include "corvane/shell/shell_commands.hpp"

#include "corvane/agent_detection/git_prerequisite.hpp"
#include "corvane/bootstrap/configuration.hpp"
#include "corvane/shell/api_error.hpp"
#include "corvane/shell/command_args.hpp"
#include "corvane/shell/json_text.hpp"

namespace corvane::shell {
namespace {

std::string refusal(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

std::string wrong_type(const json::Value& value, std::string_view expected) {
  return "invalid type: " + describe_found(value) + ", expected " + std::string(expected);
}

using Read = std::expected<void, std::string>;

Read optional_text(std::string_view command, const json::Value& args, std::string_view key,
                   std::optional<std::string>& out) {
  const json::Value* value = args.find(key);
  if (value == nullptr || value->is_null()) return {};
  if (!value->is_string())
    return std::unexpected(refusal(command, key, wrong_type(*value, "a string")));
  out = value->as_string();
  return {};
}

Read optional_flag(std::string_view command, const json::Value& args, std::string_view key,
                   bool& out) {
  const json::Value* value = args.find(key);
  if (value == nullptr || value->is_null()) return {};
  if (!value->is_bool())
    return std::unexpected(refusal(command, key, wrong_type(*value, "a boolean")));
  out = value->as_bool();
  return {};
}

Read text_list(std::string_view command, std::string_view key, const json::Value& value,
               std::vector<std::string>& out) {
  const json::Array* array = value.if_array();
  if (array == nullptr)
    return std::unexpected(refusal(command, key, wrong_type(value, "a sequence")));
  for (const auto& element : *array) {
    if (!element.is_string()) {
      return std::unexpected(refusal(command, key, wrong_type(element, "a string")));
    }
    out.push_back(element.as_string());
  }
  return {};
}

Read filters(std::string_view command, const json::Value& args,
             std::vector<FileDialogFilter>& out) {
  const json::Value* value = args.find("filters");
  if (value == nullptr || value->is_null()) return {};
  const json::Array* array = value->if_array();
  if (array == nullptr) {
    return std::unexpected(refusal(command, "filters", wrong_type(*value, "a sequence")));
  }
  for (const auto& element : *array) {
    const json::Value* name = element.find("name");
    const json::Value* patterns = element.find("patterns");
    if (!element.is_object() || name == nullptr || !name->is_string() || patterns == nullptr) {
      return std::unexpected(
          refusal(command, "filters", wrong_type(element, "a filter with a name and patterns")));
    }
    FileDialogFilter filter{name->as_string(), {}};
    if (auto read = text_list(command, "filters", *patterns, filter.patterns); !read) {
      return std::unexpected(read.error());
    }
    out.push_back(std::move(filter));
  }
  return {};
}

void answer_error(std::unique_ptr<CommandResolver>& resolver, const ApiError& error) {
  resolver->reject(api_error_rejection(error));
}

}  // namespace

std::expected<FileDialogRequest, std::string> read_file_dialog_request(std::string_view command,
                                                                       const json::Value& args) {
  if (!args.is_object()) {
    return std::unexpected(refusal(command, "args", wrong_type(args, "a map")));
  }
  FileDialogRequest request;
  request.kind =
      command == k_show_save_dialog ? FileDialogRequest::Kind::save : FileDialogRequest::Kind::open;
  std::optional<std::string> title;
  Read read = optional_text(command, args, "title", title);
  if (read) read = optional_text(command, args, "defaultPath", request.default_path);
  if (read && request.kind == FileDialogRequest::Kind::open) {
    read = optional_flag(command, args, "directory", request.directory);
    if (read) read = optional_flag(command, args, "multiple", request.multiple);
  }
  if (read) read = filters(command, args, request.filters);
  if (!read) return std::unexpected(read.error());
  request.title = title.value_or("");
  return request;
}

AddressScope::AddressScope(std::vector<std::string> entries) : entries_(std::move(entries)) {}

AddressScope AddressScope::for_this_build() {
  std::vector<std::string> entries{std::string(agent_detection::k_git_official_url)};
  if (auto feedback = bootstrap::product_feedback_link()) entries.push_back(*feedback + "*");
  if (auto configuration = bootstrap::load_account_service_configuration()) {
    entries.push_back(configuration->website_origin + "/");
  }
  return AddressScope(std::move(entries));
}

bool AddressScope::allows(std::string_view address) const {
  for (const std::string& entry : entries_) {
    if (!entry.ends_with('*')) {
      if (address == entry) return true;
      continue;
    }
    const std::string_view prefix = std::string_view(entry).substr(0, entry.size() - 1);
    if (!address.starts_with(prefix)) continue;
    const std::string_view rest = address.substr(prefix.size());
    if (!prefix.starts_with("mailto:") || rest.empty() || rest.front() == '?') return true;
  }
  return false;
}

bool run_shell_command(std::string_view name, const json::Value& args, ShellCommandHost& host,
                       const AddressScope& scope, std::unique_ptr<CommandResolver>& resolver) {
  if (name == k_open_address) {
    const json::Value* address = args.find("address");
    if (address == nullptr || !address->is_string()) {
      resolver->reject(json_string(refusal(name, "address",
                                           address == nullptr
                                               ? "command open_address missing required key address"
                                               : wrong_type(*address, "a string"))));
      return true;
    }
    if (!scope.allows(address->as_string())) {
      answer_error(resolver, ApiError::make("address_not_allowed",
                                            "The address is not one the page may open"));
      return true;
    }
    if (auto opened = host.open_address(address->as_string()); !opened) {
      answer_error(resolver, ApiError::with_message("open_failed", opened.error().message));
      return true;
    }
    resolver->resolve("null");
    return true;
  }
  if (name != k_show_open_dialog && name != k_show_save_dialog) return false;
  auto request = read_file_dialog_request(name, args);
  if (!request) {
    resolver->reject(json_string(request.error()));
    return true;
  }
  std::shared_ptr<CommandResolver> shared(std::move(resolver));
  const bool save = request->kind == FileDialogRequest::Kind::save;
  host.choose_files(*request, [shared, save](base::Result<std::vector<std::string>> chosen) {
    if (!chosen) {
      shared->reject(api_error_rejection(
          ApiError::with_message("dialog_failed", std::move(chosen.error().message))));
    } else if (save) {
      shared->resolve(chosen->empty() ? "null" : json_string(chosen->front()));
    } else {
      shared->resolve(json_string_list(*chosen));
    }
  });
  return true;
}

}  // namespace corvane::shell

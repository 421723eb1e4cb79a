#include "corvane/platform/open/openers.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "corvane/base/utf8.hpp"
#include "corvane/platform/process/run_owned_process.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

// An opener still running this long after its start has started its program: without a desktop
// it knows, xdg-open runs the browser in the foreground and ends only when the browser closes.
constexpr std::chrono::seconds k_opener_launch_window{5};
constexpr std::chrono::seconds k_file_manager_timeout{15};

std::optional<std::string> find_program(std::string_view path_value, std::string_view name) {
  std::size_t i = 0;
  while (i <= path_value.size()) {
    std::size_t end = path_value.find(':', i);
    if (end == std::string_view::npos) end = path_value.size();
    std::string_view folder = path_value.substr(i, end - i);
    i = end + 1;
    if (!folder.starts_with('/')) continue;
    std::string candidate = fmt::format("{}/{}", folder, name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

// The opener's exit status, or 0 for one still running at the end of its launch window; that one
// is let go (it is uncontained, and what it leaves is reaped as a stray).
base::Result<int> run_opener(const ProcessOwner& owner, const OpenerTools& tools,
                             const std::string& target) {
  ProcessCommand command(tools.opener);
  command.args(tools.opener_args).arg(target).timeout(k_opener_launch_window).job_object(false);
  CORVANE_TRY(check_process_preconditions(owner, command, nullptr));
  // Nothing of the output is read, and a program run in the foreground writes as long as it lives.
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) return std::unexpected(process_error(k_process_io_failed));
  ProcessFile discard(null_fd);
  std::unique_ptr<OwnedChild> child;
  {
    SystemCommand system = build_std_command(command, nullptr, discard, discard);
    auto spawned = spawn_in_job_object(system, command.job_object());
    if (!spawned) return std::unexpected(spawn_failure(spawned.error()));
    child = std::move(*spawned);
  }
  auto started = std::chrono::steady_clock::now();
  for (;;) {
    PollResult result = poll_owned_process(*child, command, nullptr, started, nullptr, discard);
    if (auto* error = std::get_if<base::Error>(&result)) {
      if (error->code == k_process_timed_out) return 0;
      return std::unexpected(terminate_for_error(owner, std::move(child), error->code));
    }
    if (auto* status = std::get_if<int>(&result)) return *status;
    wait_one_interval(*child);
  }
}

base::Error no_opener() {
  return base::Error{"system_root_unavailable", "no program to open folders and pages was found"};
}

// The file manager selects the item itself; false when there is none to ask or it refused.
bool show_in_file_manager(const ProcessOwner& owner, const OpenerTools& tools,
                          const fs::path& path) {
  if (tools.gdbus.empty()) return false;
  // The URI is percent-encoded, so it cannot break out of the quoted GVariant text.
  std::string items = fmt::format("['{}']", file_uri(path));
  ProcessCommand command(tools.gdbus);
  command.args({"call", "--session", "--timeout", "10", "--dest", "org.freedesktop.FileManager1",
                "--object-path", "/org/freedesktop/FileManager1", "--method",
                "org.freedesktop.FileManager1.ShowItems"});
  command.arg(items).arg("").timeout(k_file_manager_timeout).output_limit(65536);
  auto output = run_owned_process(owner, command);
  return output.has_value() && output->exit_code == 0;
}

}  // namespace

std::optional<OpenerTools> find_opener_tools(std::string_view path_value) {
  OpenerTools tools;
  if (auto xdg = find_program(path_value, "xdg-open")) {
    tools.opener = *xdg;
  } else if (auto gio = find_program(path_value, "gio")) {
    tools.opener = *gio;
    tools.opener_args = {"open"};
  } else {
    return std::nullopt;
  }
  tools.gdbus = find_program(path_value, "gdbus").value_or("");
  return tools;
}

std::optional<OpenerTools> find_opener_tools() {
  const char* path = std::getenv("PATH");
  return find_opener_tools(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
}

std::string file_uri(const fs::path& path) {
  std::string uri = "file://";
  for (unsigned char c : path.string()) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.append(fmt::format("%{:02X}", c));
    }
  }
  return uri;
}

bool is_acceptable_browser_url(std::string_view address) {
  if (!address.starts_with("https://") && !address.starts_with("http://")) return false;
  std::size_t i = 0;
  while (i < address.size()) {
    auto code_point = base::decode_utf8_at(address, i);
    // Text that is not UTF-8 cannot be checked for white space, so it is not an address.
    if (!code_point || *code_point == 0 || base::is_unicode_white_space(*code_point)) return false;
  }
  return true;
}

base::Result<void> open_in_explorer(const ProcessOwner& owner, std::string_view target,
                                    const std::optional<OpenerTools>& tools) {
  if (!tools) return std::unexpected(no_opener());
  int exit_code = CORVANE_TRY(run_opener(owner, *tools, std::string(target)));
  if (exit_code != 0) {
    return base::make_error("native_location_open_failed",
                            fmt::format("the opener exited with {}", exit_code));
  }
  return {};
}

base::Result<void> reveal_in_explorer(const ProcessOwner& owner, const fs::path& path,
                                      const std::optional<OpenerTools>& tools) {
  if (!tools) return std::unexpected(no_opener());
  fs::path absolute = path.is_absolute() ? path : fs::absolute(path);
  struct stat st {};
  bool exists = ::stat(absolute.c_str(), &st) == 0;
  if (exists && show_in_file_manager(owner, *tools, absolute)) return {};
  // Without a file manager that selects items, or for an item that is gone, show its folder.
  fs::path parent = absolute.parent_path();
  std::string folder = (parent.empty() || parent == absolute) ? absolute.string() : parent.string();
  int exit_code = CORVANE_TRY(run_opener(owner, *tools, folder));
  if (exit_code != 0) {
    return base::make_error("reveal_failed", fmt::format("the opener exited with {}", exit_code));
  }
  return {};
}

base::Result<void> open_directory_in_explorer(const ProcessOwner& owner, const fs::path& path,
                                              const std::optional<OpenerTools>& tools) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return base::make_error("source_directory_missing", "the folder does not exist");
  }
  // Absolute, so a folder named like an option cannot be read as one.
  fs::path absolute = path.is_absolute() ? path : fs::absolute(path);
  return open_in_explorer(owner, absolute.string(), tools);
}

base::Result<void> open_browser_url(const ProcessOwner& owner, std::string_view address,
                                    const std::optional<OpenerTools>& tools) {
  if (!is_acceptable_browser_url(address)) {
    return base::make_error("source_browser_url_invalid", "only http and https pages are opened");
  }
  return open_in_explorer(owner, address, tools);
}

}  // namespace corvane::platform

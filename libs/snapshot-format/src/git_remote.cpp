/*
 * Decides whether a remote address has an accepted shape and reduces accepted ones to a host and
 * path that can be compared. split_remote only cuts the text, and the host and path checks then
 * judge the two pieces. Normalizing runs that whole check first, which is why it can split again
 * without testing the result.
 */
#include "corvane/snapshot_format/git_remote.hpp"

#include <array>

namespace corvane::snapshot_format {
namespace {

// Both views point into the caller's text, so they must not outlive it; normalize_git_remote
// copies them into strings.
struct RemoteParts {
  std::string_view host;
  std::string_view path;
};

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_valid_host(std::string_view host) {
  if (host.empty() || host.front() == '-') return false;
  for (char c : host) {
    if (!is_ascii_alnum(c) && c != '-' && c != '.') return false;
  }
  return true;
}

bool is_valid_path(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('/', start);
    std::string_view segment =
        path.substr(start, end == std::string_view::npos ? end : end - start);
    // The empty case covers an empty path as well as a leading, doubled or final "/", as in
    // "team//app" or "team/app/".
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (char c : segment) {
      if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '_') return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// The first form whose prefix and separator are both present, split into host and path.
std::optional<RemoteParts> split_remote(std::string_view remote) {
  struct Form {
    std::string_view prefix;
    char separator;
  };
  constexpr std::array<Form, 3> forms = {{{"https://", '/'}, {"ssh://git@", '/'}, {"git@", ':'}}};
  for (const Form& form : forms) {
    if (!remote.starts_with(form.prefix)) continue;
    std::string_view rest = remote.substr(form.prefix.size());
    std::size_t separator = rest.find(form.separator);
    if (separator == std::string_view::npos) continue;
    return RemoteParts{rest.substr(0, separator), rest.substr(separator + 1)};
  }
  return std::nullopt;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool is_valid_git_remote(std::string_view remote) {
  auto parts = split_remote(remote);
  return parts && is_valid_host(parts->host) && is_valid_path(parts->path);
}

std::optional<NormalizedGitRemote> normalize_git_remote(std::string_view remote,
                                                        std::string_view case_insensitive_host) {
  if (!is_valid_git_remote(remote)) return std::nullopt;
  RemoteParts parts = *split_remote(remote);
  NormalizedGitRemote normalized{ascii_lower(parts.host), std::string(parts.path)};
  if (normalized.path.size() > 3 && normalized.path.ends_with(".git")) {
    // Drops the four characters of ".git": "team/app.git" has 12 and is cut to the 8 of
    // "team/app".
    normalized.path.resize(normalized.path.size() - 4);
  }
  // The host is already in lower case here, so the caller's host must be given in lower case to
  // match.
  if (!case_insensitive_host.empty() && normalized.host == case_insensitive_host) {
    normalized.path = ascii_lower(normalized.path);
  }
  return normalized;
}

}  // namespace corvane::snapshot_format

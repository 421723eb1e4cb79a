// Which Git remotes the application hands to Git, and the form in which two remotes are
// compared.
//
// A remote is "https://" HOST "/" PATH, "ssh://git@" HOST "/" PATH or "git@" HOST ":" PATH, with a
// HOST of ASCII letters, digits, "-" and "." (not empty, not starting with "-"; so no port and no
// user name) and a PATH of plain segments of ASCII letters, digits, "-", "." and "_". Nothing
// else reaches Git: no option-like text, no "ext::" or "file://" transport, no local path.
// Snapshot validation applies it to "remote" locators, which arrive from backups and the cloud;
// the Git source work uses the same two functions. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::snapshot_format {

struct NormalizedGitRemote {
  // ASCII lower case.
  std::string host;
  // Without a final ".git"; lower case too on the host whose paths compare without case.
  std::string path;

  friend bool operator==(const NormalizedGitRemote&, const NormalizedGitRemote&) = default;
};

bool is_valid_git_remote(std::string_view remote);

// None when `remote` is not valid. `case_insensitive_host` is the (lower-case) host of the
// hosted-Git service whose repository paths compare without letter case; empty for none.
std::optional<NormalizedGitRemote> normalize_git_remote(std::string_view remote,
                                                        std::string_view case_insensitive_host);

}  // namespace corvane::snapshot_format

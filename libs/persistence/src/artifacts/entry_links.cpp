/*
 * Checks and prepares the folders that hold agent entries, makes, recognizes and removes the
 * entries, and compares their content with stored artifacts. Paths are inspected without following
 * links, so that a link is seen as itself and not as its target. prepare_agent_root builds on
 * validate_agent_root and runs it before and after making folders.
 * ensure_application_state_current combines the identity, path and content checks to confirm that
 * what an adoption was planned on still holds.
 */
#include "corvane/persistence/artifacts/entry_links.hpp"

#include <algorithm>
#include <cerrno>

#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_link.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/fs/path_compare.hpp"
#include "corvane/platform/fs/positioned_read.hpp"

namespace corvane::persistence {
namespace {

namespace fs = std::filesystem;

constexpr const char* k_outside_home = "Agent root is outside the configured home";
constexpr const char* k_root_is_link = "Agent root is a symbolic link or junction";
constexpr const char* k_root_not_directory = "Agent root is not a directory";
constexpr const char* k_unsafe_component = "Agent root contains an unsafe path component";
constexpr const char* k_stale = "application_state_stale";

// A root such as /h/a/../b begins with the home /h/a and yet leads out of it, so the prefix test
// alone is not enough and ".." has to be refused by name.
bool is_plain_name(const std::string& component) {
  return !component.empty() && component != "/" && component != "." && component != "..";
}

// The components of `root` below `home`, or nothing when `root` is not inside `home`.
std::optional<std::vector<std::string>> components_below(const fs::path& home,
                                                         const fs::path& root) {
  if (!platform::path_starts_with(root, home)) return std::nullopt;
  const auto all = platform::path_component_views(root.native());
  const auto head = platform::path_component_views(home.native());
  // Drops as many leading components as the home has: home /h/a and root /h/a/x/y leave x and y.
  return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(head.size()),
                                  all.end());
}

std::string link_failure(const platform::FsError& error) {
  const auto kind = error.kind();
  // A permission refusal counts as unsupported too, so callers see the link_unsupported prefix for
  // it and link_creation_failed for the remaining errors.
  const bool unsupported = kind == platform::FsErrorKind::unsupported ||
                           kind == platform::FsErrorKind::permission_denied ||
                           error.code == EOPNOTSUPP;
  return std::string(unsupported ? "link_unsupported" : "link_creation_failed") + ": " +
         error.message;
}

// The path without trailing separators. With one, the system follows a link at the path, and
// the path's parent is the entry itself: a link would pass for its target (and a dangling one for
// nothing), and the entry's own folder would be made empty in its place.
fs::path without_trailing_separators(const fs::path& path) {
  // "/h/s/a//" becomes "/h/s/a", while "/" stays as it is because the last character is never
  // removed.
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

// Checks without creating anything that root lies inside home and that home and each existing
// folder down to root are real directories, not links. Folders that do not exist yet are accepted.
base::MessageResult<void> validate_agent_root(const fs::path& home, const fs::path& root) {
  if (!home.native().starts_with('/') || !root.native().starts_with('/')) {
    return fail("Agent home and root must be absolute paths");
  }
  auto below = components_below(home, root);
  if (!below) return fail(k_outside_home);

  auto home_status = platform::inspect_entry(home);
  if (!home_status) {
    if (!home_status.error().is_not_found()) return fail(home_status.error().message);
  } else if (home_status->is_symlink()) {
    return fail("Agent home is a symbolic link or junction");
  } else if (!home_status->is_directory()) {
    return fail("Agent home is not a directory");
  }

  // With no home there is nothing below it to inspect, but the loop still runs so that each
  // component's name is checked.
  bool inspecting = home_status.has_value();
  fs::path current = home;
  for (const auto& component : *below) {
    if (!is_plain_name(component)) return fail(k_unsafe_component);
    if (!inspecting) continue;
    current /= component;
    auto status = platform::inspect_entry(current);
    if (!status) {
      if (!status.error().is_not_found()) return fail(status.error().message);
      inspecting = false;  // what does not exist yet cannot be a link
      continue;
    }
    if (status->is_symlink()) return fail(k_root_is_link);
    if (!status->is_directory()) return fail(k_root_not_directory);
  }
  return {};
}

// Creates what is missing of home and of the folders down to root. A failure part way leaves the
// folders already made in place, and a later call goes on from them.
base::MessageResult<void> prepare_agent_root(const fs::path& home, const fs::path& root) {
  CORVANE_TRY(validate_agent_root(home, root));
  if (!platform::resolve_entry(home)) {
    if (auto made = platform::make_directories_durably(home); !made) {
      return fail(made.error().message);
    }
    // Home exists only now, so this run can inspect it and what lies below it, which the first one
    // could not.
    CORVANE_TRY(validate_agent_root(home, root));
  }
  auto below = components_below(home, root);
  if (!below) return fail(k_outside_home);
  fs::path current = home;
  for (const auto& component : *below) {
    if (!is_plain_name(component)) return fail(k_unsafe_component);
    current /= component;
    auto status = platform::inspect_entry(current);
    if (!status && status.error().is_not_found()) {
      // One folder at a time, so a link that appears meanwhile is seen, never passed through.
      auto made = platform::make_directory(current);
      // Someone else may have made the entry between the inspection and this call. That is no
      // failure by itself: the inspection that follows decides whether it is a real directory.
      if (!made && made.error().kind() != platform::FsErrorKind::already_exists) {
        return fail(made.error().message);
      }
      // The new name is flushed, or a power cut could lose the links about to be made in it.
      if (made) {
        if (auto synced = platform::sync_directory(current.parent_path()); !synced) {
          return fail(synced.error().message);
        }
      }
      status = platform::inspect_entry(current);
    }
    if (!status) return fail(status.error().message);
    if (status->is_symlink()) return fail(k_root_is_link);
    if (!status->is_directory()) return fail(k_root_not_directory);
  }
  // Folders checked early in the loop could have been replaced while later ones were made, so the
  // whole chain is checked once more.
  return validate_agent_root(home, root);
}

// Answers false for a missing entry and for one that is not a link; an error means that the entry
// or its target could not be read. The target need not exist, as only paths are compared.
base::MessageResult<bool> entry_links_to(const fs::path& given_entry,
                                         const fs::path& expected_target) {
  const fs::path entry = without_trailing_separators(given_entry);
  auto status = platform::inspect_entry(entry);
  if (!status) {
    if (status.error().is_not_found()) return false;
    return fail(status.error().message);
  }
  if (!status->is_symlink()) return false;
  auto target = platform::read_link_target(entry);
  if (!target) return fail(target.error().message);
  fs::path resolved = *target;
  // A relative target counts from the folder that holds the link, not from the working directory:
  // target x/y of the entry /h/s/a becomes /h/s/x/y.
  if (!resolved.is_absolute()) {
    if (!entry.has_parent_path()) return fail("entry has no parent");
    resolved = entry.parent_path() / resolved;
  }
  return platform::paths_equal(resolved, expected_target);
}

// Links an agent entry to an artifact folder, making the entry's parent folders if needed. The
// artifact must itself be a directory and not a link to one, and an existing entry is never
// replaced.
base::MessageResult<void> create_entry_link(const fs::path& given_artifact,
                                            const fs::path& given_entry) {
  const fs::path artifact = without_trailing_separators(given_artifact);
  const fs::path entry = without_trailing_separators(given_entry);
  auto artifact_status = platform::inspect_entry(artifact);
  if (!artifact_status) return fail(artifact_status.error().message);
  if (!artifact_status->is_directory()) return fail("center Artifact is not an ordinary directory");
  if (platform::inspect_entry(entry)) return fail("Agent entry destination already exists");
  // The root directory is its own parent, so has_parent_path alone would let "/" through, and a
  // bare name has no parent path at all.
  if (!entry.has_parent_path() || entry.parent_path() == entry) {
    return fail("Agent entry has no parent");
  }
  if (auto made = platform::make_directories_durably(entry.parent_path()); !made) {
    return fail(link_failure(made.error()));
  }
  return create_junction(artifact, entry);
}

base::MessageResult<void> create_junction(const fs::path& target, const fs::path& junction) {
  if (auto made = platform::create_directory_link(target, junction); !made) {
    return fail(link_failure(made.error()));
  }
  return {};
}

// Removing a path that is already gone succeeds, so a removal can be repeated.
base::MessageResult<void> remove_entry_path(const fs::path& given_path) {
  const fs::path path = without_trailing_separators(given_path);
  auto status = platform::inspect_entry(path);
  if (!status) {
    if (status.error().is_not_found()) return {};
    return fail(status.error().message);
  }
  // A link is not a directory to inspect_entry, so it goes to remove_file, which takes away the
  // link and leaves the folder it points to untouched.
  auto removed = status->is_directory() ? platform::remove_tree(path) : platform::remove_file(path);
  if (!removed) return fail(removed.error().message);
  return {};
}

// Differs from remove_entry_path only in how a directory is removed: read-only folders inside it
// do not stop the removal.
base::MessageResult<void> remove_moved_aside_entry(const fs::path& given_path) {
  const fs::path path = without_trailing_separators(given_path);
  auto status = platform::inspect_entry(path);
  if (!status) {
    if (status.error().is_not_found()) return {};
    return fail(status.error().message);
  }
  auto removed = status->is_directory() ? platform::remove_tree_even_read_only(path)
                                        : platform::remove_file(path);
  if (!removed) return fail(removed.error().message);
  return {};
}

// Either lookup is enough, so a dangling link, which has no target to resolve, still counts as
// present. When both lookups fail, for whatever reason, the answer is false.
bool entry_path_present(const fs::path& given_path) {
  const fs::path path = without_trailing_separators(given_path);
  return platform::resolve_entry(path).has_value() || platform::inspect_entry(path).has_value();
}

// Tells whether two entries hold the same names and bytes; permissions and times play no part. A
// missing side gives false, so two missing paths are not equal, and a link at either path or
// anywhere compared below them gives false as well.
base::MessageResult<bool> trees_equal(const fs::path& given_a, const fs::path& given_b) {
  const fs::path a = without_trailing_separators(given_a);
  const fs::path b = without_trailing_separators(given_b);
  auto status_a = platform::inspect_entry(a);
  if (!status_a) {
    if (status_a.error().is_not_found()) return false;
    return fail(status_a.error().message);
  }
  auto status_b = platform::inspect_entry(b);
  if (!status_b) {
    if (status_b.error().is_not_found()) return false;
    return fail(status_b.error().message);
  }
  if (status_a->is_symlink() || status_b->is_symlink()) return false;
  return compare_tree_entries(a, b, *status_a, *status_b);
}

namespace {

// Compares two files a piece at a time, so that two large files never sit in memory at once.
base::MessageResult<bool> same_bytes(const fs::path& a, const fs::path& b) {
  auto fd_a = platform::open_nofollow(a);
  if (!fd_a) return fail(fd_a.error().message);
  auto fd_b = platform::open_nofollow(b);
  if (!fd_b) return fail(fd_b.error().message);
  std::string buffer_a(65536, '\0'), buffer_b(65536, '\0');
  // The offset moves on by the full buffer, so the loop counts on read_at_fd to return less than
  // that only at the end of a file. Files of 70000 bytes give 65536, then 4464, then 0, and the
  // empty read on both sides ends the loop with true.
  for (std::uint64_t offset = 0;; offset += buffer_a.size()) {
    auto got_a = platform::read_at_fd(fd_a->get(), buffer_a.data(), buffer_a.size(), offset);
    if (!got_a) return fail(got_a.error().message);
    auto got_b = platform::read_at_fd(fd_b->get(), buffer_b.data(), buffer_b.size(), offset);
    if (!got_b) return fail(got_b.error().message);
    if (*got_a != *got_b) return false;
    if (std::string_view(buffer_a.data(), *got_a) != std::string_view(buffer_b.data(), *got_b)) {
      return false;
    }
    if (*got_a == 0) return true;
  }
}

base::MessageResult<std::vector<std::string>> sorted_names(const fs::path& folder) {
  auto fd = platform::open_nofollow(folder);
  if (!fd) return fail(fd.error().message);
  auto names = platform::list_directory_fd(fd->get());
  if (!names) return fail(names.error().message);
  // Directory listings come in no fixed order, and the comparison goes through both lists position
  // by position.
  std::sort(names->begin(), names->end());
  return std::move(*names);
}

}  // namespace

// Expects statuses taken without following links, and recurses into folders with fresh statuses of
// each pair of children. It stops at the first difference.
base::MessageResult<bool> compare_tree_entries(const fs::path& a, const fs::path& b,
                                               const platform::EntryStatus& status_a,
                                               const platform::EntryStatus& status_b) {
  if (status_a.is_directory() != status_b.is_directory() ||
      status_a.is_regular_file() != status_b.is_regular_file() || status_a.is_symlink() ||
      status_b.is_symlink()) {
    return false;
  }
  if (status_a.is_regular_file()) {
    // Unequal sizes settle the answer without opening either file.
    if (status_a.size != status_b.size) return false;
    return same_bytes(a, b);
  }
  if (!status_a.is_directory()) return false;  // sockets, FIFOs and devices are no content
  auto names_a = sorted_names(a);
  if (!names_a) return fail(names_a.error());
  auto names_b = sorted_names(b);
  if (!names_b) return fail(names_b.error());
  if (names_a->size() != names_b->size()) return false;
  for (std::size_t i = 0; i < names_a->size(); ++i) {
    // Both lists are sorted and equally long, so the first unequal pair proves that a name is
    // missing on one side: a, c against a, b differ at the second place.
    if ((*names_a)[i] != (*names_b)[i]) return false;
    fs::path child_a = a / (*names_a)[i];
    fs::path child_b = b / (*names_b)[i];
    auto child_status_a = platform::inspect_entry(child_a);
    if (!child_status_a) return fail(child_status_a.error().message);
    auto child_status_b = platform::inspect_entry(child_b);
    if (!child_status_b) return fail(child_status_b.error().message);
    if (child_status_a->is_symlink() || child_status_b->is_symlink()) return false;
    bool same =
        CORVANE_TRY(compare_tree_entries(child_a, child_b, *child_status_a, *child_status_b));
    if (!same) return false;
  }
  return true;
}

// Scans the folder and returns its bundle, an empty optional if the folder is missing, or an error
// if it could not be read or the validator objects.
base::MessageResult<std::optional<ContentBundle>> check_stored_artifact(
    const fs::path& folder, const std::string& name,
    const std::function<std::optional<std::string>(const ContentBundle&)>& validate_bundle) {
  ContentObservation seen = scan_artifact_health(folder, name, "unmanaged-agent-entry");
  switch (seen.kind) {
    case ContentObservation::Kind::missing:
      return std::nullopt;
    case ContentObservation::Kind::unreadable:
      return fail(seen.reason);
    case ContentObservation::Kind::observed:
      break;
  }
  // The validator is optional. When set, it returns the text of a problem, or nothing to accept
  // the bundle.
  if (validate_bundle) {
    if (auto problem = validate_bundle(seen.bundle)) return fail(*problem);
  }
  return std::optional<ContentBundle>(std::move(seen.bundle));
}

// Keeps absence apart from failure: an empty optional means that the artifact is missing, an error
// that it could not be read.
base::MessageResult<std::optional<std::string>> stored_artifact_content_hash(
    const fs::path& content_root, const std::string& artifact_hash) {
  // Read through one buffer: only the hash is wanted, and a skill may be large.
  DigestObservation seen = inspect_stored_artifact_digests(content_root, artifact_hash);
  switch (seen.observation.kind) {
    case ContentObservation::Kind::missing:
      return std::nullopt;
    case ContentObservation::Kind::unreadable:
      return fail(seen.observation.reason);
    case ContentObservation::Kind::observed:
      break;
  }
  return std::optional<std::string>(content_hash_of(seen));
}

// Confirms, just by reading, that an adoption's recorded facts still match the disk. The identity
// and path checks come first because they cost little next to reading both trees. From there on
// each failure, read errors included, is reported as stale.
base::MessageResult<void> ensure_application_state_current(const ApplicationStateCheck& check) {
  const bool adopting = check.plan == ApplicationPlanKind::adopt_same_content;
  // The adoption details must be present exactly when the plan adopts the same content; either one
  // without the other is an invalid request. Other plans have nothing to check here.
  if (adopting != check.adoption.has_value()) return fail("invalid_application_request");
  if (!adopting) return {};
  const SameContentAdoption& adoption = *check.adoption;

  // Identities are compared as serialized text, so the recorded one must have been written in the
  // same form. An entry that was replaced is stale even if its content is the same.
  auto identity = entry_identity_text_of_path(check.entry_path);
  if (!identity || *identity != adoption.entry_identity) return fail(k_stale);
  if (!platform::paths_equal(check.target_path,
                             artifact_path(check.content_root, check.center_artifact_hash))) {
    return fail(k_stale);
  }
  auto bundle = check_stored_artifact(check.entry_path, check.center_name, check.validate_bundle);
  // Two levels are tested: the outer one for a failed check, the inner one for a missing folder.
  // Both must hold before the bundle is used below.
  if (!bundle || !*bundle) return fail(k_stale);
  auto stored = stored_artifact_content_hash(check.content_root, check.center_artifact_hash);
  if (!stored || !*stored) return fail(k_stale);
  // The entry and the stored artifact are each compared with the recorded hash, not just with each
  // other: if both had changed in the same way, they would agree and still not be what was
  // planned.
  if (content_hash(**bundle) != adoption.content_hash || **stored != adoption.content_hash) {
    return fail(k_stale);
  }
  return {};
}

}  // namespace corvane::persistence

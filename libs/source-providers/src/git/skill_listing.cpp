/*
 * Lists the skills of a repository while git is still printing the tree, so that progress can be
 * shown early. Output chunks are joined into records, and each record may add a pending skill
 * folder. A pending folder is released once no manifest of an enclosing folder can follow, which
 * depends on git's sorted order. Released skills go to the progress batcher and the result list,
 * and their manifests are read in one batch at the end. The state object carries found, pending
 * and listed skills between these steps.
 */
#include "corvane/source_providers/git/skill_listing.hpp"

#include <algorithm>
#include <utility>

#include "corvane/base/utf8.hpp"
#include "corvane/source_providers/git/observed_git_run.hpp"
#include "corvane/source_providers/scan/directory_observation.hpp"

namespace corvane::source_providers {
namespace {

constexpr std::string_view k_listed_manifest_name = "SKILL.md";
constexpr std::string_view k_listed_manifest_suffix = "/SKILL.md";

// The folder whose manifest `entry` is, if it is one.
std::optional<std::string> named_skill_folder(const RepositoryTreeEntry& entry) {
  if (!entry.regular) return std::nullopt;
  if (entry.path == k_listed_manifest_name) return std::string();
  if (entry.path.size() > k_listed_manifest_suffix.size() &&
      entry.path.ends_with(k_listed_manifest_suffix)) {
    return entry.path.substr(0, entry.path.size() - k_listed_manifest_suffix.size());
  }
  return std::nullopt;
}

// `folder` and each folder above it, the root ("") last.
std::vector<std::string_view> folder_and_ancestors(std::string_view folder) {
  std::vector<std::string_view> out;
  if (!folder.empty()) {
    std::string_view current = folder;
    while (true) {
      out.push_back(current);
      const std::size_t slash = current.rfind('/');
      if (slash == std::string_view::npos) break;
      current = current.substr(0, slash);
    }
  }
  out.push_back(std::string_view());
  return out;
}

std::string manifest_path_of(std::string_view folder) {
  if (folder.empty()) return std::string(k_listed_manifest_name);
  return std::string(folder) + std::string(k_listed_manifest_suffix);
}

SourceObservationError unsafe_listing(std::string message) {
  return SourceObservationError::unsafe_content(std::move(message));
}

}  // namespace

// Takes one entry in listing order. A manifest inside a known skill adds nothing. Any other opens
// a new pending skill, and every entry, manifest or not, may release earlier ones by showing how
// far the listing has come.
base::MessageResult<void> consume_tree_entry(SkillListingState& state,
                                             const RepositoryTreeEntry& entry,
                                             std::string_view subpath, ProgressBatcher& batcher) {
  if (auto folder = named_skill_folder(entry)) {
    bool inside_known = false;
    for (std::string_view candidate : folder_and_ancestors(*folder)) {
      if (state.found_skill_folders.contains(std::string(candidate))) {
        inside_known = true;
        break;
      }
    }
    if (!inside_known) {
      // Skills found earlier below this folder sort before its manifest; they become part of it.
      const std::string prefix = folder->empty() ? std::string() : *folder + "/";
      std::erase_if(state.pending_skill_folders,
                    [&](const auto& pending) { return pending.first.starts_with(prefix); });
      // Folders dropped from the pending ones stay in this set. That does no harm, as whatever
      // lies below them also lies below the new folder.
      state.found_skill_folders.insert(*folder);
      state.pending_skill_folders.emplace(*folder, entry);
    }
  }
  return flush_completed_skills(state, entry.path, subpath, batcher);
}

// Releases pending skills in path order and stops at the first that has to wait. Without a current
// path the listing is over, and everything left is released.
base::MessageResult<void> flush_completed_skills(SkillListingState& state,
                                                 std::optional<std::string_view> current_path,
                                                 std::string_view subpath,
                                                 ProgressBatcher& batcher) {
  while (!state.pending_skill_folders.empty()) {
    auto smallest = state.pending_skill_folders.begin();
    if (current_path) {
      for (std::string_view enclosing : folder_and_ancestors(smallest->first)) {
        // A manifest of an enclosing folder could still come.
        if (manifest_path_of(enclosing) > *current_path) return {};
      }
    }
    // The name is copied because the erase below destroys the map's key.
    const std::string folder = smallest->first;
    const RepositoryTreeEntry manifest = std::move(smallest->second);
    state.pending_skill_folders.erase(smallest);

    RepositorySkillCandidate candidate = new_skill_candidate(folder, subpath);
    // Named "skill", every repository that is one skill would take the same library name.
    if (folder.empty() && subpath.empty() && !state.root_skill_name.empty()) {
      candidate.name = state.root_skill_name;
    }
    if (auto pushed =
            batcher.push_progress_item(candidate.name, candidate.relative_path, std::nullopt);
        !pushed) {
      return std::unexpected(pushed.error().message);
    }
    // A manifest that is too large or has no size is not requested, so its skill is listed without
    // a description. One oversized request would make the whole batch fail.
    if (manifest.size && *manifest.size <= k_manifest_read_limit) {
      state.manifest_requests.push_back(
          ManifestRequest{manifest.object, state.listed_skills.size(), *manifest.size});
    }
    state.listed_skills.push_back(std::move(candidate));
  }
  return {};
}

// Runs the listing with the observer below, then fills in descriptions and sorts. An empty base
// lists the whole commit.
GitResult<std::vector<RepositorySkillCandidate>> list_repository_skills(
    const GitRepositoryCache& cache, std::string_view commit, std::string_view subpath,
    const CancellationFlag& cancellation, ProgressBatcher& batcher, std::string_view remote) {
  if (auto checked = check_git_reference(commit); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto normalized = normalize_relative_path(subpath);
  if (!normalized) return std::unexpected(std::move(normalized.error()));
  const std::string base = std::move(*normalized);

  platform::GitCommand command = git_cache_command(cache);
  command.args({"ls-tree", "-l", "-r", "-z", "--full-tree"}).value(commit);
  if (!base.empty()) command.end_of_options().operand(base);

  SkillListingState state;
  state.root_skill_name = repository_name_of_remote(remote);
  std::string pending;
  // The process runner reports a failed observer with a general code, so the observer leaves the
  // real error here.
  std::optional<SourceObservationError> status;
  auto observer = [&](std::string_view chunk) -> base::MessageResult<void> {
    // A chunk may end in the middle of a record. The rest waits in `pending` until its NUL arrives
    // with a later chunk.
    pending.append(chunk);
    std::size_t start = 0;
    for (std::size_t nul = pending.find('\0'); nul != std::string::npos;
         nul = pending.find('\0', start)) {
      const std::string_view record(pending.data() + start, nul - start);
      start = nul + 1;
      if (record.empty()) continue;
      auto entry = parse_ls_tree_entry(record, base);
      if (!entry) {
        status = std::move(entry.error());
        return std::unexpected(std::string(k_process_observer_failed));
      }
      if (auto consumed = consume_tree_entry(state, *entry, base, batcher); !consumed) {
        status = unsafe_listing(std::move(consumed.error()));
        return std::unexpected(std::string(k_process_observer_failed));
      }
    }
    // Erased once after the loop, because the record views point into this buffer.
    pending.erase(0, start);
    // This also runs for an empty chunk, so progress goes out while git is quiet.
    if (batcher.is_due()) {
      if (auto flushed = batcher.flush_progress_batch(ProgressState::scanning, {}); !flushed) {
        status = unsafe_listing(flushed.error().message);
        return std::unexpected(std::string(k_process_observer_failed));
      }
    }
    return {};
  };
  auto output = run_observed_git_process(cache.owner, command, &cancellation, observer);
  // Checked before the run's own result, which would hide the precise reason behind the general
  // code.
  if (status) return std::unexpected(std::move(*status));
  if (!output) return std::unexpected(map_git_process_error(output.error()));
  if (auto judged = check_git_exit_status(*output, k_read_repository_tree); !judged) {
    return std::unexpected(std::move(judged.error()));
  }
  // Every record ends with a NUL, so leftover bytes mean that the listing was cut short.
  if (!pending.empty())
    return std::unexpected(unsafe_listing(std::string(k_tree_entry_incomplete)));
  if (cancellation.is_cancelled()) return std::unexpected(SourceObservationError::cancelled());
  if (auto finished = flush_completed_skills(state, std::nullopt, base, batcher); !finished) {
    return std::unexpected(unsafe_listing(std::move(finished.error())));
  }

  // Descriptions are an extra: if the batch fails for a reason other than cancellation, the skills
  // are still returned without them.
  auto descriptions = read_repository_manifests(cache, state.manifest_requests, cancellation);
  if (descriptions) {
    for (auto& [index, description] : *descriptions) {
      if (index < state.listed_skills.size()) {
        state.listed_skills[index].description = std::move(description);
      }
    }
  } else if (cancellation.is_cancelled()) {
    return std::unexpected(SourceObservationError::cancelled());
  }
  // Sorting has to come after the descriptions are filled in, since their indexes refer to the
  // order of release.
  std::stable_sort(state.listed_skills.begin(), state.listed_skills.end(),
                   [](const RepositorySkillCandidate& a, const RepositorySkillCandidate& b) {
                     return a.relative_path < b.relative_path;
                   });
  return std::move(state.listed_skills);
}

// Takes the last part of a remote, after a slash or colon: "host:team/tools.git" gives "tools".
// The result is empty if nothing usable remains, as for ".git" or "..", and the caller then keeps
// the default name.
std::string repository_name_of_remote(std::string_view remote) {
  while (remote.ends_with('/')) remote.remove_suffix(1);
  const std::size_t cut = remote.find_last_of("/:");
  std::string_view name = cut == std::string_view::npos ? remote : remote.substr(cut + 1);
  if (name.ends_with(".git")) name.remove_suffix(4);
  if (name.empty() || name == "." || name == ".." || !base::is_valid_utf8(name)) return {};
  return std::string(name);
}

}  // namespace corvane::source_providers

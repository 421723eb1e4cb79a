/*
 * Serves sources that were synced before, working from the cache folder and the saved commit id
 * without fetching from here. Listing, browsing and reading the readme share open_saved_cache,
 * while reading one candidate opens the cache itself so that it can give failures more specific
 * codes. Removal works on paths alone and needs no Git program. The remaining functions turn a
 * remote into a normalized GitHub owner and repository and from that into a web address.
 */
#include "corvane/source_providers/git/git_source_operations.hpp"

#include <set>
#include <utility>

#include "corvane/base/sha256.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/source_providers/git/browse_checkout.hpp"
#include "corvane/source_providers/git/saved_revision.hpp"
#include "corvane/source_providers/scan/candidate_read.hpp"
#include "corvane/source_providers/scan/local_path.hpp"

namespace corvane::source_providers {
namespace {

using content_contracts::map_source_io_error;

// Accepts a single name of ASCII letters, digits, dash, dot and underscore. A slash, a percent
// sign or a query mark fails, so an accepted part can be put into a web address without escaping;
// "." and ".." are excluded because they would change the path.
bool is_plain_part(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  for (char c : part) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Lowers A to Z only and does not depend on the locale.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The common opening of the saved-revision operations: the Git program and the opened cache.
ProviderResult<GitRepositoryCache> open_saved_cache(const GitAccessContext& context,
                                                    const SavedSourceRecord& source) {
  auto program = resolve_git_program(context);
  if (!program) return std::unexpected(std::move(program.error()));
  auto path = git_source_cache_path(context.cache_root, source.source_id);
  if (!path) return std::unexpected(map_source_io_error(path.error()));
  // The cache is verified but not refreshed, so these operations see what the last sync stored.
  auto cache = prepare_git_cache_dir(context.owner, *program, *path, context.remote_settings);
  if (!cache) return std::unexpected(map_source_io_error(cache.error()));
  return std::move(*cache);
}

}  // namespace

// Handles the https, scp-like and ssh forms of a remote. After its prefix, "Owner/Tool.git" loses
// the suffix, is split at the first slash and comes back as "owner" and "tool", so spellings that
// differ in case give equal results.
std::optional<GitHubRepository> parse_github_remote(std::string_view remote) {
  const std::string host(k_github_host);
  std::string_view rest;
  for (const std::string& prefix :
       {"https://" + host + "/", "git@" + host + ":", "ssh://git@" + host + "/"}) {
    if (remote.starts_with(prefix)) {
      rest = remote.substr(prefix.size());
      break;
    }
  }
  // Covers both a remote that matched no prefix and one that ends right after it.
  if (rest.empty()) return std::nullopt;
  if (rest.size() >= 4 && rest.ends_with(".git")) rest.remove_suffix(4);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view owner = rest.substr(0, slash);
  // Everything after the first slash counts as the repository, so "a/b/c" gives "b/c" and is
  // refused below because of its slash; a trailing slash is refused in the same way.
  const std::string_view repository = rest.substr(slash + 1);
  if (!is_plain_part(owner) || !is_plain_part(repository)) return std::nullopt;
  return GitHubRepository{ascii_lower(owner), ascii_lower(repository)};
}

ProviderResult<std::string> git_browser_address(const SavedSourceRecord& source) {
  auto repository = parse_github_remote(source.locator);
  if (!repository) {
    return std::unexpected(SourceProviderError::make("invalid_input", source.locator, false));
  }
  return std::string(k_github_web_origin) + "/" + repository->owner + "/" + repository->repository;
}

ProviderResult<SavedContentListing> list_saved_git_content(const GitAccessContext& context,
                                                           const SavedSourceRecord& source,
                                                           const CancellationFlag& cancellation) {
  if (cancellation.is_cancelled()) {
    return std::unexpected(content_contracts::cancelled_provider_error());
  }
  auto cache = open_saved_cache(context, source);
  if (!cache) return std::unexpected(std::move(cache.error()));
  auto fingerprints = list_saved_content_fingerprints(*cache, source.revision);
  if (!fingerprints) return std::unexpected(map_source_io_error(fingerprints.error()));
  return SavedContentListing{source.revision, std::move(*fingerprints)};
}

// The name is one path component whatever the relative path contains, because slashes and odd
// characters disappear into the hash. No path means the whole repository, while an empty path is
// still a path and gets a hashed name.
std::string browse_directory_name(const std::optional<std::string>& relative_path) {
  if (!relative_path) return std::string(k_browse_repository_name);
  return std::string(k_browse_skill_prefix) + base::sha256_hex(*relative_path);
}

ProviderResult<PreparedBrowseDirectory> prepare_git_browse_directory(
    const GitAccessContext& context, const SavedSourceRecord& source,
    const std::optional<std::string>& relative_path, const CancellationFlag& cancellation) {
  auto cache = open_saved_cache(context, source);
  if (!cache) return std::unexpected(std::move(cache.error()));
  // The revision names a folder: it must be a commit id before anything is made for it.
  if (auto checked = check_saved_revision(source.revision); !checked) {
    return std::unexpected(map_source_io_error(checked.error()));
  }
  // Each component is checked or derived by now: source_id was tested when open_saved_cache built
  // the cache path, revision just above, and the last part comes from browse_directory_name.
  // Moving this line before those checks would let stored text steer the path.
  const std::filesystem::path browse = context.cache_root / std::string(k_browse_directory) /
                                       source.source_id / source.revision /
                                       browse_directory_name(relative_path);
  auto staged = stage_browse_checkout(*cache, source.revision, relative_path, browse, cancellation);
  if (!staged) return std::unexpected(map_source_io_error(staged.error()));
  return PreparedBrowseDirectory{display_path(*staged), source.revision};
}

ProviderResult<std::optional<std::string>> read_saved_readme(const GitAccessContext& context,
                                                             const SavedSourceRecord& source,
                                                             const CancellationFlag& cancellation) {
  if (cancellation.is_cancelled()) {
    return std::unexpected(content_contracts::cancelled_provider_error());
  }
  auto cache = open_saved_cache(context, source);
  if (!cache) return std::unexpected(std::move(cache.error()));
  // This is the overload that takes a cache and a revision, not a recursive call. An empty
  // optional passes through as a success.
  auto readme = read_saved_readme(*cache, source.revision);
  if (!readme) return std::unexpected(map_source_io_error(readme.error()));
  return std::move(*readme);
}

// Reads one skill's files at the saved commit and assembles them into a bundle. The token is
// parsed before Git is looked up, so a bad token is reported even when Git is unavailable.
ProviderResult<ContentBundle> read_git_candidate(const GitAccessContext& context,
                                                 const CandidateReference& reference,
                                                 const CancellationFlag& cancellation) {
  if (cancellation.is_cancelled()) {
    return std::unexpected(content_contracts::cancelled_provider_error());
  }
  auto content_path = parse_read_token(reference.read_token, reference.relative_path);
  if (!content_path) return std::unexpected(std::move(content_path.error()));
  auto program = resolve_git_program(context);
  if (!program) return std::unexpected(std::move(program.error()));
  auto path = git_source_cache_path(context.cache_root, reference.source.source_id);
  if (!path) return std::unexpected(map_source_io_error(path.error()));
  auto cache = prepare_git_cache_dir(context.owner, *program, *path, context.remote_settings);
  if (!cache) {
    // An I/O failure while opening means the cache cannot be used, for instance because it was
    // removed, and gets its own code; other kinds, such as a folder that is no bare repository,
    // keep the general mapping.
    if (const auto* io = cache.error().get_if<SourceObservationError::Io>()) {
      return std::unexpected(
          SourceProviderError::with_message(k_git_cache_unavailable_code, io->error.message, true));
    }
    return std::unexpected(map_source_io_error(cache.error()));
  }

  // The skill is the folder the token names relative to the repository root: listed on its
  // own, it is the skill at the base of the listing.
  const std::string label = skill_directory_label("", *content_path);
  auto files = read_repository_candidate(*cache, reference.source.revision, *content_path, label);
  if (!files) {
    const SourceObservationError& error = files.error();
    // No remote is contacted by a command failure such as a bad exit code, yet
    // check_git_exit_status reports it with the network kind; here it is taken as a cache that
    // cannot serve the commit.
    if (const auto* network = error.get_if<SourceObservationError::Network>()) {
      return std::unexpected(
          SourceProviderError::with_message(k_git_cache_unavailable_code, network->message, true));
    }
    // Only "not found" means that the candidate is gone; other I/O errors fall through to the
    // general mapping.
    if (const auto* io = error.get_if<SourceObservationError::Io>();
        io && io->error.is_not_found()) {
      return std::unexpected(
          SourceProviderError::with_message(k_candidate_missing_code, io->error.message, true));
    }
    return std::unexpected(map_source_io_error(error));
  }

  ContentBundle bundle;
  bundle.origin = reference.item_id;
  bundle.name = reference.name;
  // The set removes duplicates, since files in one folder name the same parents, and yields the
  // directories in sorted order, parents before their children.
  std::set<std::string> directories;
  for (CandidateFile& file : *files) {
    // Cuts the path at each slash to collect every parent folder: "a/b/c.txt" adds "a" and then
    // "a/b". A file at the top has no slash and adds nothing.
    for (std::size_t slash = file.relative_path.find('/'); slash != std::string::npos;
         slash = file.relative_path.find('/', slash + 1)) {
      directories.insert(file.relative_path.substr(0, slash));
    }
    // relative_path is moved from here, so the loop over its slashes has to be finished.
    bundle.files.push_back(content_contracts::ContentFile{
        std::move(file.relative_path), std::move(file.content), file.executable});
  }
  bundle.directories.assign(directories.begin(), directories.end());
  // Checked last because the hash concerns the complete bundle, directories included; the result
  // of that check is what the caller gets.
  return verify_expected_content_hash(std::move(bundle), reference.expected_content_hash);
}

// Removes the repository cache and the browse checkouts of one source. Removing a source that has
// neither succeeds, so the call can be repeated after a partial failure.
ProviderResult<void> remove_git_source_cache(const std::filesystem::path& cache_root,
                                             std::string_view source_id) {
  auto cleanup_failed = [](std::string_view reason) {
    return std::unexpected(SourceProviderError::with_message(
        k_cache_cleanup_failed_code, std::string(k_git_cache_cleanup_failed) + std::string(reason),
        true));
  };
  auto cache_path = git_source_cache_path(cache_root, source_id);
  if (!cache_path) return cleanup_failed(k_invalid_source_id);
  const std::filesystem::path browse_root = cache_root / std::string(k_browse_directory);
  // With a link in place of the browse folder, the path below it would lead into a folder
  // elsewhere and its content would be deleted. The test stands before the loop, so in this case
  // the repository cache is left alone too.
  if (auto status = platform::inspect_entry(browse_root); status && status->is_symlink()) {
    return std::unexpected(
        SourceProviderError::make(k_cache_cleanup_failed_code, k_browse_root_is_link, false));
  }
  // What cannot be looked at (never made, or below something that is no folder) is passed over.
  for (const std::filesystem::path& path : {*cache_path, browse_root / std::string(source_id)}) {
    if (!platform::resolve_entry(path)) continue;
    // The first failure ends the loop: when the repository cache cannot be removed, the browse
    // folder is not attempted.
    if (auto removed = platform::remove_tree(path); !removed) {
      return cleanup_failed(removed.error().message);
    }
  }
  return {};
}

}  // namespace corvane::source_providers

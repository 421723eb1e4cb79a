/*
 * Opens, creates and checks the local bare Git repository that belongs to one sync binding, and
 * keeps what the handle has learned about its commits and trees. Opening takes a file lock first,
 * then inspects or initialises the folder, checks its layout and hands the lock to the handle. The
 * first layout check scans the object and reference folders, packing loose objects if there are
 * too many; later ones look only at the main entries. The `remember_` and `known_` methods share
 * in-memory maps guarded by `valid_mutex_`. An absent entry there means not known, not false, so
 * callers need another way to find the answer.
 */
#include "corvane/host_services/snapshot_git/local_snapshot_repository.hpp"

#include <set>
#include <vector>

#include "corvane/base/sha256.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/host_services/snapshot_git/store_operations.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/fs/path_compare.hpp"
#include "corvane/platform/fs/private_file.hpp"
#include "corvane/platform/git/git_locks.hpp"

namespace corvane::host_services {
namespace {

namespace fs = std::filesystem;
using GitKind = SnapshotGitError::Kind;

// The entries an interrupted creation may have left; anything else means the folder is not
// one of ours in the making.
const std::set<std::string, std::less<>> k_partial_entries = {"HEAD", "refs", "config", "objects",
                                                              std::string(k_snapshot_owner_file)};

SnapshotGitResult<fs::path> canonical_path(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) return snapshot_git_failure(GitKind::Unavailable);
  return resolved;
}

SnapshotGitResult<void> require_real_directory(const fs::path& path) {
  auto status = platform::inspect_entry(path);
  if (!status) return snapshot_git_failure(GitKind::Unavailable);
  if (!status->is_directory()) return snapshot_git_failure(GitKind::RepositoryInvalid);
  return {};
}

// Tries to create first and inspects only when the name is already taken, which leaves no gap
// between a test for existence and the creation. An existing entry has to be a directory itself.
SnapshotGitResult<void> ensure_real_directory(const fs::path& path) {
  auto made = platform::make_directory(path);
  if (made) return {};
  if (made.error().kind() == platform::FsErrorKind::already_exists) {
    return require_real_directory(path);
  }
  return snapshot_git_failure(GitKind::Unavailable);
}

bool absent(const fs::path& path) { return !platform::inspect_entry(path).has_value(); }

// Present as itself (not followed), of the wanted kind and not a link.
bool is_real(const fs::path& path, bool directory) {
  auto status = platform::inspect_entry(path);
  if (!status || status->is_symlink()) return false;
  return directory ? status->is_directory() : !status->is_directory();
}

// A missing entry passes, because the paths tested with this, such as `refs/heads/account`, may
// not exist yet in a new repository.
bool not_a_link(const fs::path& path) {
  auto status = platform::inspect_entry(path);
  return !status || !status->is_symlink();
}

// `needs_init` tells the opener to run `git init` on `path`, either because the folder was just
// made or because an earlier creation stopped halfway.
struct InspectedRepository {
  fs::path path;
  bool needs_init = false;
};

// Sorts the folder into three cases: missing, so it is made here; complete, so it is used as it
// is; or partly created, so `git init` is to run on it again. Anything else is refused. The
// returned path is built on a canonical parent or is canonical itself.
SnapshotGitResult<InspectedRepository> inspect_repository_directory(const fs::path& path) {
  auto status = platform::inspect_entry(path);
  if (!status) {
    if (!status.error().is_not_found()) return snapshot_git_failure(GitKind::RepositoryInvalid);
    if (!path.has_parent_path() || !path.has_filename()) {
      return snapshot_git_failure(GitKind::RepositoryInvalid);
    }
    // Only the parent can be resolved, since `fs::canonical` fails on a path that does not exist.
    // The last component is joined on afterwards.
    fs::path parent = CORVANE_TRY(canonical_path(path.parent_path()));
    fs::path created = parent / path.filename();
    if (!platform::make_directory(created)) return snapshot_git_failure(GitKind::Unavailable);
    // The marker goes in before `git init` runs. If creation stops after this point, the next
    // opening finds the marker and can carry on; without it the folder would be refused as
    // foreign.
    if (!platform::create_new_file(created / std::string(k_snapshot_owner_file),
                                   k_snapshot_owner_marker)) {
      return snapshot_git_failure(GitKind::Unavailable);
    }
    return InspectedRepository{created, true};
  }
  if (!status->is_directory()) return snapshot_git_failure(GitKind::RepositoryInvalid);
  fs::path resolved = CORVANE_TRY(canonical_path(path));
  // Ownership is settled before completeness, so a folder without the marker is refused even if it
  // is a working Git repository.
  CORVANE_TRY(check_snapshot_owner_marker(resolved));
  bool complete = true;
  for (const char* name : {"config", "HEAD", "objects", "refs"}) {
    if (!platform::resolve_entry(resolved / name)) complete = false;
  }
  if (complete) return InspectedRepository{resolved, false};

  // An interrupted creation: only what `git init` and the marker make may be there.
  std::error_code error;
  fs::directory_iterator entries(resolved, error);
  if (error) return snapshot_git_failure(GitKind::Unavailable);
  for (const fs::directory_entry& entry : entries) {
    bool link = entry.is_symlink(error);
    if (error) return snapshot_git_failure(GitKind::Unavailable);
    if (link || !k_partial_entries.contains(entry.path().filename().native())) {
      return snapshot_git_failure(GitKind::RepositoryInvalid);
    }
  }
  // `objects` is an allowed name, but the loop above does not look inside it. These two files
  // would make Git look for objects in other places, so a partial repository that has either is
  // not continued.
  if (!absent(resolved / "objects/info/alternates") ||
      !absent(resolved / "objects/info/http-alternates")) {
    return snapshot_git_failure(GitKind::RepositoryInvalid);
  }
  return InspectedRepository{resolved, true};
}

SnapshotGitResult<void> init_snapshot_repository(const SnapshotGitContext& context) {
  platform::GitCommand command = git_command(context);
  // An explicit template folder keeps Git from copying its installed templates, such as sample
  // hooks, into the repository. The initial branch `account` matches `refs/heads/account`, which
  // the shape check looks at.
  command.args({"init", "--bare", "--object-format=sha1", "--initial-branch=account"})
      .option_value("--template=", (context.isolated_directory / "empty").native())
      .end_of_options()
      .operand(context.repository_directory.native());
  CORVANE_TRY(run_git_stdout(context, command));
  return {};
}

bool identity_text_ok(std::string_view text) {
  if (text.size() > k_identity_max_bytes || !base::is_valid_utf8(text)) return false;
  if (base::trim_unicode_white_space(text).empty()) return false;
  std::size_t position = 0;
  while (position < text.size()) {
    // The dereference relies on the UTF-8 check at the top of the function, so that check has to
    // stay first.
    char32_t c = *base::decode_utf8_at(text, position);
    // Git writes an identity as `name <email>` on one line of the commit, so angle brackets and
    // line breaks would spoil that format. The ranges cover the control characters below space,
    // and DEL with those that follow it up to 0x9F.
    if (c == '<' || c == '>' || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

}  // namespace

// The context carries the path of the directory that `isolated` owns, so the handle keeps both
// together for as long as commands may be run through it.
LocalSnapshotRepository::LocalSnapshotRepository(SnapshotGitContext context, TempDirectory isolated,
                                                 std::shared_ptr<const SnapshotFormatChecks> checks)
    : isolated_(std::move(isolated)), context_(std::move(context)), checks_(std::move(checks)) {}

bool LocalSnapshotRepository::operation_lock_broken() const {
  std::lock_guard lock(operation_mutex_);
  return operation_broken_;
}

// The digest names both the lock file and the repository folder, so bindings with the same JSON
// meet at the same lock. Changing what `binding_json` writes would make existing repositories
// unreachable under their old names.
std::string repository_key(const SnapshotSyncBinding& binding) {
  return base::sha256_hex(binding_json(binding));
}

SnapshotGitResult<void> check_snapshot_identity(std::string_view name, std::string_view email) {
  if (!identity_text_ok(name) || !identity_text_ok(email)) {
    return snapshot_git_failure(GitKind::RepositoryInvalid);
  }
  return {};
}

// Compares the marker's kind and size before opening it, then its exact bytes. A wrong or missing
// marker gives RepositoryInvalid, while a failure to open or read it gives Unavailable.
SnapshotGitResult<void> check_snapshot_owner_marker(const fs::path& directory) {
  if (!is_real(directory, true)) return snapshot_git_failure(GitKind::RepositoryInvalid);
  fs::path marker = directory / std::string(k_snapshot_owner_file);
  auto status = platform::inspect_entry(marker);
  if (!status || status->is_symlink() || status->is_directory() ||
      status->size != k_snapshot_owner_marker.size()) {
    return snapshot_git_failure(GitKind::RepositoryInvalid);
  }
  auto file = open_regular_file_for_read(marker);
  if (!file) return snapshot_git_failure(GitKind::Unavailable);
  // Reading one byte more than the marker's length reveals a file that has grown since its size
  // was taken: the longer text no longer equals the marker.
  auto bytes = platform::read_prefix_fd(file->get(), k_snapshot_owner_marker.size() + 1);
  if (!bytes) return snapshot_git_failure(GitKind::Unavailable);
  if (*bytes != k_snapshot_owner_marker) return snapshot_git_failure(GitKind::RepositoryInvalid);
  return {};
}

// Walks `objects` and `refs` with an explicit stack instead of recursion. Files and directories
// both count, the two starting folders do not, and the limit is inclusive: with a limit of 3, the
// fourth entry gives ResourceLimit. Cancellation is noticed once per directory, so a very large
// directory is finished or hits the limit first.
SnapshotGitResult<void> scan_repository_entries(const fs::path& directory,
                                                const platform::CancelFlag& cancel,
                                                std::size_t limit) {
  std::vector<fs::path> stack = {directory / "objects", directory / "refs"};
  std::size_t count = 0;
  while (!stack.empty()) {
    fs::path current = std::move(stack.back());
    stack.pop_back();
    if (cancel && cancel->load()) return snapshot_git_failure(GitKind::Cancelled);
    std::error_code error;
    fs::directory_iterator entries(current, error);
    if (error) return snapshot_git_failure(GitKind::Unavailable);
    for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(error)) {
      if (error) return snapshot_git_failure(GitKind::Unavailable);
      // The kind comes from the listing itself; no entry is opened.
      fs::file_type type = it->symlink_status(error).type();
      if (error) return snapshot_git_failure(GitKind::Unavailable);
      if (type == fs::file_type::symlink) return snapshot_git_failure(GitKind::RepositoryInvalid);
      if (type == fs::file_type::directory) stack.push_back(it->path());
      if (++count > limit) return snapshot_git_failure(GitKind::ResourceLimit);
    }
    // A failed `increment` turns the iterator into the end iterator, which leaves the loop without
    // reaching the test inside it. Without this check a listing cut short would pass as complete.
    if (error) return snapshot_git_failure(GitKind::Unavailable);
  }
  return {};
}

namespace {

bool is_hex_name(std::string_view name, std::size_t length) {
  return name.size() == length &&
         name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The ids of the loose objects, from the fan-out folders' names and their files' names.
SnapshotGitResult<std::string> loose_object_list(const fs::path& objects) {
  std::string list;
  std::error_code error;
  fs::directory_iterator folders(objects, error);
  if (error) return snapshot_git_failure(GitKind::Unavailable);
  for (auto folder = fs::begin(folders); folder != fs::end(folders); folder.increment(error)) {
    if (error) return snapshot_git_failure(GitKind::Unavailable);
    const std::string prefix = folder->path().filename().native();
    // Loose objects sit in folders named by the first two digits of their id, so `pack` and `info`
    // are passed over here. Folder `ab` and a 38-digit file name join into one 40-digit SHA-1 id.
    if (!is_hex_name(prefix, 2)) continue;
    if (folder->symlink_status(error).type() != fs::file_type::directory) continue;
    fs::directory_iterator files(folder->path(), error);
    if (error) return snapshot_git_failure(GitKind::Unavailable);
    for (auto file = fs::begin(files); file != fs::end(files); file.increment(error)) {
      if (error) return snapshot_git_failure(GitKind::Unavailable);
      const std::string rest = file->path().filename().native();
      if (!is_hex_name(rest, 38)) continue;
      if (file->symlink_status(error).type() != fs::file_type::regular) continue;
      list += prefix;
      list += rest;
      list += '\n';
    }
    if (error) return snapshot_git_failure(GitKind::Unavailable);
  }
  if (error) return snapshot_git_failure(GitKind::Unavailable);
  return list;
}

}  // namespace

// Lists the loose ids, feeds them to `pack-objects` on standard input, then prunes. `pack_mutex`
// is held throughout, so two compactions through the same handle cannot overlap. With nothing
// loose it returns before starting Git.
SnapshotGitResult<void> compact_snapshot_repository(const LocalSnapshotRepository& repository) {
  std::lock_guard lock(repository.pack_mutex());
  const SnapshotGitContext& context = repository.context();
  const fs::path& dir = repository.repository_directory();
  std::string loose = CORVANE_TRY(loose_object_list(dir / "objects"));
  if (loose.empty()) return {};
  platform::GitCommand pack = git_command(context);
  pack.args({"pack-objects", "--quiet"})
      .end_of_options()
      .operand((dir / "objects" / "pack" / "pack").native())
      .stdin(std::move(loose));
  // Pruning has to wait for this to succeed. If packing fails, the function returns here and the
  // loose objects stay in place.
  CORVANE_TRY(run_git_stdout(context, pack));
  // Removes only loose objects that a pack now holds.
  CORVANE_TRY(run_git_stdout(context, git_command(context).args({"prune-packed", "--quiet"})));
  return {};
}

// Looks at a fixed set of paths and starts no Git process, which keeps it cheap enough to repeat
// on each `check_layout` call. The links refused here could lead Git to files outside the folder.
SnapshotGitResult<void> check_repository_shape(const fs::path& dir) {
  auto invalid = snapshot_git_failure(GitKind::RepositoryInvalid);
  CORVANE_TRY(check_snapshot_owner_marker(dir));
  if (!is_real(dir, true)) return invalid;
  if (!is_real(dir / "config", false) || !is_real(dir / "HEAD", false)) return invalid;
  if (!is_real(dir / "objects", true) || !is_real(dir / "refs", true)) return invalid;
  // `commondir` would make Git take references and objects from another repository, and the
  // alternates files would add outside object stores.
  for (const char* name :
       {"commondir", "objects/info/alternates", "objects/info/http-alternates"}) {
    if (!absent(dir / name)) return invalid;
  }
  for (const char* name : {"objects/info", "objects/pack", "refs/heads", "refs/heads/account"}) {
    if (!not_a_link(dir / name)) return invalid;
  }
  return {};
}

SnapshotGitResult<void> check_repository_layout(const LocalSnapshotRepository& repository,
                                                const RepositoryEntryLimits& limits) {
  const fs::path& dir = repository.repository_directory();
  CORVANE_TRY(check_repository_shape(dir));
  const platform::CancelFlag& cancel = repository.context().cancellation;
  // The lower limit is a trigger rather than a verdict. Going over it packs the loose objects, and
  // the second scan then decides against `max_entries`. Other errors of the first scan skip the
  // compaction and are returned below.
  auto scanned = scan_repository_entries(dir, cancel, limits.compact_above);
  if (!scanned && scanned.error().kind() == GitKind::ResourceLimit) {
    CORVANE_TRY(compact_snapshot_repository(repository));
    scanned = scan_repository_entries(dir, cancel, limits.max_entries);
  }
  CORVANE_TRY(std::move(scanned));
  const SnapshotGitContext& context = repository.context();
  std::string bare = CORVANE_TRY(
      run_git_stdout(context, git_command(context).args({"rev-parse", "--is-bare-repository"})));
  if (bare != "true\n") return snapshot_git_failure(GitKind::RepositoryInvalid);
  return {};
}

bool LocalSnapshotRepository::known_valid_snapshot(std::string_view revision) const {
  std::lock_guard lock(valid_mutex_);
  return valid_snapshots_.contains(revision);
}

void LocalSnapshotRepository::remember_valid_snapshot(std::string_view revision) const {
  std::lock_guard lock(valid_mutex_);
  valid_snapshots_.emplace(revision);
}

namespace {
constexpr std::size_t k_recent_read_count = 4;
// 64 shifted left by 20 is 67,108,864 bytes, or 64 MiB. It bounds a single snapshot as well as the
// sum of those kept.
constexpr std::uint64_t k_recent_read_bytes = 64ull << 20;
}  // namespace

// Goes from revision to tree to files, so two commits with the same tree share one kept read. Only
// the shared pointer is taken under the lock; the map, which may be large, is copied after the
// lock is released, and the pointer keeps it alive if the entry is dropped meanwhile.
std::optional<SnapshotFileMap> LocalSnapshotRepository::recently_read(
    std::string_view revision) const {
  std::shared_ptr<const SnapshotFileMap> files;
  {
    std::lock_guard lock(valid_mutex_);
    auto tree = commit_trees_.find(revision);
    if (tree == commit_trees_.end()) return std::nullopt;
    for (const ReadSnapshot& read : recent_reads_) {
      if (read.tree == tree->second) files = read.files;
    }
  }
  if (!files) return std::nullopt;
  return *files;
}

// Does nothing unless the revision's tree is already known, so `remember_snapshot_tree` has to
// come first. Sizes are added up and the files copied between the two locked sections, so other
// threads do not wait for that work.
void LocalSnapshotRepository::remember_read(std::string_view revision,
                                            const SnapshotFileMap& files) const {
  std::string tree;
  {
    std::lock_guard lock(valid_mutex_);
    auto found = commit_trees_.find(revision);
    if (found == commit_trees_.end()) return;
    tree = found->second;
  }
  std::uint64_t bytes = 0;
  for (const auto& [path, file] : files) bytes += path.size() + file.bytes.size();
  if (bytes > k_recent_read_bytes) return;
  auto kept = std::make_shared<const SnapshotFileMap>(files);
  std::lock_guard lock(valid_mutex_);
  std::erase_if(recent_reads_, [&](const ReadSnapshot& read) { return read.tree == tree; });
  recent_reads_.push_back({std::move(tree), std::move(kept), bytes});
  std::uint64_t total = 0;
  for (const ReadSnapshot& read : recent_reads_) total += read.bytes;
  // Drops from the front, which is the oldest insertion; looking a snapshot up does not renew it.
  // With 30 and 20 MiB kept, adding 40 makes 90, so the 30 goes and 60 remains. The newest entry
  // fits by itself, so the loop ends before removing it.
  while (recent_reads_.size() > k_recent_read_count || total > k_recent_read_bytes) {
    total -= recent_reads_.front().bytes;
    recent_reads_.erase(recent_reads_.begin());
  }
}

namespace {
// Used for two separate lists, the object lists and the directory ids, each holding up to 8 trees.
constexpr std::size_t k_directory_id_trees = 8;
}  // namespace

// Records a commit's tree as valid and its objects as present, which the other lookups build on.
// Call it only once both are established, because nothing is verified here. With an empty
// `objects` the tree is still recorded, and a list kept earlier for it stays.
void LocalSnapshotRepository::remember_snapshot_tree(
    std::string_view revision, std::string_view tree,
    const std::vector<std::string>& objects) const {
  std::shared_ptr<const std::vector<std::string>> kept;
  if (!objects.empty()) kept = std::make_shared<const std::vector<std::string>>(objects);
  std::lock_guard lock(valid_mutex_);
  commit_trees_.insert_or_assign(std::string(revision), std::string(tree));
  valid_trees_.emplace(tree);
  present_objects_.insert(objects.begin(), objects.end());
  present_objects_.emplace(tree);
  if (!kept) return;
  std::erase_if(tree_objects_, [&](const auto& known) { return known.first == tree; });
  tree_objects_.emplace_back(std::string(tree), std::move(kept));
  if (tree_objects_.size() > k_directory_id_trees) tree_objects_.erase(tree_objects_.begin());
}

// The shared pointer stays usable after the entry is pushed out by newer trees. Null means that no
// list is kept, not that the tree has no objects.
std::shared_ptr<const std::vector<std::string>> LocalSnapshotRepository::known_tree_objects(
    std::string_view tree) const {
  std::lock_guard lock(valid_mutex_);
  for (const auto& [known, objects] : tree_objects_) {
    if (known == tree) return objects;
  }
  return nullptr;
}

// Replaces the entry of the same tree and appends it as the newest, so a tree remembered again
// moves to the back of the eviction order.
void LocalSnapshotRepository::remember_directory_ids(std::string_view tree,
                                                     SnapshotDirectoryIds ids) const {
  auto kept = std::make_shared<const SnapshotDirectoryIds>(std::move(ids));
  std::lock_guard lock(valid_mutex_);
  std::erase_if(directory_ids_, [&](const auto& known) { return known.first == tree; });
  directory_ids_.emplace_back(std::string(tree), std::move(kept));
  if (directory_ids_.size() > k_directory_id_trees) directory_ids_.erase(directory_ids_.begin());
}

std::shared_ptr<const SnapshotDirectoryIds> LocalSnapshotRepository::known_directory_ids(
    std::string_view revision) const {
  std::lock_guard lock(valid_mutex_);
  auto tree = commit_trees_.find(revision);
  if (tree == commit_trees_.end()) return nullptr;
  for (const auto& [known, ids] : directory_ids_) {
    if (known == tree->second) return ids;
  }
  return nullptr;
}

void LocalSnapshotRepository::remember_commit_parents(std::string_view revision,
                                                      std::vector<std::string> parents) const {
  std::lock_guard lock(valid_mutex_);
  commit_parents_.insert_or_assign(std::string(revision), std::move(parents));
}

// An empty outer optional means that this handle cannot tell and the caller has to find out
// otherwise. Stored answers come first, under the pair in the order given. Failing that, if one
// revision is an ancestor of the other, the ancestor is the merge base. For commits c, b, a, each
// the parent's child, asking about a and c walks from c through b and returns a.
std::optional<std::optional<std::string>> LocalSnapshotRepository::known_merge_base(
    const std::string& a, const std::string& b) const {
  std::lock_guard lock(valid_mutex_);
  if (auto found = merge_bases_.find({a, b}); found != merge_bases_.end()) return found->second;
  // A revision is its own merge base, but that is answered only for one this handle has met, so an
  // unknown id is not confirmed by accident.
  if (a == b) {
    if (valid_snapshots_.contains(a) || commit_parents_.contains(a)) return a;
    return std::nullopt;
  }
  // Whether `ancestor` is reachable from `start` through the parents this handle knows.
  auto reaches = [this](const std::string& start, const std::string& ancestor) {
    // The pointers and views refer to strings inside `commit_parents_` or to the arguments, which
    // holds only while `valid_mutex_` stays locked. `seen` keeps history that joins again at a
    // merge from being walked twice.
    std::vector<const std::string*> pending{&start};
    std::set<std::string_view> seen{start};
    while (!pending.empty()) {
      auto parents = commit_parents_.find(*pending.back());
      pending.pop_back();
      // A commit whose parents are not known ends this branch of the walk. A false result
      // therefore proves nothing about ancestry, which is why the function ends with unknown
      // instead of no base.
      if (parents == commit_parents_.end()) continue;
      for (const std::string& parent : parents->second) {
        if (parent == ancestor) return true;
        if (seen.insert(parent).second) pending.push_back(&parent);
      }
    }
    return false;
  };
  if (reaches(b, a)) return a;
  if (reaches(a, b)) return b;
  return std::nullopt;
}

namespace {

// The text kept under `key`, if any.
std::optional<std::string> kept_text(const std::map<std::string, std::string, std::less<>>& map,
                                     std::string_view key) {
  auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

}  // namespace

std::optional<std::string> LocalSnapshotRepository::known_reference(
    std::string_view reference) const {
  std::lock_guard lock(valid_mutex_);
  return kept_text(cloud_references_, reference);
}

void LocalSnapshotRepository::remember_reference(std::string_view reference,
                                                 std::string_view revision) const {
  std::lock_guard lock(valid_mutex_);
  cloud_references_.insert_or_assign(std::string(reference), std::string(revision));
}

bool LocalSnapshotRepository::known_valid_tree(std::string_view tree) const {
  std::lock_guard lock(valid_mutex_);
  return valid_trees_.contains(tree);
}

// Records a success and stays silent otherwise: a plan without a tree or over the limits simply
// leaves no entry. The limits are checked before the lock is taken, so other lookups do not wait
// for it.
void LocalSnapshotRepository::check_plan_limits(const SnapshotTreePlan& plan) const {
  if (!plan.tree() || !check_snapshot_tree_limits(plan.files(), *checks_)) return;
  std::lock_guard lock(valid_mutex_);
  trees_within_limits_.insert(*plan.tree());
}

bool LocalSnapshotRepository::known_within_limits(std::string_view tree) const {
  std::lock_guard lock(valid_mutex_);
  return trees_within_limits_.contains(tree);
}

bool LocalSnapshotRepository::known_present_object(std::string_view id) const {
  std::lock_guard lock(valid_mutex_);
  return present_objects_.contains(std::string(id));
}

void LocalSnapshotRepository::remember_present_objects(
    const std::vector<std::string>& objects) const {
  std::lock_guard lock(valid_mutex_);
  present_objects_.insert(objects.begin(), objects.end());
}

std::optional<std::string> LocalSnapshotRepository::known_snapshot_tree(
    std::string_view revision) const {
  std::lock_guard lock(valid_mutex_);
  return kept_text(commit_trees_, revision);
}

// An unknown tree gives default facts, the same as a tree for which nothing has been established.
SnapshotTreeFacts LocalSnapshotRepository::known_tree_facts(std::string_view tree) const {
  std::lock_guard lock(valid_mutex_);
  auto found = tree_facts_.find(tree);
  if (found == tree_facts_.end()) return {};
  return found->second;
}

// Merges instead of replacing: a digest missing from `facts` leaves the kept one alone, and
// `references_clean` stays true once set. Callers can thus report one fact at a time without
// erasing the others.
void LocalSnapshotRepository::remember_tree_facts(std::string_view tree,
                                                  const SnapshotTreeFacts& facts) const {
  std::lock_guard lock(valid_mutex_);
  SnapshotTreeFacts& kept = tree_facts_[std::string(tree)];
  if (facts.snapshot_digest) kept.snapshot_digest = facts.snapshot_digest;
  if (facts.projection_digest) kept.projection_digest = facts.projection_digest;
  kept.references_clean = kept.references_clean || facts.references_clean;
}

// The flag is set only after the full check succeeds, so a failed one is repeated at the next
// call. Afterwards only the shape is checked, without a scan or a Git process.
SnapshotGitResult<void> LocalSnapshotRepository::check_layout() const {
  if (!layout_checked_.load()) {
    CORVANE_TRY(check_repository_layout(*this));
    layout_checked_.store(true);
    return {};
  }
  return check_repository_shape(context_.repository_directory);
}

SnapshotGitResult<std::shared_ptr<LocalSnapshotRepository>> open_account_sync_repository(
    const fs::path& git_program, platform::ProcessOwner owner, const fs::path& root,
    const SnapshotSyncBinding& binding, std::shared_ptr<const SnapshotFormatChecks> checks) {
  if (!binding.validate()) return snapshot_git_failure(GitKind::RepositoryInvalid);
  CORVANE_TRY(require_real_directory(root));
  fs::path canonical_root = CORVANE_TRY(canonical_path(root));
  fs::path sync_folder = canonical_root / std::string(k_account_sync_folder);
  CORVANE_TRY(ensure_real_directory(sync_folder));
  fs::path canonical_folder = CORVANE_TRY(canonical_path(sync_folder));
  // If the sync folder resolves to another place than its name under the canonical root, a link
  // has been followed, and the folder is refused.
  if (!platform::paths_equal(canonical_folder, sync_folder)) {
    return snapshot_git_failure(GitKind::RepositoryInvalid);
  }
  std::string key = repository_key(binding);

  // The lock file sits beside the `.git` folder, not in it, so it can be taken before that folder
  // exists. It has to be held before the inspection below, which may create the repository.
  auto lock_file = platform::open_regular_file_nofollow(canonical_folder / (key + ".lock"));
  if (!lock_file) return snapshot_git_failure(GitKind::RepositoryInvalid);
  auto locked = platform::try_lock_open_file(std::move(*lock_file));
  if (!locked) return snapshot_git_failure(GitKind::Unavailable);
  // An outer error means that locking itself failed, while an empty inner value means that the
  // lock is already held elsewhere, reported as Busy.
  if (!locked->has_value()) return snapshot_git_failure(GitKind::Busy);

  // The rest of the handle; a failure from here on releases what was made, lock included.
  std::string name(k_snapshot_identity_name);
  std::string email(k_snapshot_identity_email);
  CORVANE_TRY(check_snapshot_identity(name, email));
  auto isolated = TempDirectory::create();
  if (!isolated) return snapshot_git_failure(GitKind::Unavailable);
  if (!platform::prepare_git_private_directory(isolated->path())) {
    return snapshot_git_failure(GitKind::Unavailable);
  }
  InspectedRepository inspected =
      CORVANE_TRY(inspect_repository_directory(canonical_folder / (key + ".git")));
  // Every Git command of this repository runs under the handle's lock, and ends with the
  // process that started it: a Git lock file left by a process that died is stale, and would
  // stop every later synchronization.
  if (!inspected.needs_init) platform::clear_stale_git_locks(inspected.path);
  SnapshotGitContext context{git_program,
                             inspected.path,
                             std::move(name),
                             std::move(email),
                             isolated->path(),
                             std::move(owner),
                             std::make_shared<std::atomic<bool>>(false)};
  std::shared_ptr<LocalSnapshotRepository> repository(
      new LocalSnapshotRepository(std::move(context), std::move(*isolated), std::move(checks)));
  // Initialisation needs the finished context, so it runs through the new handle, and the layout
  // check follows because it expects `config`, `HEAD`, `objects` and `refs` to exist.
  if (inspected.needs_init) CORVANE_TRY(init_snapshot_repository(repository->context()));
  CORVANE_TRY(repository->check_layout());
  // Until here the local `locked` owns the lock. An earlier return destroys `repository` before
  // `locked`, since locals go in reverse order, so the handle is gone before the lock is released.
  repository->lock_file_ = std::move(**locked);
  return repository;
}

}  // namespace corvane::host_services

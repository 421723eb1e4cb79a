#include "corvane/host_services/snapshot_git/store_operations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "corvane/base/hex.hpp"
#include "corvane/base/shared_work.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/host_services/snapshot_git/local_snapshot_repository.hpp"
#include "corvane/host_services/snapshot_git/tree_reading.hpp"
#include "corvane/persistence/artifacts/import_leftovers.hpp"
#include "corvane/platform/git/git_objects.hpp"
#include "corvane/platform/process/process_file.hpp"

namespace corvane::host_services {

struct WrittenTree {
  std::string id;
  std::string records;  // the `mktree -z` records of the tree
  std::string body;     // the tree object's body, whose id `id` is
};

// The ids of a node and of every directory below it; the `mktree -z` records of each, by node.
struct TreeIds {
  std::unordered_map<const TreeNode*, WrittenTree> trees;
};

struct PlannedTree {
  // Held apart so that the ids, kept by node address, survive moving the plan.
  std::unique_ptr<TreeNode> root = std::make_unique<TreeNode>();
  TreeIds ids;
  // Each distinct blob once, in path order: its id and its bytes.
  std::vector<std::pair<std::string, const std::string*>> blobs;
};

namespace {

using GitKind = SnapshotGitError::Kind;

std::string raw_id(std::string_view hex) {
  auto bytes = base::from_hex(hex);
  return std::string(bytes->begin(), bytes->end());
}

// The id and `mktree -z` records of `node`, its directories' ids given by `child_id`.
template <typename ChildId>
WrittenTree tree_of(const TreeNode& node, ChildId&& child_id) {
  using EntryKind = platform::GitTreeEntry::Kind;
  std::vector<platform::GitTreeEntry> entries;
  std::string records;
  const auto record = [&records](std::string_view mode, const std::string& id,
                                 const std::string& name) {
    records += mode;
    records += id;
    records += '\t';
    records += name;
    records.push_back('\0');
  };
  for (const auto& [name, blob] : node.files) {
    entries.push_back({name, blob.executable ? EntryKind::executable_file : EntryKind::file,
                       raw_id(blob.blob_id)});
    record(blob.executable ? "100755 blob " : "100644 blob ", blob.blob_id, name);
  }
  for (const auto& [name, child] : node.directories) {
    const std::string id = child_id(child);
    entries.push_back({name, EntryKind::directory, raw_id(id)});
    record("040000 tree ", id, name);
  }
  std::string body = platform::git_tree_body(std::move(entries));
  std::string id = platform::git_object_id_hex("tree", body);
  return {std::move(id), std::move(records), std::move(body)};
}

// Every tree below and including `node`, children before their parents.
std::string collect_trees(const TreeNode& node, std::vector<WrittenTree>& trees) {
  WrittenTree tree =
      tree_of(node, [&trees](const TreeNode& child) { return collect_trees(child, trees); });
  std::string id = tree.id;
  trees.push_back(std::move(tree));
  return id;
}

// Runs a `fast-import` into the repository. One that fails (a full disk, a cancelled pass) leaves
// an unfinished pack and a crash report that Git never removes, which go again. The handle holds
// the binding's lock, so no other process writes the repository, and its own pack writes take
// turns, so what is new after the run is this run's.
SnapshotGitResult<void> run_fast_import(const LocalSnapshotRepository& repository,
                                        const platform::GitCommand& command) {
  std::lock_guard lock(repository.pack_mutex());
  const std::filesystem::path& dir = repository.repository_directory();
  const std::set<std::string> before = persistence::import_leftovers(dir);
  auto output = run_git(repository.context(), command);
  if (!output || output->exit_code != 0) persistence::remove_new_import_leftovers(dir, before);
  if (!output) return std::unexpected(std::move(output).error());
  if (output->exit_code != 0) return snapshot_git_failure(GitKind::Unavailable);
  return {};
}

// Writes `trees`, children before their parents, as loose objects; `mktree` confirms that every
// entry of each is there, and its ids must be the ones computed here.
SnapshotGitResult<void> write_loose_trees(const SnapshotGitContext& context,
                                          const std::vector<const WrittenTree*>& trees) {
  std::string input;
  for (const WrittenTree* tree : trees) {
    input += tree->records;
    input.push_back('\0');
  }
  std::string printed = CORVANE_TRY(run_git_stdout(
      context, git_command(context).args({"mktree", "-z", "--batch"}).stdin(std::move(input))));
  // One id per tree, in input order, each exactly the one computed here.
  std::string_view rest = printed;
  for (const WrittenTree* tree : trees) {
    std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return snapshot_git_failure(GitKind::RevisionInvalid);
    std::string id = CORVANE_TRY(parse_revision_output(rest.substr(0, end + 1)));
    if (id != tree->id) return snapshot_git_failure(GitKind::Unavailable);
    rest.remove_prefix(end + 1);
  }
  if (!rest.empty()) return snapshot_git_failure(GitKind::RevisionInvalid);
  return {};
}

const std::string& compute_tree_ids(const TreeNode& node, TreeIds& ids) {
  WrittenTree computed = tree_of(
      node, [&ids](const TreeNode& child) -> std::string { return compute_tree_ids(child, ids); });
  WrittenTree& tree = ids.trees[&node];
  tree = std::move(computed);
  return tree.id;
}

// The trees below and including `node` that the handle does not know present, children before
// their parents, each with its node; a tree known present holds everything below it.
void collect_missing_trees(const LocalSnapshotRepository& repository, const TreeNode& node,
                           const TreeIds& ids,
                           std::vector<std::pair<const TreeNode*, const WrittenTree*>>& missing) {
  const WrittenTree& tree = ids.trees.at(&node);
  if (repository.known_present_object(tree.id)) return;
  for (const auto& [name, child] : node.directories) {
    (void)name;
    collect_missing_trees(repository, child, ids, missing);
  }
  missing.emplace_back(&node, &tree);
}

// The blob ids of the files in map order, worked out on a few threads for a large map; none for
// a small one, whose ids are worked out as the tree is built.
std::vector<std::string> blob_ids(const SnapshotFileMap& files) {
  constexpr std::size_t k_files_per_thread = 2048;
  constexpr std::size_t k_most_threads = 4;
  constexpr std::size_t k_chunk = 256;
  const std::size_t threads =
      base::shared_work_threads(files.size(), k_files_per_thread, k_most_threads);
  if (threads == 1) return {};
  std::vector<const std::string*> bytes;
  bytes.reserve(files.size());
  for (const auto& [path, file] : files) bytes.push_back(&file.bytes.str());
  std::vector<std::string> ids(files.size());
  base::share_out(0, (files.size() + k_chunk - 1) / k_chunk, threads, [&](std::size_t chunk, bool) {
    const std::size_t end = std::min(files.size(), (chunk + 1) * k_chunk);
    for (std::size_t i = chunk * k_chunk; i < end; ++i) {
      ids[i] = platform::git_object_id_hex("blob", *bytes[i]);
    }
    return true;
  });
  return ids;
}

SnapshotGitResult<PlannedTree> plan_tree(const SnapshotFileMap& files) {
  PlannedTree plan;
  std::unordered_set<std::string> seen;
  std::vector<std::string> ids = blob_ids(files);
  std::size_t index = 0;
  for (const auto& [path, file] : files) {
    std::string id =
        ids.empty() ? platform::git_object_id_hex("blob", file.bytes) : std::move(ids[index]);
    ++index;
    if (seen.insert(id).second) plan.blobs.emplace_back(id, &file.bytes.str());
    CORVANE_TRY(insert_tree_file(*plan.root, path, file.executable, std::move(id)));
  }
  compute_tree_ids(*plan.root, plan.ids);
  return plan;
}

// The ids of `node` and of every directory below it, by path ("" for `node` itself).
void collect_directory_ids(const TreeNode& node, const std::string& path, const TreeIds& ids,
                           SnapshotDirectoryIds& out) {
  out.emplace(path, ids.trees.at(&node).id);
  for (const auto& [name, child] : node.directories) {
    collect_directory_ids(child, path.empty() ? name : path + "/" + name, ids, out);
  }
}

SnapshotDirectoryIds directory_ids_of(const PlannedTree& plan) {
  SnapshotDirectoryIds ids;
  ids.reserve(plan.ids.trees.size());
  collect_directory_ids(*plan.root, "", plan.ids, ids);
  return ids;
}

SnapshotGitResult<void> check_commit_message(std::string_view message) {
  if (message.size() > k_commit_message_max_bytes || !base::is_valid_utf8(message) ||
      message.find('\0') != std::string_view::npos ||
      base::trim_unicode_white_space(message).empty()) {
    return snapshot_git_failure(GitKind::RevisionInvalid);
  }
  return {};
}

}  // namespace

namespace {

// The reference read with three questions: does it exist, is it symbolic, what does it name.
SnapshotGitResult<std::optional<std::string>> resolve_reference_step_by_step(
    const LocalSnapshotRepository& repository, std::string_view reference) {
  const SnapshotGitContext& context = repository.context();
  auto shown = CORVANE_TRY(run_git(
      context, git_command(context).args({"show-ref", "--verify", "--quiet"}).value(reference)));
  if (shown.exit_code == 1) return std::nullopt;
  if (shown.exit_code != 0) return snapshot_git_failure(GitKind::RepositoryInvalid);
  auto symbolic = CORVANE_TRY(
      run_git(context, git_command(context).args({"symbolic-ref", "--quiet"}).value(reference)));
  if (symbolic.exit_code != 1) return snapshot_git_failure(GitKind::RepositoryInvalid);
  std::string printed = CORVANE_TRY(run_git_stdout(
      context, git_command(context).args({"rev-parse", "--verify"}).value(reference)));
  return CORVANE_TRY(parse_revision_output(printed));
}

}  // namespace

SnapshotGitResult<std::optional<std::string>> resolve_reference(
    const LocalSnapshotRepository& repository, std::string_view reference) {
  // One listing answers all three; anything but a clean answer (a warning about a broken
  // reference, another form) is asked again step by step, which says what it always said.
  const SnapshotGitContext& context = repository.context();
  auto listed =
      run_git(context, git_command(context)
                           .arg("for-each-ref")
                           .option_value("--format=", "%(refname)%00%(symref)%00%(objectname)")
                           .value(reference));
  auto step_by_step = [&] { return resolve_reference_step_by_step(repository, reference); };
  if (!listed || listed->exit_code != 0 || !listed->stderr.empty()) return step_by_step();
  std::optional<std::string> found;
  for (std::string_view line : split_git_lines(listed->stdout)) {
    std::size_t first = line.find('\0');
    if (first == std::string_view::npos) return step_by_step();
    if (line.substr(0, first) != reference) continue;
    std::size_t second = line.find('\0', first + 1);
    if (second == std::string_view::npos || found) return step_by_step();
    if (second != first + 1) return snapshot_git_failure(GitKind::RepositoryInvalid);
    std::string_view id = line.substr(second + 1);
    if (!is_git_revision(id)) return step_by_step();
    found = std::string(id);
  }
  return found;
}

SnapshotGitResult<void> check_snapshot_tree_limits(const SnapshotFileMap& files,
                                                   const SnapshotFormatChecks& checks,
                                                   const SnapshotTreeLimits& limits) {
  std::unordered_set<std::string_view> entries;
  // Each file and, in a library, about one directory for every three files.
  entries.reserve(files.size() + files.size() / 2);
  std::uint64_t total = 0;
  for (const auto& [path, file] : files) {
    if (auto safe = checks.validate_safe_relative_path(path); !safe) {
      return std::unexpected(SnapshotGitError::format(safe.error()));
    }
    std::string_view view(path);
    if (static_cast<std::size_t>(std::count(view.begin(), view.end(), '/')) + 1 >
        limits.max_path_segments) {
      return snapshot_git_failure(GitKind::ResourceLimit);
    }
    total += file.bytes.size();
    entries.insert(view);
    for (std::size_t slash = view.find('/'); slash != std::string_view::npos;
         slash = view.find('/', slash + 1)) {
      entries.insert(view.substr(0, slash));
    }
    if (entries.size() > limits.max_entries || total > limits.max_bytes) {
      return snapshot_git_failure(GitKind::ResourceLimit);
    }
  }
  return {};
}

SnapshotGitResult<TreeNode> write_snapshot_blobs(const LocalSnapshotRepository& repository,
                                                 const SnapshotFileMap& files) {
  TreeNode root;
  std::set<std::string> written;
  auto stream = platform::ProcessFile::anonymous();
  if (!stream) return snapshot_git_failure(GitKind::Unavailable);
  auto put = [&stream](std::string_view bytes) {
    return stream->write_all(bytes.data(), bytes.size());
  };
  if (!put("feature done\n")) return snapshot_git_failure(GitKind::Unavailable);
  for (const auto& [path, file] : files) {
    if (auto safe = repository.format_checks().validate_safe_relative_path(path); !safe) {
      return std::unexpected(SnapshotGitError::format(safe.error()));
    }
    std::string id = platform::git_object_id_hex("blob", file.bytes);
    if (written.insert(id).second) {
      std::string header = fmt::format("blob\ndata {}\n", file.bytes.size());
      if (!put(header) || !put(file.bytes) || !put("\n")) {
        return snapshot_git_failure(GitKind::Unavailable);
      }
    }
    CORVANE_TRY(insert_tree_file(root, path, file.executable, std::move(id)));
  }
  if (written.empty()) return root;
  if (!put("done\n") || !stream->rewind()) return snapshot_git_failure(GitKind::Unavailable);

  platform::GitCommand command = git_command(repository.context());
  command.args({"fast-import", "--quiet"})
      .stdin_file(std::make_shared<platform::ProcessFile>(std::move(*stream)));
  CORVANE_TRY(run_fast_import(repository, command));
  return root;
}

SnapshotGitResult<std::string> write_tree_node(const LocalSnapshotRepository& repository,
                                               const TreeNode& node) {
  std::vector<WrittenTree> trees;
  std::string root_id = collect_trees(node, trees);
  std::vector<const WrittenTree*> written;
  written.reserve(trees.size());
  for (const WrittenTree& tree : trees) written.push_back(&tree);
  CORVANE_TRY(write_loose_trees(repository.context(), written));
  return root_id;
}

std::optional<std::string> snapshot_tree_id(const SnapshotFileMap& files) {
  auto plan = plan_tree(files);
  if (!plan) return std::nullopt;
  return plan->ids.trees.at(plan->root.get()).id;
}

std::optional<SnapshotDirectoryIds> snapshot_directory_ids(const SnapshotFileMap& files) {
  auto plan = plan_tree(files);
  if (!plan) return std::nullopt;
  return directory_ids_of(*plan);
}

SnapshotTreePlan::SnapshotTreePlan(const SnapshotFileMap& files) : files_(&files) {
  if (auto plan = plan_tree(files)) {
    planned_ = std::make_unique<PlannedTree>(std::move(*plan));
    tree_ = planned_->ids.trees.at(planned_->root.get()).id;
  }
}
SnapshotTreePlan::~SnapshotTreePlan() = default;
SnapshotTreePlan::SnapshotTreePlan(SnapshotTreePlan&&) noexcept = default;
SnapshotTreePlan& SnapshotTreePlan::operator=(SnapshotTreePlan&&) noexcept = default;

namespace {

// Trees written at once from this many on go into a pack of their own (`index-pack`), fewer are
// written loose (`mktree`): a library's first commit does not leave thousands of loose objects,
// which every later look-up of them pays for, and small writes do not pile up packs. The same
// rule as Git's own for what a fetch or `fast-import` brings.
constexpr std::size_t k_packed_trees = 100;

// Writes `trees` as a pack; their ids are those of their bodies, by construction.
SnapshotGitResult<void> write_tree_pack(const LocalSnapshotRepository& repository,
                                        const std::vector<const WrittenTree*>& trees) {
  std::vector<platform::GitPackObject> objects;
  objects.reserve(trees.size());
  for (const WrittenTree* tree : trees) objects.push_back({"tree", tree->body});
  const SnapshotGitContext& context = repository.context();
  std::lock_guard lock(repository.pack_mutex());
  std::string printed = CORVANE_TRY(run_git_stdout(
      context,
      git_command(context).args({"index-pack", "--stdin"}).stdin(platform::git_pack(objects))));
  if (!printed.starts_with("pack\t")) return snapshot_git_failure(GitKind::Unavailable);
  return {};
}

// Of `trees` (each id once), those Git does not hold: a handle that never met a tree may still
// find it there, and a pack should not repeat what Git has. One look-up for all.
SnapshotGitResult<std::vector<const WrittenTree*>> trees_git_lacks(
    const SnapshotGitContext& context, const std::vector<const WrittenTree*>& trees) {
  std::string requests;
  for (const WrittenTree* tree : trees) requests.append(tree->id).push_back('\n');
  std::string printed =
      CORVANE_TRY(run_git_stdout(context, git_command(context)
                                              .args({"cat-file", "--batch-check", "--buffer"})
                                              .stdin(std::move(requests))));
  const std::vector<std::string_view> lines = split_git_lines(printed);
  if (lines.size() != trees.size()) return snapshot_git_failure(GitKind::Unavailable);
  std::vector<const WrittenTree*> lacking;
  for (std::size_t i = 0; i < trees.size(); ++i) {
    if (lines[i] == trees[i]->id + " missing") {
      lacking.push_back(trees[i]);
    } else if (!lines[i].starts_with(trees[i]->id + " tree ")) {
      return snapshot_git_failure(GitKind::Unavailable);
    }
  }
  return lacking;
}

// Writes the objects of the plan that the handle does not know present (one `fast-import` for
// the blobs, one `mktree --batch` or `index-pack` for the trees, each only when there is
// something to write); the root tree's id. A tree known present holds everything below it, as Git's
// own index takes a tree it wrote, so the blobs written are those of the trees written, and
// `mktree` confirms that every entry of those is there. What a pass writes again after one changed
// file is the files of that file's directory and the trees on its path.
SnapshotGitResult<std::string> write_missing_objects(const LocalSnapshotRepository& repository,
                                                     const PlannedTree& plan) {
  const SnapshotGitContext& context = repository.context();
  const std::string& root_id = plan.ids.trees.at(plan.root.get()).id;
  std::vector<std::pair<const TreeNode*, const WrittenTree*>> missing;
  collect_missing_trees(repository, *plan.root, plan.ids, missing);
  if (missing.empty()) return root_id;

  std::unordered_set<std::string_view> wanted;
  for (const auto& [node, tree] : missing) {
    (void)tree;
    for (const auto& [name, blob] : node->files) {
      (void)name;
      if (!repository.known_present_object(blob.blob_id)) wanted.insert(blob.blob_id);
    }
  }
  std::vector<std::string> written_blobs;
  auto stream = platform::ProcessFile::anonymous();
  if (!stream) return snapshot_git_failure(GitKind::Unavailable);
  auto put = [&stream](std::string_view bytes) {
    return stream->write_all(bytes.data(), bytes.size());
  };
  if (!put("feature done\n")) return snapshot_git_failure(GitKind::Unavailable);
  for (const auto& [id, bytes] : plan.blobs) {
    if (!wanted.contains(id)) continue;
    std::string header = fmt::format("blob\ndata {}\n", bytes->size());
    if (!put(header) || !put(*bytes) || !put("\n")) {
      return snapshot_git_failure(GitKind::Unavailable);
    }
    written_blobs.push_back(id);
  }
  if (!written_blobs.empty()) {
    if (!put("done\n") || !stream->rewind()) return snapshot_git_failure(GitKind::Unavailable);
    platform::GitCommand command = git_command(context);
    command.args({"fast-import", "--quiet"})
        .stdin_file(std::make_shared<platform::ProcessFile>(std::move(*stream)));
    CORVANE_TRY(run_fast_import(repository, command));
    repository.remember_present_objects(written_blobs);
  }

  std::vector<const WrittenTree*> trees;
  std::vector<std::string> written_trees;
  std::unordered_set<std::string_view> listed;
  for (const auto& [node, tree] : missing) {
    (void)node;
    if (listed.insert(tree->id).second) {
      trees.push_back(tree);
      written_trees.push_back(tree->id);
    }
  }
  if (trees.size() >= k_packed_trees) {
    std::vector<const WrittenTree*> lacking = CORVANE_TRY(trees_git_lacks(context, trees));
    if (lacking.size() >= k_packed_trees) {
      CORVANE_TRY(write_tree_pack(repository, lacking));
    } else if (!lacking.empty()) {
      CORVANE_TRY(write_loose_trees(context, lacking));
    }
  } else {
    CORVANE_TRY(write_loose_trees(context, trees));
  }
  repository.remember_present_objects(written_trees);
  return root_id;
}

}  // namespace

// ---- the store operations of the repository handle ----

SnapshotGitResult<std::optional<std::string>> LocalSnapshotRepository::read_account_head() {
  CORVANE_TRY(check_layout());
  return resolve_reference(*this, k_account_head_ref);
}

SnapshotGitResult<SnapshotFileMap> LocalSnapshotRepository::read_snapshot_tree(
    const std::string& revision) {
  return read_revision_files(*this, revision);
}

SnapshotGitResult<void> LocalSnapshotRepository::verify_snapshot_tree(const std::string& revision) {
  return verify_revision_files(*this, revision);
}

SnapshotGitResult<std::string> LocalSnapshotRepository::write_snapshot_commit(
    const SnapshotFileMap& files, std::span<const std::string> parents,
    const SnapshotCommitRequest& request) {
  return write_planned_commit(SnapshotTreePlan(files), parents, request);
}

namespace {

// What every commit of the handle checks first: the layout, at most two distinct parents of the
// revision's form, the message and the time.
SnapshotGitResult<void> check_commit_request(const LocalSnapshotRepository& repository,
                                             std::span<const std::string> parents,
                                             const SnapshotCommitRequest& request) {
  CORVANE_TRY(repository.check_layout());
  if (parents.size() > 2 || (parents.size() == 2 && parents[0] == parents[1])) {
    return snapshot_git_failure(GitKind::RevisionInvalid);
  }
  for (const auto& parent : parents) CORVANE_TRY(parse_git_revision(parent));
  CORVANE_TRY(check_commit_message(request.message));
  if (request.time < 0) return snapshot_git_failure(GitKind::RevisionInvalid);
  return {};
}

SnapshotGitResult<std::string> commit_tree(const SnapshotGitContext& context,
                                           const std::string& tree,
                                           std::span<const std::string> parents,
                                           const SnapshotCommitRequest& request) {
  platform::GitCommand command = git_command(context);
  command.arg("commit-tree").value(tree);
  for (const auto& parent : parents) command.arg("-p").value(parent);
  std::string date = fmt::format("@{} +0000", request.time);
  command.env("GIT_AUTHOR_DATE", date).env("GIT_COMMITTER_DATE", date).stdin(request.message);
  std::string printed = CORVANE_TRY(run_git_stdout(context, command));
  return parse_revision_output(printed);
}

}  // namespace

SnapshotGitResult<std::string> LocalSnapshotRepository::write_planned_commit(
    const SnapshotTreePlan& plan, std::span<const std::string> parents,
    const SnapshotCommitRequest& request) {
  CORVANE_TRY(check_commit_request(*this, parents, request));
  const SnapshotFileMap& files = plan.files();
  // A tree this handle has already found valid passes the checks again: they read nothing but
  // the files, which its id names; so does the decoding of a tree whose facts say it decoded and
  // validated. A plan that fails waits for the checks, which speak first.
  if (!plan.tree() || !known_valid_tree(*plan.tree())) {
    if (!plan.tree() || !known_within_limits(*plan.tree())) {
      CORVANE_TRY(check_snapshot_tree_limits(files, *checks_));
    }
    if (!plan.tree() || !known_tree_facts(*plan.tree()).projection_digest) {
      if (auto valid = checks_->check_snapshot(files); !valid) {
        return std::unexpected(SnapshotGitError::format(valid.error()));
      }
    }
  }
  CORVANE_TRY(require_commits(*this, parents));
  if (!plan.planned()) {
    // The checks above refuse no such map, so the plan's own failure says why.
    CORVANE_TRY(plan_tree(files));
    return snapshot_git_failure(GitKind::TreeInvalid);
  }
  const PlannedTree& planned = *plan.planned();

  std::string tree = CORVANE_TRY(write_missing_objects(*this, planned));
  std::string revision = CORVANE_TRY(commit_tree(context_, tree, parents, request));
  // Its files were checked as a snapshot above and its trees as Git wrote them.
  remember_valid_snapshot(revision);
  remember_commit_parents(revision, std::vector<std::string>(parents.begin(), parents.end()));
  std::vector<std::string> objects;
  objects.reserve(planned.ids.trees.size());
  for (const auto& [node, written] : planned.ids.trees) {
    if (node != planned.root.get()) objects.push_back(written.id);
  }
  remember_snapshot_tree(revision, tree, objects);
  remember_directory_ids(tree, directory_ids_of(planned));
  return revision;
}

SnapshotGitResult<std::string> LocalSnapshotRepository::write_tree_commit(
    const SnapshotFileMap& files, std::string_view tree, std::span<const std::string> parents,
    const SnapshotCommitRequest& request) {
  // Known valid and present: its files were checked and its objects written or confirmed on
  // this handle, and objects are never removed while it holds the binding's lock.
  if (!known_valid_tree(tree) || !known_present_object(tree)) {
    return write_snapshot_commit(files, parents, request);
  }
  CORVANE_TRY(check_commit_request(*this, parents, request));
  CORVANE_TRY(require_commits(*this, parents));
  const std::string root(tree);
  std::string revision = CORVANE_TRY(commit_tree(context_, root, parents, request));
  remember_valid_snapshot(revision);
  remember_commit_parents(revision, std::vector<std::string>(parents.begin(), parents.end()));
  remember_snapshot_tree(revision, root, {});
  return revision;
}

SnapshotGitResult<void> LocalSnapshotRepository::advance_account_head(
    const std::optional<std::string>& expected, const std::string& revision) {
  std::optional<std::string> current = CORVANE_TRY(read_account_head());
  if (current != expected) return snapshot_git_failure(GitKind::HeadChanged);
  CORVANE_TRY(verify_revision_files(*this, revision));
  // An all-zero old value tells Git that the reference must not exist yet.
  std::string old_value = expected ? *expected : std::string(revision.size(), '0');
  auto updated = CORVANE_TRY(run_git(context_, git_command(context_)
                                                   .args({"update-ref", "--no-deref"})
                                                   .value(k_account_head_ref)
                                                   .value(revision)
                                                   .value(old_value)));
  if (updated.exit_code == 0) return {};
  std::optional<std::string> now = CORVANE_TRY(read_account_head());
  if (now == expected) return snapshot_git_failure(GitKind::Unavailable);
  return snapshot_git_failure(GitKind::HeadChanged);
}

SnapshotGitResult<std::optional<std::string>> LocalSnapshotRepository::merge_base(
    const std::string& a, const std::string& b) {
  if (std::optional<std::optional<std::string>> known = known_merge_base(a, b)) {
    CORVANE_TRY(check_layout());
    return *known;
  }
  const std::string both[] = {a, b};
  CORVANE_TRY(require_commits(*this, both));
  auto output = CORVANE_TRY(
      run_git(context_, git_command(context_).args({"merge-base", "--all"}).value(a).value(b)));
  if (output.exit_code != 0 && output.exit_code != 1) {
    return snapshot_git_failure(GitKind::Unavailable);
  }
  std::optional<std::string> base;
  // Several best ancestors print several lines, which no single revision parses.
  if (output.exit_code == 0) base = CORVANE_TRY(parse_revision_output(output.stdout));
  std::lock_guard lock(valid_mutex_);
  merge_bases_.emplace(std::pair{a, b}, base);
  return base;
}

}  // namespace corvane::host_services

/*
 * Keeps what a local repository has learnt about its snapshot commits in a record beside the
 * repository, so that a later store can take it up. keep_tree_knowledge gathers the commits the
 * store knows to be valid, with their tree, facts and subtree ids, and writes them.
 * restore_kept_knowledge decodes the record, has Git confirm the ids and hands them to the store.
 * The record is only an aid: when it is absent, damaged or made for another repository, nothing is
 * restored and no error is returned.
 */
#include "corvane/membership_sync/state/kept_tree_knowledge.hpp"

#include <fmt/format.h>

#include <charconv>
#include <unordered_set>

#include "corvane/base/hex.hpp"
#include "corvane/base/sha256.hpp"
#include "corvane/host_services/snapshot_git/local_snapshot_repository.hpp"
#include "corvane/host_services/snapshot_git/store_operations.hpp"
#include "corvane/platform/fs/file_ops.hpp"

namespace corvane::membership_sync {
namespace {

using host_services::LocalSnapshotRepository;

// The first line names the format and the repository. The format's number changes whenever the
// rules behind a recorded fact (the snapshot checks, the digests) change, so a record of other
// rules is ignored. Records of the first format also listed the blobs.
constexpr std::string_view k_format = "corvane-known-trees 2";
constexpr std::string_view k_sum = "sha256 ";

// Cuts the first line off `rest` and returns it without its newline. Text with no newline is
// returned whole and leaves `rest` empty, so a loop on `rest` ends.
std::string_view next_line(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  if (end == std::string_view::npos) {
    std::string_view line = rest;
    rest = {};
    return line;
  }
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  return line;
}

// Splits at single spaces: two in a row give an empty field between them, while one at the very
// end adds none. The fields are views into the caller's text, which must outlive them.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    const std::size_t space = line.find(' ');
    fields.push_back(line.substr(0, space));
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  return fields;
}

bool is_object_id(std::string_view text) { return base::is_lower_hex(text, 40); }

// An unknown digest is written as "-", which keeps the number of fields on a commit line fixed.
std::string_view digest_field(const std::optional<std::string>& digest) {
  return digest ? std::string_view(*digest) : std::string_view("-");
}

// Leaves `digest` untouched for "-", so the caller must pass in an empty one.
bool read_digest(std::string_view field, std::optional<std::string>& digest) {
  if (field == "-") return true;
  if (!base::is_lower_hex(field, 64)) return false;
  digest = std::string(field);
  return true;
}

const LocalSnapshotRepository* repository_of(const host_services::SnapshotGitStore& store) {
  return dynamic_cast<const LocalSnapshotRepository*>(&store);
}

// Only the directory's own name counts, so a record still matches when the parent directory has
// moved.
std::string repository_key_of(const LocalSnapshotRepository& repository) {
  return repository.repository_directory().filename().native();
}

// Whether Git confirms every commit of the record: a commit whose tree is the recorded one, and
// every recorded object present as a tree. One process for the whole record.
bool confirmed_by_git(const LocalSnapshotRepository& repository,
                      const std::vector<KeptSnapshotCommit>& commits) {
  std::string requests;
  // Holds the start of each answer line in the order of the requests. Git's batch mode answers in
  // that order, so answers and expectations are paired by position.
  std::vector<std::string> expected;
  std::unordered_set<std::string_view> asked;
  for (const KeptSnapshotCommit& commit : commits) {
    requests.append(commit.revision).append("\n");
    expected.push_back(commit.revision + " commit ");
    // Asks for the commit's root tree, so the answer starts with the tree's id and not the
    // commit's.
    requests.append(commit.revision).append("^{tree}\n");
    expected.push_back(commit.tree + " tree ");
  }
  for (const KeptSnapshotCommit& commit : commits) {
    for (const std::string& id : commit.objects) {
      // Trees shared between commits are asked for once. The views in `asked` point into
      // `commits`, which stays unchanged here.
      if (!asked.insert(id).second) continue;
      requests.append(id).push_back('\n');
      expected.push_back(id + " ");
    }
  }
  if (!repository.check_layout()) return false;
  const host_services::SnapshotGitContext& context = repository.context();
  auto checked =
      host_services::run_git(context, host_services::git_command(context)
                                          .args({"cat-file", "--batch-check", "--buffer"})
                                          .stdin(std::move(requests)));
  if (!checked || checked->exit_code != 0) return false;
  const std::vector<std::string_view> lines = host_services::split_git_lines(checked->stdout);
  if (lines.size() != expected.size()) return false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with(expected[i])) return false;
    // The first two answers for each commit were matched together with their type. With 3 commits,
    // answers 0 to 5 are theirs and answer 6 is the first object. An object's expected text ends
    // after its id, so an id followed by "missing" passes the test above and is refused by the
    // next one.
    if (i < 2 * commits.size()) continue;
    if (!lines[i].substr(expected[i].size()).starts_with("tree ")) return false;
  }
  return true;
}

// The ids of every tree below the root of `files`, whose tree is `tree`; none when the files do
// not form that tree. The handle's own list of the tree's objects when it keeps one (it wrote or
// read a commit of the tree), else worked out from the files.
std::optional<std::vector<std::string>> objects_of(const LocalSnapshotRepository& repository,
                                                   std::string_view revision, std::string_view tree,
                                                   const snapshot_format::SnapshotFiles& files) {
  std::vector<std::string> objects;
  if (std::shared_ptr<const std::vector<std::string>> known = repository.known_tree_objects(tree)) {
    // Starting with the root's id leaves it out of the result; confirmed_by_git asks for the root
    // through its commit.
    std::unordered_set<std::string_view> seen{tree};
    objects.reserve(known->size());
    for (const std::string& id : *known) {
      if (seen.insert(id).second) objects.push_back(id);
    }
    return objects;
  }
  const host_services::SnapshotGitStore& store = repository;
  std::shared_ptr<const host_services::SnapshotDirectoryIds> directories =
      store.known_directory_ids(revision);
  if (!directories) {
    auto computed = host_services::snapshot_directory_ids(files);
    if (!computed) return std::nullopt;
    directories = std::make_shared<const host_services::SnapshotDirectoryIds>(std::move(*computed));
  }
  // The empty path is the root directory. Its id must equal `tree`, or ids of other files would be
  // recorded under this tree.
  auto root = directories->find("");
  if (root == directories->end() || root->second != tree) return std::nullopt;
  // Directories with equal contents have the same id, which is listed once.
  std::unordered_set<std::string> seen{std::string(tree)};
  for (const auto& [path, id] : *directories) {
    if (!path.empty() && seen.insert(id).second) objects.push_back(id);
  }
  return objects;
}

}  // namespace

// The record lies next to the repository directory and takes its stem: "abc.git" gives "abc"
// followed by the suffix.
std::filesystem::path kept_knowledge_path(const LocalSnapshotRepository& repository) {
  const std::filesystem::path& directory = repository.repository_directory();
  return directory.parent_path() /
         (directory.stem().native() + std::string(k_kept_knowledge_suffix));
}

// Writes a header line, then for each commit a line of seven fields followed by its object ids,
// one per line, and last the sum. The count in the seventh field tells decode_kept_knowledge where
// the next commit line starts, so the layout must change in both functions together.
std::string encode_kept_knowledge(std::string_view repository_key,
                                  std::span<const KeptSnapshotCommit> commits) {
  std::string text = fmt::format("{} {}\n", k_format, repository_key);
  for (const KeptSnapshotCommit& commit : commits) {
    text += fmt::format("commit {} {} {} {} {} {}\n", commit.revision, commit.tree,
                        digest_field(commit.facts.snapshot_digest),
                        digest_field(commit.facts.projection_digest),
                        commit.facts.references_clean ? 1 : 0, commit.objects.size());
    for (const std::string& id : commit.objects) text.append(id).push_back('\n');
  }
  // Taken before the sum line is added, so it covers the header and every commit.
  const std::string sum = base::sha256_hex(text);
  text.append(k_sum).append(sum).push_back('\n');
  return text;
}

// All or nothing: one malformed line gives nullopt, not the commits read so far. A valid header
// and sum with no commits between them give an empty list.
std::optional<std::vector<KeptSnapshotCommit>> decode_kept_knowledge(
    std::string_view bytes, std::string_view repository_key) {
  // The sum line closes the record: a record cut short anywhere has none, or one that does not
  // match what comes before it.
  const std::size_t sum = bytes.rfind(k_sum);
  if (sum == std::string_view::npos || (sum > 0 && bytes[sum - 1] != '\n')) return std::nullopt;
  std::string_view body = bytes.substr(0, sum);
  // Comparing the whole tail also refuses a record with bytes after the sum line.
  if (bytes.substr(sum) != std::string(k_sum) + base::sha256_hex(body) + "\n") return std::nullopt;
  if (next_line(body) != std::string(k_format) + " " + std::string(repository_key)) {
    return std::nullopt;
  }
  std::vector<KeptSnapshotCommit> commits;
  while (!body.empty()) {
    // Tested before a further commit is read, so exactly k_kept_knowledge_commits are accepted and
    // one more refuses the record.
    if (commits.size() == k_kept_knowledge_commits) return std::nullopt;
    const std::vector<std::string_view> fields = fields_of(next_line(body));
    if (fields.size() != 7 || fields[0] != "commit" || !is_object_id(fields[1]) ||
        !is_object_id(fields[2]) || (fields[5] != "0" && fields[5] != "1")) {
      return std::nullopt;
    }
    KeptSnapshotCommit commit{std::string(fields[1]), std::string(fields[2]), {}, {}};
    if (!read_digest(fields[3], commit.facts.snapshot_digest) ||
        !read_digest(fields[4], commit.facts.projection_digest)) {
      return std::nullopt;
    }
    commit.facts.references_clean = fields[5] == "1";
    std::size_t count = 0;
    const std::string_view digits = fields[6];
    // `end` must reach the last character, so "12x" is refused. The count is bounded before the
    // reserve below, so a wrong number cannot ask for a huge allocation: with 82 bytes left, at
    // most 2 ids are accepted.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    // Each id takes 41 bytes, so a count above what is left is a damaged record.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        count > body.size() / 41) {
      return std::nullopt;
    }
    commit.objects.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view id = next_line(body);
      if (!is_object_id(id)) return std::nullopt;
      commit.objects.emplace_back(id);
    }
    commits.push_back(std::move(commit));
  }
  return commits;
}

// Returns the number of commits handed to the store, which is 0 when there is no usable record or
// the store knows them all already. One id that Git does not confirm refuses all of the remaining
// commits.
std::size_t restore_kept_knowledge(host_services::SnapshotGitStore& store) {
  const LocalSnapshotRepository* repository = repository_of(store);
  if (repository == nullptr) return 0;
  auto bytes = host_services::read_repository_file(kept_knowledge_path(*repository));
  if (!bytes || !*bytes) return 0;
  std::optional<std::vector<KeptSnapshotCommit>> commits =
      decode_kept_knowledge(**bytes, repository_key_of(*repository));
  if (!commits) return 0;
  // Commits the store already knows with the same tree are dropped, so Git is not run just for
  // them.
  std::erase_if(*commits, [&](const KeptSnapshotCommit& commit) {
    return repository->known_snapshot_tree(commit.revision) == commit.tree &&
           repository->known_valid_snapshot(commit.revision);
  });
  if (commits->empty() || !confirmed_by_git(*repository, *commits)) return 0;
  for (const KeptSnapshotCommit& commit : *commits) {
    repository->remember_snapshot_tree(commit.revision, commit.tree, commit.objects);
    repository->remember_valid_snapshot(commit.revision);
    repository->remember_tree_facts(commit.tree, commit.facts);
  }
  return commits->size();
}

// Replaces the whole record rather than adding to it. Revisions are taken in the given order up to
// k_kept_knowledge_commits, so earlier ones win when there are too many. Null files, revisions not
// known to be valid and repeats are passed over without using up a place.
void keep_tree_knowledge(
    const host_services::SnapshotGitStore& store,
    std::span<const std::pair<std::string, const snapshot_format::SnapshotFiles*>> revisions) {
  const LocalSnapshotRepository* repository = repository_of(store);
  if (repository == nullptr) return;
  std::vector<KeptSnapshotCommit> commits;
  std::unordered_set<std::string> trees;
  for (const auto& [revision, files] : revisions) {
    if (commits.size() == k_kept_knowledge_commits) break;
    if (files == nullptr || !repository->known_valid_snapshot(revision)) continue;
    const std::optional<std::string> tree = repository->known_snapshot_tree(revision);
    if (!tree || std::any_of(commits.begin(), commits.end(), [&](const KeptSnapshotCommit& kept) {
          return kept.revision == revision;
        })) {
      continue;
    }
    KeptSnapshotCommit commit{revision, *tree, repository->known_tree_facts(*tree), {}};
    // A tree already listed gives its objects once.
    if (trees.insert(*tree).second) {
      std::optional<std::vector<std::string>> objects =
          objects_of(*repository, revision, *tree, *files);
      if (!objects) {
        // Forgotten again, so that a later commit with the same tree tries its own files instead
        // of being listed without objects.
        trees.erase(*tree);
        continue;
      }
      commit.objects = std::move(*objects);
    }
    commits.push_back(std::move(commit));
  }
  const std::filesystem::path path = kept_knowledge_path(*repository);
  const std::string bytes = encode_kept_knowledge(repository_key_of(*repository), commits);
  // With nothing to keep, or a record above the size limit, the earlier record is removed too, so
  // that a later restore does not take up outdated entries.
  if (commits.empty() || bytes.size() > k_kept_knowledge_bytes) {
    (void)platform::remove_file(path);
    return;
  }
  // No flush: a record that a crash cuts short fails its sum and is ignored.
  std::filesystem::path written = path;
  written += ".new";
  (void)platform::remove_file(written);
  // The bytes go to the ".new" file first and take the final name only once they are all written.
  // If either step fails, the new file is removed and the function still returns normally, as a
  // missing record costs only repeated work.
  if (!platform::create_new_file_unflushed(written, bytes, 0600) ||
      !platform::rename_entry(written, path)) {
    (void)platform::remove_file(written);
  }
}

}  // namespace corvane::membership_sync

/*
 * Reads a commit's files through git child processes and returns them only when listing, sizes and
 * contents agree. read_revision_files first tries a fast path: one long listing, rewritten into
 * the shapes the shared parsers expect, then one batch with the commit and its blobs. When a git
 * run or a parse on that path fails, the step-by-step read starts over and its answer stands.
 * Order matters throughout: the listing's entries drive the requests, and answers are matched to
 * entries by position and id. The repository handle remembers what a read established, but only
 * once the files are accepted.
 */
#include "corvane/host_services/snapshot_git/tree_reading.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>
#include <unordered_set>

#include "corvane/base/utf8.hpp"
#include "corvane/host_services/snapshot_git/local_snapshot_repository.hpp"

namespace corvane::host_services {
namespace {

using GitKind = SnapshotGitError::Kind;

// Empty fields are kept, so "a  b" gives three fields and an empty text gives one. A doubled space
// therefore shifts or adds a field, which the callers' exact field checks refuse. The views point
// into the given text.
std::vector<std::string_view> split_spaces(std::string_view text) {
  std::vector<std::string_view> fields;
  for (;;) {
    std::size_t space = text.find(' ');
    fields.push_back(text.substr(0, space));
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return fields;
}

// Comparing with limit - size keeps the sum from wrapping. With limit 100 and total 70, size 40 is
// refused because 70 > 60, and total stays 70; size 30 passes and makes it 100.
bool add_checked(std::uint64_t& total, std::uint64_t size, std::uint64_t limit) {
  if (size > limit || total > limit - size) return false;
  total += size;
  return true;
}

SnapshotGitResult<std::string> run_for_output(const LocalSnapshotRepository& repository,
                                              const platform::GitCommand& command) {
  return run_git_stdout(repository.context(), command);
}

}  // namespace

SnapshotGitResult<void> require_commit(const LocalSnapshotRepository& repository,
                                       std::string_view revision) {
  // The form is checked before the text becomes a git argument, so a malformed revision starts no
  // git run here.
  if (!is_git_revision(revision)) return snapshot_git_failure(GitKind::RevisionInvalid);
  CORVANE_TRY(repository.check_layout());
  const SnapshotGitContext& context = repository.context();
  auto output =
      CORVANE_TRY(run_git(context, git_command(context).args({"cat-file", "-t"}).value(revision)));
  // cat-file -t names the object itself and does not follow a tag to its commit, so the id of an
  // annotated tag prints "tag" and is refused.
  if (output.exit_code != 0 || output.stdout != "commit\n") {
    return snapshot_git_failure(GitKind::RevisionInvalid);
  }
  return {};
}

// Checks a whole list with one git run when the batch confirms it. The form of each id is tested
// before anything else, so one malformed id fails the call whatever the others are. An empty list
// succeeds without the layout check.
SnapshotGitResult<void> require_commits(const LocalSnapshotRepository& repository,
                                        std::span<const std::string> revisions) {
  for (const std::string& revision : revisions) {
    if (!is_git_revision(revision)) return snapshot_git_failure(GitKind::RevisionInvalid);
  }
  if (revisions.empty()) return {};
  CORVANE_TRY(repository.check_layout());
  // A commit this handle read whole or wrote is still one: objects never change their kind.
  std::vector<std::string> unknown;
  for (const std::string& revision : revisions) {
    if (!repository.known_valid_snapshot(revision)) unknown.push_back(revision);
  }
  if (unknown.empty()) return {};
  // The span now views the local vector, so the requests and the index comparison below cover the
  // unknown ids only. The vector must not change after this.
  revisions = unknown;
  const SnapshotGitContext& context = repository.context();
  std::string requests;
  for (const std::string& revision : revisions) requests.append(revision).push_back('\n');
  auto checked = run_git(context, git_command(context)
                                      .args({"cat-file", "--batch-check", "--buffer"})
                                      .stdin(std::move(requests)));
  // The exit code alone proves little: batch-check also exits with zero when an object is missing
  // and reports that as a line "<id> missing". The line count, and the id and type at each index,
  // must match too.
  bool all_commits = checked && checked->exit_code == 0;
  if (all_commits) {
    std::vector<std::string_view> lines = split_git_lines(checked->stdout);
    all_commits = lines.size() == revisions.size();
    for (std::size_t i = 0; all_commits && i < lines.size(); ++i) {
      all_commits = lines[i].starts_with(revisions[i] + " commit ");
    }
  }
  if (all_commits) return {};
  // One at a time, for the answer a single check gives.
  for (const std::string& revision : revisions) CORVANE_TRY(require_commit(repository, revision));
  // Reached when the batch did not confirm the list although each single check passed; the call
  // still fails.
  return snapshot_git_failure(GitKind::RevisionInvalid);
}

// Turns "<mode> <type> <id>\t<path>" records, separated by NUL, into file entries that own their
// strings; directories are checked but not returned. A record of another kind, such as a symlink
// (120000) or a submodule (160000), fails the whole listing.
SnapshotGitResult<std::vector<TreeFileEntry>> parse_tree_listing(std::string_view bytes,
                                                                 const SnapshotFormatChecks& checks,
                                                                 const SnapshotTreeLimits& limits) {
  std::vector<TreeFileEntry> entries;
  std::unordered_set<std::string_view> seen;
  std::vector<std::string_view> directory_paths;
  while (!bytes.empty()) {
    // A last record without its NUL is still parsed: substr then takes the rest, and the prefix
    // removal empties the input.
    std::size_t end = bytes.find('\0');
    std::string_view record = bytes.substr(0, end);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (record.empty()) continue;

    if (!base::is_valid_utf8(record)) return snapshot_git_failure(GitKind::TreeInvalid);
    std::size_t tab = record.find('\t');
    if (tab == std::string_view::npos) return snapshot_git_failure(GitKind::TreeInvalid);
    std::string_view header = record.substr(0, tab);
    std::string_view path = record.substr(tab + 1);
    if (auto safe = checks.validate_safe_relative_path(path); !safe) {
      return std::unexpected(SnapshotGitError::format(safe.error()));
    }
    // Segments are slashes plus one: "a/b/c.txt" has two slashes and counts as three.
    std::size_t segments = 1 + static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
    if (segments > limits.max_path_segments) return snapshot_git_failure(GitKind::ResourceLimit);
    if (!seen.insert(path).second) return snapshot_git_failure(GitKind::TreeInvalid);

    std::vector<std::string_view> fields = split_spaces(header);
    if (fields.size() != 3) return snapshot_git_failure(GitKind::TreeInvalid);
    std::string_view mode = fields[0];
    std::string_view type = fields[1];
    std::string_view id = fields[2];
    if (mode == "040000" && type == "tree") {
      if (!is_git_revision(id)) return snapshot_git_failure(GitKind::RevisionInvalid);
      directory_paths.push_back(path);
    } else if ((mode == "100644" || mode == "100755") && type == "blob") {
      if (!is_git_revision(id)) return snapshot_git_failure(GitKind::RevisionInvalid);
      entries.push_back({std::string(path), std::string(id), mode == "100755"});
    } else {
      return snapshot_git_failure(GitKind::TreeInvalid);
    }
    // Files and directories share the set, so both count towards the limit and one path cannot be
    // listed as both. The test follows the insertion: exactly max_entries records pass and the
    // next one fails.
    if (seen.size() > limits.max_entries) return snapshot_git_failure(GitKind::ResourceLimit);
  }

  // A directory is there only for the files below it; an empty subtree is not a snapshot's.
  std::set<std::string_view> file_paths;
  // The set views strings owned by the entries, so the vector must not change while the set is in
  // use.
  for (const auto& entry : entries) file_paths.insert(entry.path);
  for (std::string_view directory : directory_paths) {
    // The slash keeps neighbours apart. For directory "a" with files "a-b" and "a/x", the search
    // for "a/" skips "a-b", which sorts before it, and lands on "a/x". With "a-b" alone the
    // directory counts as empty and the listing is refused.
    std::string prefix = std::string(directory) + "/";
    auto first = file_paths.lower_bound(prefix);
    if (first == file_paths.end() || !first->starts_with(prefix)) {
      return snapshot_git_failure(GitKind::TreeInvalid);
    }
  }
  return entries;
}

// Reads the size from a "<id> blob <size>" line, the form shared by the size and content answers.
// The expected id ties an answer to its entry; "<id> missing" has only two fields and is refused.
SnapshotGitResult<std::uint64_t> parse_object_header(std::string_view line,
                                                     std::string_view expected_id) {
  std::vector<std::string_view> fields = split_spaces(line);
  if (fields.size() != 3 || fields[1] != "blob" || fields[0] != expected_id) {
    return snapshot_git_failure(GitKind::TreeInvalid);
  }
  std::string_view digits = fields[2];
  // from_chars accepts no plus sign, so a single one is dropped first: "+12" reads as 12, while
  // "+" and "++12" fail the digit test.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return snapshot_git_failure(GitKind::TreeInvalid);
  }
  std::uint64_t size = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  // A number too large for 64 bits is all digits and gets this far; from_chars reports it as out
  // of range.
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return snapshot_git_failure(GitKind::TreeInvalid);
  }
  return size;
}

// Writes one line per entry in entry order, repeats included. Two paths with the same blob ask for
// it twice, and the parsers expect two answers, so sorting or removing duplicates would break the
// pairing.
std::string object_request_lines(const std::vector<TreeFileEntry>& entries) {
  std::string input;
  input.reserve(entries.size() * 65);
  for (const auto& entry : entries) {
    input += entry.blob_id;
    input.push_back('\n');
  }
  return input;
}

SnapshotGitResult<std::uint64_t> sum_object_sizes(std::string_view batch_check,
                                                  const std::vector<TreeFileEntry>& entries,
                                                  const SnapshotTreeLimits& limits) {
  if (!base::is_valid_utf8(batch_check)) return snapshot_git_failure(GitKind::TreeInvalid);
  std::vector<std::string_view> lines = split_git_lines(batch_check);
  // Too few lines are refused before the loop indexes them. Surplus lines are refused only after
  // the sum, so a tree above the byte limit reports ResourceLimit even if extra lines follow.
  if (lines.size() < entries.size()) return snapshot_git_failure(GitKind::TreeInvalid);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::uint64_t size = CORVANE_TRY(parse_object_header(lines[i], entries[i].blob_id));
    if (!add_checked(total, size, limits.max_bytes)) {
      return snapshot_git_failure(GitKind::ResourceLimit);
    }
  }
  if (lines.size() > entries.size()) return snapshot_git_failure(GitKind::TreeInvalid);
  return total;
}

// Consumes a header line, the content and a closing newline for each entry. Content is cut by its
// stated size and not by searching, so it may hold newlines or binary data. After the header "<id>
// blob 3", the bytes "abc\n" remain: index 3 is the newline, and four bytes are dropped.
SnapshotGitResult<SnapshotFileMap> parse_batch_objects(std::string_view bytes,
                                                       const std::vector<TreeFileEntry>& entries,
                                                       const SnapshotTreeLimits& limits) {
  SnapshotFileMap files;
  std::uint64_t total = 0;
  for (const auto& entry : entries) {
    if (bytes.empty()) return snapshot_git_failure(GitKind::TreeInvalid);
    std::size_t line_end = bytes.find('\n');
    if (line_end == std::string_view::npos) return snapshot_git_failure(GitKind::TreeInvalid);
    std::string_view header = bytes.substr(0, line_end);
    if (!base::is_valid_utf8(header)) return snapshot_git_failure(GitKind::TreeInvalid);
    std::uint64_t size = CORVANE_TRY(parse_object_header(header, entry.blob_id));
    if (!add_checked(total, size, limits.max_bytes)) {
      return snapshot_git_failure(GitKind::ResourceLimit);
    }
    bytes.remove_prefix(line_end + 1);
    // The length test comes first so that the index is in range. It also leaves size below the
    // remaining length, so size + 1 cannot wrap.
    if (bytes.size() <= size || bytes[size] != '\n') {
      return snapshot_git_failure(GitKind::TreeInvalid);
    }
    files.insert_or_assign(entry.path,
                           SnapshotFile{std::string(bytes.substr(0, size)), entry.executable});
    bytes.remove_prefix(size + 1);
  }
  // Leftover bytes mean the answers do not match the requests, so no files are returned.
  if (!bytes.empty()) return snapshot_git_failure(GitKind::TreeInvalid);
  return files;
}

namespace {

// The read as it always was, in its order of checks: the commit, the listing, the sizes, the
// contents. The fast read below falls back on it whenever it meets anything unusual, so every
// failure answers exactly as this one does.
SnapshotGitResult<SnapshotFileMap> read_revision_files_step_by_step(
    const LocalSnapshotRepository& repository, std::string_view revision) {
  CORVANE_TRY(require_commit(repository, revision));
  const SnapshotGitContext& context = repository.context();
  std::string listing = CORVANE_TRY(run_for_output(
      repository,
      git_command(context).args({"ls-tree", "-r", "-t", "-z", "--full-tree"}).value(revision)));
  std::vector<TreeFileEntry> entries =
      CORVANE_TRY(parse_tree_listing(listing, repository.format_checks()));
  // The entries own their paths and ids, so the listing is no longer needed.
  listing.clear();

  // The same request text serves both runs, so only the second may take it by move.
  std::string requests = object_request_lines(entries);
  std::string sizes = CORVANE_TRY(run_for_output(
      repository,
      git_command(context).args({"cat-file", "--batch-check", "--buffer"}).stdin(requests)));
  // Sizes first: a tree above the byte limit is refused before its contents are read.
  CORVANE_TRY(sum_object_sizes(sizes, entries));
  std::string contents = CORVANE_TRY(run_for_output(
      repository,
      git_command(context).args({"cat-file", "--batch", "--buffer"}).stdin(std::move(requests))));
  SnapshotFileMap files = CORVANE_TRY(parse_batch_objects(contents, entries));
  contents.clear();
  contents.shrink_to_fit();
  if (auto valid = repository.format_checks().check_snapshot(files); !valid) {
    return std::unexpected(SnapshotGitError::format(valid.error()));
  }
  // Must follow check_snapshot: require_commits and verify_revision_files skip their own checks
  // for a revision remembered as valid.
  repository.remember_valid_snapshot(revision);
  return files;
}

// The two strings take the shape of what two separate git runs would print, so the fast read can
// use the same parsers as the step-by-step one.
struct LongListing {
  std::string listing;  // the records without their size field
  std::string sizes;    // "<id> blob <size>" per blob record, in listing order
};

// `ls-tree -l` records ("<mode> <type> <id> <padded size>\t<path>") as the plain listing and
// the `cat-file --batch-check` answer they imply; none when a record has another form.
std::optional<LongListing> split_long_listing(std::string_view bytes) {
  LongListing out;
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\0');
    std::string_view record = bytes.substr(0, end);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (record.empty()) continue;
    std::size_t tab = record.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    std::string_view header = record.substr(0, tab);
    std::size_t first = header.find(' ');
    // A failed search hands npos on to the next one. Otherwise npos + 1 would wrap to 0 and search
    // from the start again; this way the one test on the third space covers all three.
    std::size_t second = first == std::string_view::npos ? first : header.find(' ', first + 1);
    std::size_t third = second == std::string_view::npos ? second : header.find(' ', second + 1);
    if (third == std::string_view::npos) return std::nullopt;
    std::string_view type = header.substr(first + 1, second - first - 1);
    std::string_view id = header.substr(second + 1, third - second - 1);
    std::string_view size = header.substr(third);
    // If only padding is left, the search gives npos, and the minimum turns that into removing
    // everything. The empty size is then refused.
    size.remove_prefix(std::min(size.find_first_not_of(' '), size.size()));
    if (size.empty() || size.find(' ') != std::string_view::npos) return std::nullopt;
    // For "100644 blob ab      12\ta.txt" the third space is the one right after "ab", so the
    // listing gets "100644 blob ab\ta.txt" and the sizes get "ab blob 12".
    out.listing.append(header.substr(0, third)).append(record.substr(tab));
    out.listing.push_back('\0');
    if (type == "blob") {
      out.sizes.append(id).append(" blob ").append(size).push_back('\n');
    } else if (size != "-") {
      return std::nullopt;
    }
  }
  return out;
}

// Both views point into the batch output and become invalid when that string is cleared.
struct CommitObject {
  std::string_view body;
  std::string_view rest;  // the answers after it
};

// The `cat-file --batch` answer's first object, which must be the commit asked for, and the rest.
std::optional<CommitObject> split_commit_object(std::string_view bytes, std::string_view revision) {
  std::size_t line_end = bytes.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  std::string header(bytes.substr(0, line_end));
  std::string prefix = std::string(revision) + " commit ";
  // ls-tree also accepts a tag or a tree, so a good listing does not prove a commit; this prefix
  // does. For a tag the header says "tag", and the caller falls back to the read that refuses it.
  if (!header.starts_with(prefix)) return std::nullopt;
  std::string_view digits = std::string_view(header).substr(prefix.size());
  std::uint64_t size = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  bytes.remove_prefix(line_end + 1);
  if (bytes.size() <= size || bytes[size] != '\n') return std::nullopt;
  return CommitObject{bytes.substr(0, size), bytes.substr(size + 1)};
}

// The root tree a commit names ("tree <id>" on its first line), or none.
std::optional<std::string> commit_tree(std::string_view body) {
  constexpr std::string_view k_tree = "tree ";
  if (!body.starts_with(k_tree)) return std::nullopt;
  std::string_view id = body.substr(k_tree.size(), 40);
  // The newline must come directly after 40 id characters, so a longer id gives none. For the
  // caller that is no failure: it checks the files in full and skips remembering trees.
  if (body.size() <= k_tree.size() + 40 || body[k_tree.size() + 40] != '\n') return std::nullopt;
  if (!is_git_revision(id)) return std::nullopt;
  return std::string(id);
}

// The parents a commit names ("parent <id>" lines after its tree line), or none when a line
// has another form.
std::optional<std::vector<std::string>> commit_parents(std::string_view body) {
  constexpr std::string_view k_parent = "parent ";
  std::vector<std::string> parents;
  std::size_t line = body.find('\n');
  while (line != std::string_view::npos) {
    std::string_view rest = body.substr(line + 1);
    // The first line of another kind ends the parents. A commit without parents gives an empty
    // list, which is distinct from none.
    if (!rest.starts_with(k_parent)) break;
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view id = rest.substr(k_parent.size(), end - k_parent.size());
    if (!is_git_revision(id)) return std::nullopt;
    parents.emplace_back(id);
    // Moves to the newline that ends this parent line. With 40-character ids the tree line's
    // newline is at 45, the parent line is 47 long, and 45 + 1 + 47 gives 93, its own newline.
    line += 1 + end;
  }
  return parents;
}

// The subtree ids of a `ls-tree -r -t` listing ("<mode> tree <id>\t<path>" records), each also
// by its path.
void collect_listed_trees(std::string_view listing, std::vector<std::string>& ids,
                          SnapshotDirectoryIds& directories) {
  // Ids are not checked again, because the caller passes a listing that parse_tree_listing has
  // already accepted.
  constexpr std::string_view k_tree = "040000 tree ";
  while (!listing.empty()) {
    std::size_t end = listing.find('\0');
    std::string_view record = listing.substr(0, end);
    listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
    if (!record.starts_with(k_tree)) continue;
    std::string_view id = record.substr(k_tree.size(), 40);
    ids.emplace_back(id);
    const std::size_t tab = record.find('\t');
    if (tab != std::string_view::npos) directories.emplace(record.substr(tab + 1), id);
  }
}

}  // namespace

SnapshotGitResult<SnapshotFileMap> read_revision_files(const LocalSnapshotRepository& repository,
                                                       std::string_view revision) {
  if (!is_git_revision(revision)) return snapshot_git_failure(GitKind::RevisionInvalid);
  // Runs before the remembered read is consulted, so a failed layout check also refuses a revision
  // read earlier.
  CORVANE_TRY(repository.check_layout());
  // A commit names its files by their hashes: what this handle read of it still holds.
  if (auto recent = repository.recently_read(revision)) return std::move(*recent);
  // Two processes: the listing with the blob sizes, then the commit and every blob in one
  // batch, whose first answer proves the revision a commit.
  const SnapshotGitContext& context = repository.context();
  auto step_by_step = [&] { return read_revision_files_step_by_step(repository, revision); };
  auto listed = run_git(context, git_command(context)
                                     .args({"ls-tree", "-r", "-t", "-l", "-z", "--full-tree"})
                                     .value(revision));
  if (!listed || listed->exit_code != 0) return step_by_step();
  std::optional<LongListing> split = split_long_listing(listed->stdout);
  // The split listing owns its text, so the raw output can go before the contents are fetched.
  listed->stdout.clear();
  if (!split) return step_by_step();
  auto entries = parse_tree_listing(split->listing, repository.format_checks());
  // The sizes are summed before the contents are requested, so a tree above the limit does not
  // reach the batch. The fallback then reports the limit itself.
  if (!entries || !sum_object_sizes(split->sizes, *entries)) return step_by_step();

  // The revision goes first because split_commit_object takes the first answer; what follows must
  // match the entries one for one.
  std::string requests = std::string(revision) + "\n" + object_request_lines(*entries);
  auto contents = run_git(
      context,
      git_command(context).args({"cat-file", "--batch", "--buffer"}).stdin(std::move(requests)));
  if (!contents || contents->exit_code != 0) return step_by_step();
  std::optional<CommitObject> commit = split_commit_object(contents->stdout, revision);
  if (!commit) return step_by_step();
  // The commit's body and rest are views into the batch output. The tree, parents and files are
  // therefore extracted as owned values before that output is cleared.
  const std::optional<std::string> tree = commit_tree(commit->body);
  std::optional<std::vector<std::string>> parents = commit_parents(commit->body);
  auto files = parse_batch_objects(commit->rest, *entries);
  contents->stdout.clear();
  contents->stdout.shrink_to_fit();
  if (!files) return step_by_step();
  // A tree this handle wrote or read before was checked then; the check reads only the files.
  if (!tree || !repository.known_valid_tree(*tree)) {
    if (auto valid = repository.format_checks().check_snapshot(*files); !valid) {
      return std::unexpected(SnapshotGitError::format(valid.error()));
    }
  }
  repository.remember_valid_snapshot(revision);
  // Parent lines of another form do not fail the read; the parents are just not remembered.
  if (parents) repository.remember_commit_parents(revision, std::move(*parents));
  if (tree) {
    std::vector<std::string> trees;
    // The empty path stands for the root tree, which ls-tree does not list itself; the subtrees
    // are added from the listing.
    SnapshotDirectoryIds directories{{std::string(), *tree}};
    collect_listed_trees(split->listing, trees, directories);
    std::vector<std::string> blobs;
    blobs.reserve(entries->size());
    for (const TreeFileEntry& entry : *entries) blobs.push_back(entry.blob_id);
    repository.remember_present_objects(blobs);
    repository.remember_snapshot_tree(revision, *tree, trees);
    repository.remember_directory_ids(*tree, std::move(directories));
    // Must come before the return, which moves the files out.
    repository.remember_read(revision, *files);
  }
  return std::move(*files);
}

// A revision already known as valid needs only the layout check. Another one is read in full and
// its files are dropped; that read also checks the form and the layout and leaves the revision
// remembered as valid.
SnapshotGitResult<void> verify_revision_files(const LocalSnapshotRepository& repository,
                                              std::string_view revision) {
  if (is_git_revision(revision) && repository.known_valid_snapshot(revision)) {
    return repository.check_layout();
  }
  CORVANE_TRY(read_revision_files(repository, revision));
  return {};
}

}  // namespace corvane::host_services

/*
 * Keeps artifact versions as Git commits in a bare repository, with one ref under refs/skills/ for
 * a center id, and reads a commit's files back. There are two ways in: record_content_version
 * writes blobs, trees and a commit object and leaves the ref to set_version_ref, while
 * prepare_content_versions builds a batch in memory that write_content_versions feeds to one
 * fast-import, which moves the refs itself. Blob, tree and batch commit ids are computed here
 * first and compared with what Git prints. The update-ref calls name the old value they expect, so
 * a ref changed in between makes them fail; rewind_version_ref and restore_batch_refs take moves
 * back.
 */
#include "corvane/persistence/artifacts/version_ledger.hpp"

#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "corvane/base/hex.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/json/write.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/content_scan.hpp"
#include "corvane/persistence/artifacts/import_leftovers.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/git/git_command.hpp"
#include "corvane/platform/git/git_objects.hpp"
#include "corvane/platform/process/process_file.hpp"
#include "corvane/platform/process/run_owned_process.hpp"

namespace corvane::persistence {
namespace {

namespace fs = std::filesystem;

// Goes in front of Git's own error text, so a failure of Git can be told from the fixed codes
// below.
constexpr const char* k_git_failed = "version_git_failed: ";
constexpr const char* k_ref_changed = "version_ref_changed";
constexpr const char* k_version_not_in_ledger = "version_not_in_ledger";
constexpr const char* k_version_tree_unreadable = "version tree cannot be read";
constexpr const char* k_unsafe_center = "unsafe center identifier";

// The id becomes the last part of a ref name and is written unquoted into fast-import and
// update-ref input, where a blank or a line feed would end the field. A slash would nest refs, so
// "a/b" is refused, as is an empty id. The ranges are spelled out so that no locale widens them.
bool valid_center_id(std::string_view id) {
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

std::string ref_name(std::string_view center_id) { return "refs/skills/" + std::string(center_id); }

// Git's output decoded as UTF-8, each invalid byte replaced by U+FFFD, then trimmed.
std::string lossy_trimmed(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t position = 0;
  while (position < bytes.size()) {
    std::size_t before = position;
    if (auto code = base::decode_utf8_at(bytes, position)) {
      // The decoder has moved `position` past the character, so its original bytes are copied
      // rather than encoded again.
      text.append(bytes.substr(before, position - before));
    } else {
      base::append_utf8(text, U'\uFFFD');
      // Steps on by exactly one byte from where the attempt began, so the loop always advances.
      // The cut-off sequence E2 82 therefore gives two replacement characters, one for each byte.
      position = before + 1;
    }
  }
  // The trim also takes off the line feed Git prints last, which lets callers compare a printed id
  // directly with a computed one.
  return std::string(base::trim_unicode_white_space(text));
}

// Only a process that could not be run or followed is an error here. One that ran and exited with
// another code than 0 is still a value, and the caller decides what that code means.
base::MessageResult<platform::ProcessOutput> run(const platform::ProcessOwner& owner,
                                                 const platform::ProcessCommand& command) {
  auto output = platform::run_owned_process(owner, command);
  if (!output) return fail(output.error().code);
  return std::move(*output);
}

base::MessageResult<platform::ProcessOutput> run(const platform::ProcessOwner& owner,
                                                 const platform::GitCommand& command) {
  auto output = platform::run_isolated_git(owner, command);
  if (!output) return fail(output.error().code);
  return std::move(*output);
}

// Works for both command types through the two `run` overloads, and turns a nonzero exit into an
// error. Callers for whom a nonzero exit is an ordinary answer use `run` instead.
template <typename Command>
base::MessageResult<std::string> run_checked(const platform::ProcessOwner& owner,
                                             const Command& command) {
  auto output = CORVANE_TRY(run(owner, command));
  return check_version_git_output(output);
}

// A command on the ledger's repository; outside values go in through `value`.
platform::GitCommand repository_git(const fs::path& git, const fs::path& repository) {
  return platform::GitCommand(platform::GitIsolation{git, repository, false, std::nullopt});
}

// The same, with an argument list that the program itself wrote.
platform::ProcessCommand repository_command(const fs::path& git, const fs::path& repository,
                                            const std::vector<std::string>& arguments) {
  platform::ProcessCommand command = repository_git(git, repository).process();
  command.args(arguments);
  return command;
}

// --- objects built from the artifact's own content -------------------------------------------

using ObjectId = std::string;  // raw 20 bytes

// Tree bodies hold ids as raw bytes, while Git prints them and commits name them as hex digits, so
// 20 bytes become 40 characters here.
std::string hex_of(const ObjectId& id) { return base::to_hex(id); }

// One folder of the artifact while its trees are being built. The file pointers lead into the
// bundle's file list, which must neither grow nor go away while a node is in use.
struct TreeNode {
  std::map<std::string, TreeNode> folders;
  std::map<std::string, const ContentFile*> files;
};

// `body` is the exact text that `id` was hashed from. It is kept so that the same bytes can later
// be given to Git.
struct BuiltTree {
  ObjectId id;
  std::string body;
};

// Every tree of the artifact, children before their parents; the root comes last.
ObjectId build_tree(const TreeNode& node, std::vector<BuiltTree>& trees,
                    const std::map<const ContentFile*, ObjectId>& blob_ids) {
  using Kind = platform::GitTreeEntry::Kind;
  // A parent's body holds the ids of its child trees, so the recursion must finish the children
  // first. For a single file a/b.txt the tree of `a` is pushed first and the root second. Two
  // folders with equal content give two entries with the same id, which does no harm, as Git then
  // prints that id twice as well.
  std::vector<platform::GitTreeEntry> entries;
  for (const auto& [name, child] : node.folders) {
    entries.push_back({name, Kind::directory, build_tree(child, trees, blob_ids)});
  }
  for (const auto& [name, file] : node.files) {
    entries.push_back(
        {name, file->executable ? Kind::executable_file : Kind::file, blob_ids.at(file)});
  }
  std::string body = platform::git_tree_body(std::move(entries));
  ObjectId id = platform::git_object_id("tree", body);
  trees.push_back({id, std::move(body)});
  return id;
}

// Finds the node for a slash-separated path and makes the missing ones on the way. Empty and "."
// parts are passed over, so "a//b/." leads to `b` under `a`, and an empty path gives the root
// itself. The reference stays valid while other nodes are added, since a std::map does not move
// its elements.
TreeNode& node_at(TreeNode& root, std::string_view path) {
  TreeNode* node = &root;
  std::size_t position = 0;
  while (position <= path.size()) {
    std::size_t end = path.find('/', position);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(position, end - position);
    // After the last part this becomes path.size() + 1, which ends the loop, whose condition still
    // allows position == path.size().
    position = end + 1;
    if (name.empty() || name == ".") continue;
    node = &node->folders[std::string(name)];
  }
  return *node;
}

// A path as `hash-object --stdin-paths` reads it: C-quoted when plain lines would not carry it.
std::string stdin_path_line(const std::string& path) {
  // A quote matters only as the first character, where Git takes it for the start of a quoted
  // path. The same line format serves the fast-import stream in prepare_content_versions.
  bool plain = !path.empty() && path.front() != '"';
  // The bytes are read as unsigned so that those from 0x80 up, as in UTF-8 names, do not count as
  // below 0x20. They go through unchanged.
  for (unsigned char c : path) {
    if (c < 0x20 || c == '\\' || c == 0x7f) plain = false;
  }
  if (plain) return path + "\n";
  std::string quoted = "\"";
  for (unsigned char c : path) {
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          // Git reads an octal escape as exactly three digits, hence the padding: byte 0x01
          // becomes \001, and a digit that follows it in the name cannot join the escape.
          quoted += fmt::format("\\{:03o}", c);
        } else {
          quoted += static_cast<char>(c);
        }
    }
  }
  return quoted + "\"\n";
}

// Writes objects with hash-object and checks that Git named each one as computed here.
base::MessageResult<void> write_objects(const VersionLedger& ledger, const fs::path& git,
                                        bool trees, const std::vector<fs::path>& paths,
                                        const std::vector<std::string>& expected_hex) {
  // With no paths there is nothing to write, as for an artifact without files, and Git is not
  // started.
  if (paths.empty()) return {};
  std::string input;
  for (const auto& path : paths) input += stdin_path_line(path.native());
  platform::GitCommand command = repository_git(git, ledger.repository);
  // Without --no-filters Git could apply attributes or line-ending conversion, and would then
  // store other bytes than the artifact's and name them with another id.
  command.args({"hash-object", "-w", "--no-filters"});
  if (trees) command.args({"-t", "tree"});
  command.arg("--stdin-paths").stdin(std::move(input));
  std::string printed = CORVANE_TRY(run_checked(ledger.owner, command));
  std::string expected;
  // Git prints one id a line in the order of the paths. No line feed goes after the last one,
  // because run_checked has trimmed the output.
  for (const auto& id : expected_hex) expected += (expected.empty() ? "" : "\n") + id;
  // This also catches a file that changed between the scan and Git's own reading of it, since Git
  // opens the paths itself. Objects already written stay in the repository, but no ref has been
  // moved to them.
  if (printed != expected) return fail("version_content_mismatch");
  return {};
}

// An artifact read back through the health scan, with every object id computed here: the
// blobs in file order, the trees children first (the root last).
struct ArtifactObjects {
  ContentBundle bundle;
  std::vector<std::string> blob_hex;
  std::vector<BuiltTree> trees;
  ObjectId root_id;
  // A folder with no file anywhere below it, which only a tree written object by object keeps.
  bool has_empty_folder = false;
};

// True for a folder with nothing in it, as all_of holds for an empty range, and for one whose
// subfolders are all like that.
bool holds_no_file(const TreeNode& node) {
  if (!node.files.empty()) return false;
  return std::all_of(node.folders.begin(), node.folders.end(),
                     [](const auto& child) { return holds_no_file(child.second); });
}

// Looks below folders that do hold files too: with a/x.txt and an empty a/b, `a` passes the first
// test and the recursion then finds `b`. The node passed in is not judged itself, so an artifact
// with nothing in it at all counts as having no empty folder.
bool contains_empty_folder(const TreeNode& node) {
  return std::any_of(node.folders.begin(), node.folders.end(), [](const auto& child) {
    return holds_no_file(child.second) || contains_empty_folder(child.second);
  });
}

base::MessageResult<ArtifactObjects> compute_artifact_objects(const VersionLedger& ledger,
                                                              const std::string& artifact_hash) {
  ContentObservation seen =
      inspect_stored_artifact(ledger.content_root, artifact_hash, "", "version-ledger");
  if (seen.kind == ContentObservation::Kind::missing) return fail("managed artifact is missing");
  if (seen.kind == ContentObservation::Kind::unreadable) return fail(seen.reason);

  ArtifactObjects objects;
  objects.bundle = std::move(seen.bundle);
  TreeNode root;
  // The listed directories go in first because the file paths alone would never create a node for
  // an empty one, and has_empty_folder would miss it.
  for (const auto& directory : objects.bundle.directories) node_at(root, directory);
  std::map<const ContentFile*, ObjectId> blob_ids;
  // From here on `root` and `blob_ids` keep pointers to these elements, so the bundle had to be
  // moved into `objects` before this loop. Both are gone by the time `objects` is returned.
  for (const auto& file : objects.bundle.files) {
    std::string_view path = file.path;
    std::size_t slash = path.rfind('/');
    TreeNode& parent =
        slash == std::string_view::npos ? root : node_at(root, path.substr(0, slash));
    // "docs/a.txt" goes in as `a.txt` under the node `docs`, and a path without a slash goes into
    // the root.
    parent.files[std::string(slash == std::string_view::npos ? path : path.substr(slash + 1))] =
        &file;
    ObjectId id = platform::git_object_id("blob", file.bytes);
    blob_ids[&file] = id;
    // One id for each file in bundle order, repeats included. write_artifact_tree builds its path
    // list in the same order, and write_objects compares the two by position.
    objects.blob_hex.push_back(hex_of(id));
  }
  objects.has_empty_folder = contains_empty_folder(root);
  objects.root_id = build_tree(root, objects.trees, blob_ids);
  return objects;
}

// Writes the blobs from the artifact's own files and then the trees, and returns the root tree's
// hex id. Nothing refers to these objects until a commit names the tree, so a failure halfway
// leaves only unreferenced ones.
base::MessageResult<std::string> write_artifact_tree(const VersionLedger& ledger,
                                                     const fs::path& git,
                                                     const std::string& artifact_hash,
                                                     const fs::path& artifact_folder) {
  ArtifactObjects objects = CORVANE_TRY(compute_artifact_objects(ledger, artifact_hash));
  std::vector<fs::path> blob_paths;
  for (const auto& file : objects.bundle.files) blob_paths.push_back(artifact_folder / file.path);
  CORVANE_TRY(write_objects(ledger, git, false, blob_paths, objects.blob_hex));

  // Tree objects go through files of a private folder beside the artifacts, so that
  // recordings never share one; a crash may leave the folder, which nothing reuses.
  auto folder = platform::make_private_temp_directory(ledger.content_root / k_published_folder,
                                                      ".version-trees-");
  if (!folder) return fail(folder.error().message);
  std::vector<fs::path> tree_paths;
  std::vector<std::string> tree_hex;
  // File number i holds tree number i, and both lists grow together, so the ids line up with the
  // order in which Git reads the paths.
  for (std::size_t i = 0; i < objects.trees.size(); ++i) {
    fs::path path = *folder / std::to_string(i);
    if (auto made = platform::create_new_file(path, objects.trees[i].body, 0600); !made) {
      (void)platform::remove_tree(*folder);
      return fail(made.error().message);
    }
    tree_paths.push_back(path);
    tree_hex.push_back(hex_of(objects.trees[i].id));
  }
  // The result is kept rather than returned at once, so that the temporary folder goes away on
  // failure as well as on success.
  auto written = write_objects(ledger, git, true, tree_paths, tree_hex);
  (void)platform::remove_tree(*folder);
  if (!written) return std::unexpected(written.error());
  return hex_of(objects.root_id);
}

// Whether `git init` made the repository whole enough for Git to take it as one: its HEAD, its
// references' and its objects' folders. A disk that filled during the init leaves some of them.
bool repository_made(const VersionLedger& ledger) {
  auto head = platform::resolve_entry(ledger.repository / "HEAD");
  auto refs = platform::resolve_entry(ledger.repository / "refs");
  auto objects = platform::resolve_entry(ledger.repository / "objects");
  return head && head->is_regular_file() && refs && refs->is_directory() && objects &&
         objects->is_directory();
}

// Does nothing for a repository that is already whole, so callers may run it before each write.
// The link test comes first, so a link is refused even when a complete repository lies behind it.
// A partly made folder goes through init again, which adds what is missing and keeps what is
// there.
base::MessageResult<void> ensure_repository(const VersionLedger& ledger, const fs::path& git) {
  // Git would follow a link there and keep the library's versions wherever it points.
  if (auto own = platform::inspect_entry(ledger.repository); own && own->is_symlink()) {
    return fail(ledger.repository.string() + " is a link");
  }
  if (repository_made(ledger)) return {};
  if (!ledger.repository.has_parent_path()) return fail("version repository has no parent");
  if (auto made = platform::make_directories(ledger.repository.parent_path()); !made) {
    return fail(made.error().message);
  }
  platform::GitCommand command(platform::GitIsolation{git, std::nullopt, false, std::nullopt});
  command.args({"init", "--bare"}).end_of_options().operand(ledger.repository.native());
  CORVANE_TRY(run_checked(ledger.owner, command));
  return {};
}

// Both ways of recording use this text. The batch hashes it into the commit id it computes, so it
// must reach Git byte for byte, without a line feed at the end.
std::string version_message(const std::string& center_id, const std::string& artifact_hash,
                            const std::string& reason, std::int64_t time) {
  return fmt::format("center-id: {}\nartifact-hash: {}\nreason: {}\ntime: {}", center_id,
                     artifact_hash, reason, time);
}

// Takes its length from a real id, so a 40-digit revision gives 40 zeros.
std::string zero_id_like(const std::string& id) { return std::string(id.size(), '0'); }

}  // namespace

platform::ProcessCommand isolated_git_command(const fs::path& git) {
  return platform::GitCommand(platform::GitIsolation{git, std::nullopt, false, std::nullopt})
      .process();
}

// On success what Git wrote to standard error is dropped. On failure it is the whole explanation
// and standard output is dropped.
base::MessageResult<std::string> check_version_git_output(const platform::ProcessOutput& output) {
  if (output.exit_code == 0) return lossy_trimmed(output.stdout);
  return fail(k_git_failed + lossy_trimmed(output.stderr));
}

// Any nonzero exit gives an empty result, so a missing ref and a damaged repository look alike
// here. read_version_ref is the one that tells them apart.
base::MessageResult<std::optional<std::string>> git_rev_parse_ref(
    const platform::ProcessOwner& owner, const fs::path& git, const fs::path& repository,
    const std::string& a, const std::string& b, const std::string& c) {
  auto output = CORVANE_TRY(run(owner, repository_command(git, repository, {a, b, c})));
  if (output.exit_code != 0) return std::nullopt;
  return lossy_trimmed(output.stdout);
}

base::MessageResult<void> run_version_git(const platform::ProcessOwner& owner, const fs::path& git,
                                          const fs::path& repository,
                                          const std::vector<std::string>& arguments) {
  CORVANE_TRY(run_checked(owner, repository_command(git, repository, arguments)));
  return {};
}

base::MessageResult<std::optional<std::string>> read_version_ref(const VersionLedger& ledger,
                                                                 const fs::path& git,
                                                                 const std::string& center_id) {
  // for-each-ref answers an absent ref with empty output and exit 0, so any failure is a real
  // one: a damaged repository must not pass for a skill without versions.
  std::string printed =
      CORVANE_TRY(run_checked(ledger.owner, repository_git(git, ledger.repository)
                                                .args({"for-each-ref", "--format=%(objectname)"})
                                                .value(ref_name(center_id))));
  if (printed.empty()) return std::nullopt;
  // A for-each-ref pattern also matches refs below it, as refs/skills/a matches refs/skills/a/b.
  // With several lines there is no single commit to return.
  if (printed.find('\n') != std::string::npos) return fail(k_ref_changed);
  return printed;
}

// Prepares a version without moving the ref. The result carries the ref's present commit and, when
// `record` is set, the new one, which set_version_ref can then put in place.
base::MessageResult<RecordedContentVersion> record_content_version(
    const VersionLedger& ledger, const fs::path& git, const std::string& center_id,
    const std::string& artifact_hash, const std::string& reason, bool record,
    const std::optional<std::string>& expected_previous) {
  CORVANE_TRY(ensure_repository(ledger, git));
  // Without `record` only the ref's present commit is looked up. The artifact is not read, and a
  // failing rev-parse simply counts as no previous version.
  if (!record) {
    auto output = CORVANE_TRY(run(ledger.owner, repository_git(git, ledger.repository)
                                                    .args({"rev-parse", "--verify"})
                                                    .value(ref_name(center_id))));
    std::optional<std::string> previous;
    if (output.exit_code == 0) previous = lossy_trimmed(output.stdout);
    return RecordedContentVersion{previous, std::nullopt};
  }
  if (!valid_center_id(center_id)) return fail(k_unsafe_center);
  std::optional<std::string> previous = CORVANE_TRY(read_version_ref(ledger, git, center_id));
  if (auto checked = check_artifact_hash(artifact_hash); !checked) {
    return fail(checked.error().message());
  }
  fs::path artifact_folder = artifact_path(ledger.content_root, artifact_hash);
  if (!artifact_folder.has_parent_path()) return fail("Artifact has no parent");

  std::string tree = CORVANE_TRY(write_artifact_tree(ledger, git, artifact_hash, artifact_folder));

  // The caller's expectation wins over what the ref says now. If the ref is at B and A was
  // expected, the new commit has A as its parent while the result reports B; set_version_ref with
  // A as the old value then refuses the move.
  std::optional<std::string> parent = expected_previous ? expected_previous : previous;
  platform::GitCommand commit = repository_git(git, ledger.repository);
  commit.arg("commit-tree").value(tree);
  if (parent) commit.arg("-p").value(base::trim_unicode_white_space(*parent));
  // The message goes in on standard input: with -m Git would add a line feed after the last
  // line, and the stored message has none.
  std::string message =
      version_message(center_id, artifact_hash, reason, now_unix_seconds(*ledger.clock));
  // commit-tree needs a name and an address for author and committer. Given here, they do not
  // depend on the user's Git configuration.
  commit.env("GIT_AUTHOR_NAME", k_version_author_name);
  commit.env("GIT_AUTHOR_EMAIL", k_version_author_email);
  commit.env("GIT_COMMITTER_NAME", k_version_author_name);
  commit.env("GIT_COMMITTER_EMAIL", k_version_author_email);
  commit.stdin(std::move(message));
  std::string commit_id = CORVANE_TRY(run_checked(ledger.owner, commit));

  PreparedContentVersion version{base::Uuid::new_v7(*ledger.clock).to_string(),
                                 center_id,
                                 artifact_hash,
                                 commit_id,
                                 reason,
                                 now_unix_seconds(*ledger.clock)};
  return RecordedContentVersion{previous, std::move(version)};
}

namespace {

// Only lowercase digits pass, as Git prints them, so ids can be compared as plain text. It also
// keeps names such as HEAD~1 out of places where Git would resolve them.
bool is_commit_hex(std::string_view text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The ledger's identity with a raw time, as both the commit body and fast-import write it.
std::string ledger_identity(std::int64_t time) {
  // The batch hashes this text into the commit body and also sends it to fast-import. Both must be
  // the same bytes, or Git's commit id would differ from the computed one.
  return fmt::format("{} <{}> {} +0000", k_version_author_name, k_version_author_email, time);
}

// The count covers the bytes alone and not the line feed after them: "abc" becomes "data 3", then
// "abc". Since Git reads by count, the content may hold line feeds or whole command lines without
// being taken for commands.
void append_data(std::string& stream, std::string_view bytes) {
  stream += fmt::format("data {}\n", bytes.size());
  stream.append(bytes);
  stream += '\n';
}

// Puts every ref of the batch that the batch moved (it names one of the batch's commits,
// `written` holding the ids Git printed) back to its previous commit, or deletes it when there
// was none, in one `update-ref --stdin` transaction. A ref the batch never touched stays.
base::MessageResult<void> restore_batch_refs(const VersionLedger& ledger, const fs::path& git,
                                             const ContentVersionBatch& batch,
                                             const std::vector<std::string>& written) {
  std::string listing = CORVANE_TRY(
      run_checked(ledger.owner, repository_git(git, ledger.repository)
                                    .args({"for-each-ref", "--format=%(refname) %(objectname)"})
                                    .value("refs/skills/")));
  std::map<std::string, std::string, std::less<>> current;
  std::size_t position = 0;
  while (position < listing.size()) {
    std::size_t end = listing.find('\n', position);
    if (end == std::string::npos) end = listing.size();
    std::string_view line(listing.data() + position, end - position);
    position = end + 1;
    std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    current.emplace(std::string(line.substr(0, blank)), std::string(line.substr(blank + 1)));
  }
  std::string commands;
  std::size_t printed = 0;
  for (std::size_t i = 0; i < batch.requests.size(); ++i) {
    // A request without a version had no commit in the stream and no id printed, so it must not
    // advance `printed`. With versions for requests 0 and 2 only, the second printed id belongs to
    // request 2.
    if (!batch.versions[i]) continue;
    // Git may have stopped before printing all the ids. Those that are missing leave a null
    // pointer, and the computed id alone decides.
    const std::string* git_named = printed < written.size() ? &written[printed] : nullptr;
    ++printed;
    const ContentVersionRequest& request = batch.requests[i];
    auto found = current.find(ref_name(request.center_id));
    if (found == current.end()) continue;
    // Both ids are tried because a mismatch is one of the reasons for being here: the ref may then
    // name the commit as Git made it, not as it was computed.
    const bool ours = found->second == batch.versions[i]->git_revision ||
                      (git_named != nullptr && found->second == *git_named);
    if (!ours) continue;
    if (request.previous) {
      // The value just listed goes along as the old value, so a ref that moves after the listing
      // makes the whole transaction fail instead of being overwritten.
      commands += fmt::format("update {} {} {}\n", found->first, *request.previous, found->second);
    } else {
      commands += fmt::format("delete {} {}\n", found->first, found->second);
    }
  }
  if (commands.empty()) return {};
  platform::GitCommand update = repository_git(git, ledger.repository);
  update.args({"update-ref", "--stdin"}).stdin(std::move(commands));
  CORVANE_TRY(run_checked(ledger.owner, update));
  return {};
}

}  // namespace

// Computes everything without running Git or touching the repository. `versions` has one slot for
// each request, in the same order, while `stream` has parts only for the requests that got a
// version.
base::MessageResult<ContentVersionBatch> prepare_content_versions(
    const VersionLedger& ledger, const std::vector<ContentVersionRequest>& requests) {
  ContentVersionBatch batch;
  batch.requests = requests;
  // The clock is read once for the batch, so the messages, identities and returned records all
  // carry the same time.
  const std::int64_t time = now_unix_seconds(*ledger.clock);
  const std::string identity = ledger_identity(time);
  std::set<std::string, std::less<>> centers;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const ContentVersionRequest& request = requests[i];
    if (!valid_center_id(request.center_id)) return fail(k_unsafe_center);
    // Two commits on one ref would leave no single previous commit to put back if the batch fails.
    if (!centers.insert(request.center_id).second) {
      return fail("center " + request.center_id + " is named twice in one version batch");
    }
    // The text goes unquoted into the stream and the commit body, so anything but a full commit id
    // is refused before it gets there.
    if (request.previous && !is_commit_hex(*request.previous)) return fail(k_ref_changed);
    if (auto checked = check_artifact_hash(request.artifact_hash); !checked) {
      return fail(checked.error().message());
    }
    ArtifactObjects objects = CORVANE_TRY(compute_artifact_objects(ledger, request.artifact_hash));
    // fast-import is told about files only and cannot keep an empty folder, so its tree would not
    // have the id computed here. The empty slot marks the request as left out;
    // record_content_version can write such an artifact, as it stores each tree itself.
    if (objects.has_empty_folder) {
      batch.versions.emplace_back();
      continue;
    }
    const std::string message =
        version_message(request.center_id, request.artifact_hash, request.reason, time);
    // This is the commit object as Git stores it: header lines, a blank line, then the message.
    // Its hash is the revision that write_content_versions expects Git to print.
    std::string body = "tree " + hex_of(objects.root_id) + "\n";
    if (request.previous) body += "parent " + *request.previous + "\n";
    body += "author " + identity + "\ncommitter " + identity + "\n\n" + message;

    // Marks start at 1 because fast-import reserves 0. They follow the request's index, so a
    // skipped request leaves a gap: requests 0 and 2 get :1 and :3.
    std::string part = fmt::format("commit {}\nmark :{}\nauthor {}\ncommitter {}\n",
                                   ref_name(request.center_id), i + 1, identity, identity);
    append_data(part, message);
    if (request.previous) part += "from " + *request.previous + "\n";
    for (const ContentFile& file : objects.bundle.files) {
      part += file.executable ? "M 100755 inline " : "M 100644 inline ";
      part += stdin_path_line(file.path);
      append_data(part, file.bytes);
    }
    part += '\n';
    // The parts stay in memory until the batch is written, so the spare capacity left from
    // appending is given back.
    part.shrink_to_fit();
    batch.stream.push_back(std::move(part));
    batch.versions.push_back(PreparedContentVersion{
        base::Uuid::new_v7(*ledger.clock).to_string(), request.center_id, request.artifact_hash,
        platform::git_object_id_hex("commit", body), request.reason, time});
  }
  return batch;
}

// Succeeds only when Git exits with 0 and prints exactly the computed ids. When Git ran but either
// fails, the refs the batch moved are put back before the failure is returned.
base::MessageResult<void> write_content_versions(const VersionLedger& ledger, const fs::path& git,
                                                 const ContentVersionBatch& batch) {
  std::string trailer;
  std::string expected;
  for (std::size_t i = 0; i < batch.versions.size(); ++i) {
    if (!batch.versions[i]) continue;
    // Asks Git to print the commit behind each mark. The number must be the one
    // prepare_content_versions gave, so the index counts skipped requests too.
    trailer += fmt::format("get-mark :{}\n", i + 1);
    expected += (expected.empty() ? "" : "\n") + batch.versions[i]->git_revision;
  }
  // A batch in which no request got a version ends here, before a repository is made for it.
  if (expected.empty()) return {};
  // Together with --done this makes a stream that was cut short an error, where Git would
  // otherwise take the end of input for a normal finish.
  trailer += "done\n";
  CORVANE_TRY(ensure_repository(ledger, git));
  // The stream goes to Git from a file rather than from a copy of it in memory.
  auto input = platform::ProcessFile::anonymous();
  bool filled = input.has_value();
  for (std::size_t i = 0; filled && i < batch.stream.size(); ++i) {
    filled = input->write_all(batch.stream[i].data(), batch.stream[i].size()).has_value();
  }
  // Git reads from the file's current position, which is at the end after writing, so without the
  // rewind it would see no input.
  if (!filled || !input->write_all(trailer.data(), trailer.size()) || !input->rewind()) {
    return fail(std::string(platform::k_process_io_failed));
  }
  // Without --force Git creates a ref only where none is, and moves one only forward from the
  // commit it names: a ref that changed behind the batch is refused rather than overwritten.
  platform::GitCommand command = repository_git(git, ledger.repository);
  command.fast_import().arg("--done").stdin_file(
      std::make_shared<const platform::ProcessFile>(std::move(*input)));
  // What a failed import left goes again (a full disk leaves tens of MiB of unfinished pack); the
  // ledger runs under mutation.lock, so nothing else is writing such files meanwhile.
  const std::set<std::string> leftovers_before = import_leftovers(ledger.repository);
  auto output = run(ledger.owner, command);
  if (!output || output->exit_code != 0) {
    remove_new_import_leftovers(ledger.repository, leftovers_before);
  }
  if (!output) return std::unexpected(std::move(output).error());
  std::string printed = lossy_trimmed(output->stdout);
  if (output->exit_code == 0 && printed == expected) return {};
  // The ids are split out in printed order, perhaps fewer than expected, so that
  // restore_batch_refs can match them to the batch.
  std::vector<std::string> written;
  for (std::size_t position = 0; position < printed.size();) {
    std::size_t end = printed.find('\n', position);
    if (end == std::string::npos) end = printed.size();
    written.push_back(printed.substr(position, end - position));
    position = end + 1;
  }
  std::string failure = output->exit_code == 0 ? std::string("version_content_mismatch")
                                               : k_git_failed + lossy_trimmed(output->stderr);
  // If putting the refs back fails, that error is returned in place of the first one.
  CORVANE_TRY(restore_batch_refs(ledger, git, batch, written));
  return fail(std::move(failure));
}

// Moves the ref from `expected_old` to `new_revision`, or creates it when no old value is
// expected. Without a new revision there is nothing to do.
base::MessageResult<void> set_version_ref(const VersionLedger& ledger, const fs::path& git,
                                          const std::string& center_id,
                                          const std::optional<std::string>& expected_old,
                                          const std::optional<std::string>& new_revision) {
  if (!new_revision) return {};
  if (!valid_center_id(center_id)) return fail(k_unsafe_center);
  std::optional<std::string> current = CORVANE_TRY(read_version_ref(ledger, git, center_id));
  if (current) {
    // The ref being there already counts as success whatever old value was expected, so the same
    // call can be repeated.
    if (*current == *new_revision) return {};
    if (!expected_old || *expected_old != *current) return fail(k_ref_changed);
  } else if (expected_old) {
    return fail(k_ref_changed);
  }
  // Git checks the old value again; a ref created without one must not exist yet, which the
  // all-zero old value asks Git to enforce.
  std::string old_value = expected_old ? *expected_old : zero_id_like(*new_revision);
  CORVANE_TRY(run_checked(ledger.owner, repository_git(git, ledger.repository)
                                            .arg("update-ref")
                                            .value(ref_name(center_id))
                                            .value(*new_revision)
                                            .value(old_value)));
  return {};
}

// Takes back a move from `previous` to `current`, deleting the ref when there was no previous
// commit. It can be repeated: a ref already in the earlier state is a success, and one that names
// some third commit is left alone and reported as changed.
base::MessageResult<void> rewind_version_ref(const VersionLedger& ledger, const fs::path& git,
                                             const std::string& center_id,
                                             const std::optional<std::string>& previous,
                                             const std::optional<std::string>& current) {
  if (!current) return {};
  if (!valid_center_id(center_id)) return fail(k_unsafe_center);
  // A repository whose making failed (a disk full at the first take-in) holds no ref to move
  // back: the change that was to set one is undone by leaving it as it is. The next recording
  // makes the repository whole.
  if (!repository_made(ledger)) {
    if (!previous) return {};
    return fail(k_ref_changed);
  }
  std::optional<std::string> value = CORVANE_TRY(read_version_ref(ledger, git, center_id));
  if (!value) {
    if (!previous) return {};
    return fail(k_ref_changed);
  }
  if (previous && *value == *previous) return {};
  if (*value != *current) return fail(k_ref_changed);
  platform::GitCommand update = repository_git(git, ledger.repository);
  if (previous) {
    // update-ref takes the new value first and the old one second, so `previous` is where the ref
    // goes and `current` is what it must still hold.
    update.arg("update-ref").value(ref_name(center_id)).value(*previous).value(*current);
  } else {
    update.args({"update-ref", "-d"}).value(ref_name(center_id)).value(*current);
  }
  CORVANE_TRY(run_checked(ledger.owner, update));
  return {};
}

std::int64_t now_unix_seconds(const base::Clock& clock) {
  // A clock set before 1970 gives 0, so no negative time gets into a message or an identity line.
  return std::max<std::int64_t>(0, clock.unix_seconds());
}

// Lists the commit's files with ls-tree, then fetches their contents with a single cat-file call.
// Folders without files do not show up in such a listing, so the result does not tell of them.
base::MessageResult<std::vector<ContentFile>> read_version_files(const VersionLedger& ledger,
                                                                 const fs::path& git,
                                                                 const std::string& git_revision) {
  if (!is_commit_hex(git_revision)) return fail(k_version_not_in_ledger);
  // A version holds what a skill may hold: its listing and its bytes can be far larger than a
  // command's usual output.
  constexpr std::size_t k_per_entry = 4096 + 128;
  constexpr std::size_t k_listing_limit = content_contracts::k_skill_max_entries * k_per_entry;
  // The 128 bytes an entry leave room for what cat-file puts around each content: 40 digits of id,
  // " blob ", up to 20 digits of size and two line feeds make 68.
  constexpr std::size_t k_content_limit =
      content_contracts::k_skill_max_bytes + content_contracts::k_skill_max_entries * 128;
  auto listed = CORVANE_TRY(run(ledger.owner, repository_git(git, ledger.repository)
                                                  .args({"ls-tree", "-r", "-z", "--full-tree"})
                                                  .value(git_revision)
                                                  .output_limit(k_listing_limit)));
  if (listed.exit_code != 0) return fail(k_version_not_in_ledger);
  // "<mode> blob <object>\t<path>\0" per file.
  std::vector<ContentFile> files;
  std::vector<std::string> objects;
  std::string request;
  // With -z each entry ends in a NUL and its path comes unquoted, so a tab or line feed in a name
  // needs no decoding. Only the first tab separates the head from the path.
  for (std::size_t at = 0; at < listed.stdout.size();) {
    std::size_t end = listed.stdout.find('\0', at);
    if (end == std::string::npos) end = listed.stdout.size();
    const std::string_view line(listed.stdout.data() + at, end - at);
    at = end + 1;
    const std::size_t tab = line.find('\t');
    const std::string_view head = line.substr(0, tab);
    // The size is tested first, so the later substr calls stay in range. Entries that are not
    // plain files, such as links with mode 120000 or submodules, make the whole version unreadable
    // rather than being skipped.
    if (tab == std::string_view::npos || head.size() != 6 + 1 + 4 + 1 + 40 ||
        head.substr(6, 6) != " blob " ||
        (head.substr(0, 6) != "100644" && head.substr(0, 6) != "100755")) {
      return fail(k_version_tree_unreadable);
    }
    ContentFile file;
    file.path = std::string(line.substr(tab + 1));
    file.executable = head.substr(0, 6) == "100755";
    if (auto valid = validate_artifact_path(file.path); !valid) {
      return fail(valid.error().message());
    }
    files.push_back(std::move(file));
    // Six characters of mode and the six of " blob " come before the id, so it starts at 12 and
    // fills the remaining 40 of the 52. objects[i] always belongs to files[i].
    objects.emplace_back(head.substr(12));
    request += objects.back() + "\n";
  }
  if (files.empty()) return files;
  auto read = CORVANE_TRY(run(ledger.owner, repository_git(git, ledger.repository)
                                                .args({"cat-file", "--batch"})
                                                .stdin(std::move(request))
                                                .output_limit(k_content_limit)));
  if (read.exit_code != 0) return fail(k_git_failed + lossy_trimmed(read.stderr));
  // "<object> blob <size>\n<bytes>\n" per object, in the order asked.
  std::size_t at = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::size_t end = read.stdout.find('\n', at);
    if (end == std::string::npos) return fail(k_version_tree_unreadable);
    const std::string header = read.stdout.substr(at, end - at);
    const std::string expected = objects[i] + " blob ";
    // For an object it does not have, cat-file prints "<object> missing" and still exits with 0,
    // so this test is what notices the gap. It also confirms that the replies follow the order of
    // the request.
    if (!header.starts_with(expected)) return fail(k_version_tree_unreadable);
    std::size_t size = 0;
    const std::string digits = header.substr(expected.size());
    // stoull would accept leading blanks and a sign and would throw on an empty text, so only
    // digits may reach it.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
      return fail(k_version_tree_unreadable);
    }
    size = static_cast<std::size_t>(std::stoull(digits));
    at = end + 1;
    if (read.stdout.size() < at + size + 1) return fail(k_version_tree_unreadable);
    files[i].bytes = read.stdout.substr(at, size);
    // The extra one skips the line feed after the content. For a size of 3 the next header starts
    // 4 bytes further on, and line feeds within the content do not matter.
    at += size + 1;
  }
  return files;
}

}  // namespace corvane::persistence

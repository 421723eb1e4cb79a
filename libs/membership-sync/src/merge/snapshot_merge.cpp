#include "corvane/membership_sync/merge/snapshot_merge.hpp"

#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "corvane/base/shared_work.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/membership_sync/merge/json_merge.hpp"
#include "corvane/membership_sync/relations/snapshot_relations.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_json.hpp"
#include "corvane/snapshot_format/snapshot_validation.hpp"
#include "merge/file_table.hpp"
#include "merge/tree_merge.hpp"

namespace corvane::membership_sync {
namespace detail {
namespace {

// Git's file merges of one snapshot merge at once: each is a process that mostly waits for
// the system to start it and to write its files.
constexpr std::size_t k_most_text_merge_threads = 4;

bool same_file(const SnapshotFile* a, const SnapshotFile* b) {
  return a != nullptr && b != nullptr && *a == *b;
}

// Files that a JSON merge reads: ".json" documents, except inside a skill's content, which is
// the user's own text whatever its name.
bool merges_as_json(std::string_view path) {
  return path.size() >= 5 && path.ends_with(".json") &&
         path.find("/content/") == std::string_view::npos;
}

// Text that Git's file merge may see: no zero byte, valid UTF-8.
bool is_text(std::string_view bytes) {
  return bytes.find('\0') == std::string_view::npos && base::is_valid_utf8(bytes);
}

SnapshotConflict file_conflict(const std::string& path) {
  return SnapshotConflict{path, "", SnapshotConflictKind::file};
}

// The merged JSON document (none: the place holds no value), its field conflicts added.
FormatResult<std::optional<SnapshotFile>> merge_json(const std::string& path,
                                                     const SnapshotFile* base,
                                                     const SnapshotFile* local,
                                                     const SnapshotFile* remote,
                                                     std::vector<SnapshotConflict>& conflicts) {
  std::optional<json::Value> documents[3];
  const SnapshotFile* sides[3] = {base, local, remote};
  for (int i = 0; i < 3; ++i) {
    if (sides[i] != nullptr) {
      documents[i] = CORVANE_TRY(snapshot_format::read_snapshot_json(sides[i]->bytes));
    }
  }
  auto pointer = [&](int i) { return documents[i] ? &*documents[i] : nullptr; };
  std::optional<json::Value> merged =
      merge_json_documents(path, "", pointer(0), pointer(1), pointer(2), conflicts);
  if (!merged) return std::nullopt;
  std::string bytes = CORVANE_TRY(snapshot_format::write_snapshot_json(*merged));
  return SnapshotFile{std::move(bytes), false};
}

}  // namespace

PathDecision decide_path(const SnapshotFile* B, const SnapshotFile* L, const SnapshotFile* R) {
  using Kind = PathDecision::Kind;
  if (L != nullptr && same_file(L, R)) return {Kind::keep, L};
  if (B == nullptr && L != nullptr && R == nullptr) return {Kind::keep, L};
  if (B == nullptr && L == nullptr && R != nullptr) return {Kind::keep, R};
  if (B != nullptr && same_file(L, B) && R != nullptr) return {Kind::keep, R};
  // Deleted remotely and unchanged locally, deleted locally and unchanged remotely, or deleted
  // on both sides.
  if (B != nullptr && same_file(L, B) && R == nullptr) return {Kind::drop};
  if (B != nullptr && L == nullptr && same_file(R, B)) return {Kind::drop};
  if (L == nullptr && R == nullptr) return {Kind::drop};
  if (B != nullptr && L != nullptr && same_file(R, B)) return {Kind::keep, L};
  return {Kind::merge_content};
}

// Git's merges started as the walk finds them: a thread for each merge added, up to a few, each
// taking the next in the order added; a failed merge stops those not yet started, as a
// failure does in `run_git`.
class ContentMerges::EarlyGit {
 public:
  explicit EarlyGit(const SnapshotTextMerger& merger)
      : merger_(merger),
        most_threads_(
            base::shared_work_threads(k_most_text_merge_threads, 1, k_most_text_merge_threads)) {}
  ~EarlyGit() {
    {
      std::lock_guard lock(mutex_);
      closed_ = stopped_ = true;
    }
    ready_.notify_all();
  }

  void add(Merge& merge) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(&merge);
    }
    ready_.notify_one();
    if (threads_.size() < most_threads_) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        // The merges left waiting are run one by one when the merge commits.
      }
    }
  }

  // Waits until every merge added has been answered, or the first failure has stopped them.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
    threads_.clear();
    if (thrown_) std::rethrow_exception(thrown_);
  }

 private:
  void work() {
    for (;;) {
      Merge* merge = nullptr;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopped_ || closed_ || next_ < queue_.size(); });
        if (stopped_ || next_ >= queue_.size()) return;
        merge = queue_[next_++];
      }
      bool answered = false;
      try {
        merge->answer =
            merger_.merge_text(merge->base->bytes, merge->local->bytes, merge->remote->bytes);
        answered = merge->answer->has_value();
      } catch (...) {
        std::lock_guard lock(mutex_);
        if (!thrown_) thrown_ = std::current_exception();
      }
      if (!answered) {
        {
          std::lock_guard lock(mutex_);
          stopped_ = true;
        }
        ready_.notify_all();
        return;
      }
    }
  }

  const SnapshotTextMerger& merger_;
  const std::size_t most_threads_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Merge*> queue_;  // in the order added
  std::size_t next_ = 0;
  bool closed_ = false;
  bool stopped_ = false;
  std::exception_ptr thrown_;
  std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

ContentMerges::ContentMerges() = default;
ContentMerges::~ContentMerges() = default;

void ContentMerges::start_git_early(const SnapshotTextMerger& merger) {
  early_git_ = std::make_unique<EarlyGit>(merger);
}

std::size_t ContentMerges::add(std::string path, const SnapshotFile* base,
                               const SnapshotFile* local, const SnapshotFile* remote) {
  Merge& merge = merges_.emplace_back();
  merge.path = std::move(path);
  merge.base = base;
  merge.local = local;
  merge.remote = remote;
  if (early_git_) {
    settle(merge);
    if (merge.git) early_git_->add(merge);
  }
  return merges_.size() - 1;
}

void ContentMerges::settle(Merge& merge) const {
  if (merges_as_json(merge.path)) {
    auto merged = merge_json(merge.path, merge.base, merge.local, merge.remote, merge.conflicts);
    if (merged) {
      merge.file = std::move(*merged);
    } else {
      merge.status = std::unexpected(std::move(merged.error()));
    }
    return;
  }
  if (merge.base == nullptr || merge.local == nullptr || merge.remote == nullptr) {
    merge.conflicts.push_back(file_conflict(merge.path));
    return;
  }
  const SnapshotFile& base = *merge.base;
  const SnapshotFile& local = *merge.local;
  const SnapshotFile& remote = *merge.remote;
  const bool executable =
      remote.executable == base.executable || remote.executable == local.executable
          ? local.executable
          : remote.executable;
  if (local.bytes == remote.bytes || remote.bytes == base.bytes) {
    merge.file = SnapshotFile{local.bytes, executable};
  } else if (local.bytes == base.bytes) {
    merge.file = SnapshotFile{remote.bytes, executable};
  } else if (!is_text(base.bytes) || !is_text(local.bytes) || !is_text(remote.bytes)) {
    merge.conflicts.push_back(file_conflict(merge.path));
  } else {
    merge.git = true;
    merge.file = SnapshotFile{std::string(), executable};
  }
}

void ContentMerges::settle_without_git() {
  // Merges started early were settled as they were added.
  if (early_git_) return;
  for (Merge& merge : merges_) settle(merge);
}

bool ContentMerges::checks_independent_of_git() const {
  for (const Merge& merge : merges_) {
    if (!merge.status || !merge.conflicts.empty()) return false;
    if (merge.git && !in_skill_content(merge.path)) return false;
  }
  return true;
}

const SnapshotFile* ContentMerges::checked_file(std::size_t index) const {
  const Merge& merge = merges_[index];
  return merge.file ? &*merge.file : nullptr;
}

void ContentMerges::run_git(const SnapshotTextMerger& merger) {
  if (early_git_) {
    early_git_->finish();
    return;
  }
  std::vector<Merge*> with_git;
  for (Merge& merge : merges_) {
    if (merge.git) with_git.push_back(&merge);
  }
  base::share_out(
      0, with_git.size(), base::shared_work_threads(with_git.size(), 1, k_most_text_merge_threads),
      [&](std::size_t index, bool) {
        Merge& merge = *with_git[index];
        merge.answer =
            merger.merge_text(merge.base->bytes, merge.local->bytes, merge.remote->bytes);
        return merge.answer->has_value();
      });
}

FormatResult<void> ContentMerges::commit(const SnapshotTextMerger& merger, SnapshotFileMerge& out) {
  for (Merge& merge : merges_) {
    if (merge.git) {
      if (!merge.answer) {
        merge.answer =
            merger.merge_text(merge.base->bytes, merge.local->bytes, merge.remote->bytes);
      }
      host_services::TextMergeOutcome outcome = CORVANE_TRY(std::move(*merge.answer));
      if (auto* merged = std::get_if<host_services::TextMerged>(&outcome)) {
        merge.file->bytes = std::move(merged->text);
      } else {
        merge.file.reset();
        merge.conflicts.push_back(file_conflict(merge.path));
      }
    }
    CORVANE_TRY(std::move(merge.status));
    if (merge.file) out.files.insert_or_assign(merge.path, std::move(*merge.file));
    for (SnapshotConflict& conflict : merge.conflicts) out.conflicts.push_back(std::move(conflict));
  }
  return {};
}

FormatResult<void> ContentMerges::finish(const SnapshotTextMerger& merger, SnapshotFileMerge& out) {
  settle_without_git();
  run_git(merger);
  return commit(merger, out);
}

}  // namespace detail

namespace {

constexpr std::string_view k_library_prefix = "library/";
constexpr std::string_view k_object_document = "/object.json";
constexpr std::string_view k_sources_prefix = "sources/";
constexpr std::string_view k_source_document = "/source.json";

// Whether `path` lies inside one of the objects in conflict (directories ending in "/").
bool inside_conflicting_object(const std::string& path, const std::set<std::string>& objects) {
  if (objects.empty()) return false;
  for (std::size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (objects.contains(path.substr(0, slash + 1))) return true;
  }
  return false;
}

// The entries below `directory` of one side, in path order.
auto entries_below(const SnapshotFiles& files, std::string_view directory) {
  std::vector<std::pair<const std::string*, const SnapshotFile*>> entries;
  for (auto it = files.lower_bound(std::string(directory));
       it != files.end() && std::string_view(it->first).starts_with(directory); ++it) {
    entries.emplace_back(&it->first, &it->second);
  }
  return entries;
}

}  // namespace

std::optional<std::string> object_directory_of(std::string_view path) {
  if (path.starts_with(k_library_prefix) && path.ends_with(k_object_document)) {
    return std::string(path.substr(0, path.size() - k_object_document.size() + 1));
  }
  if (path.starts_with(k_sources_prefix) && path.ends_with(k_source_document)) {
    return std::string(path.substr(0, path.size() - k_source_document.size() + 1));
  }
  return std::nullopt;
}

std::optional<SnapshotConflict> object_deletion_conflict(std::string_view directory,
                                                         const SnapshotFiles& base,
                                                         const SnapshotFiles& local,
                                                         const SnapshotFiles& remote) {
  const auto in_base = entries_below(base, directory);
  const auto in_local = entries_below(local, directory);
  const auto in_remote = entries_below(remote, directory);
  if (in_local.empty() == in_remote.empty()) return std::nullopt;
  const auto& kept = in_local.empty() ? in_remote : in_local;
  bool unchanged = kept.size() == in_base.size();
  for (std::size_t i = 0; unchanged && i < kept.size(); ++i) {
    unchanged = *kept[i].first == *in_base[i].first && *kept[i].second == *in_base[i].second;
  }
  if (unchanged) return std::nullopt;
  return SnapshotConflict{std::string(directory), "",
                          SnapshotConflictKind::object_deleted_and_edited};
}

FormatResult<SnapshotFileMerge> merge_snapshot_files(const SnapshotFiles& base,
                                                     const SnapshotFiles& local,
                                                     const SnapshotFiles& remote,
                                                     const SnapshotTextMerger& merger) {
  SnapshotFileMerge out;

  // Objects deleted on one side while edited on the other, by directory in byte order.
  std::set<std::string> directories;
  for (const auto& [path, file] : base) {
    if (auto directory = object_directory_of(path)) directories.insert(std::move(*directory));
  }
  std::set<std::string> conflicting;
  for (const std::string& directory : directories) {
    if (auto conflict = object_deletion_conflict(directory, base, local, remote)) {
      conflicting.insert(conflict->path);
      out.conflicts.push_back(std::move(*conflict));
    }
  }

  detail::ContentMerges content;
  auto b = base.begin();
  auto l = local.begin();
  auto r = remote.begin();
  while (b != base.end() || l != local.end() || r != remote.end()) {
    // The next path of the union, in byte order.
    const std::string* next = nullptr;
    for (auto* candidate :
         {b != base.end() ? &b->first : nullptr, l != local.end() ? &l->first : nullptr,
          r != remote.end() ? &r->first : nullptr}) {
      if (candidate != nullptr && (next == nullptr || *candidate < *next)) next = candidate;
    }
    const std::string path = *next;
    auto take = [&path](auto& it, const SnapshotFiles& side) -> const SnapshotFile* {
      if (it == side.end() || it->first != path) return nullptr;
      return &(it++)->second;
    };
    const SnapshotFile* B = take(b, base);
    const SnapshotFile* L = take(l, local);
    const SnapshotFile* R = take(r, remote);
    if (inside_conflicting_object(path, conflicting)) continue;

    const detail::PathDecision decision = detail::decide_path(B, L, R);
    if (decision.kind == detail::PathDecision::Kind::keep) {
      out.files.emplace_hint(out.files.end(), path, *decision.kept);
    } else if (decision.kind == detail::PathDecision::Kind::merge_content) {
      content.add(path, B, L, R);
    }
  }
  CORVANE_TRY(content.finish(merger, out));
  return out;
}

namespace {

// reference_conflicts of a map, given as its checking view: one decoding serves the relations
// and the validation, which is what checking the map again would decode.
std::vector<ReferenceConflict> view_reference_conflicts(const SnapshotFiles& view) {
  auto model = snapshot_format::decode_snapshot_files(view);
  if (model) {
    auto relations = snapshot_relations_of(*model, view);
    if (relations && !relations->empty()) return std::move(*relations);
    if (snapshot_format::validate_snapshot(*model)) return {};
  }
  return {
      ReferenceConflict{SnapshotConflict{"", "", SnapshotConflictKind::invalid_references}, {}}};
}

}  // namespace

std::vector<ReferenceConflict> reference_conflicts(const SnapshotFiles& files) {
  return view_reference_conflicts(
      detail::checking_view(files, [](std::string_view) { return false; }));
}

namespace {

SnapshotMergeOutcome conflicts_of(std::vector<ReferenceConflict> references) {
  std::vector<SnapshotConflict> conflicts;
  conflicts.reserve(references.size());
  for (ReferenceConflict& reference : references) {
    conflicts.push_back(std::move(reference.conflict));
  }
  return SnapshotMergeOutcome{SnapshotMergeOutcome::Conflicts{std::move(conflicts)}};
}

SnapshotMergeOutcome merged_outcome(SnapshotFiles files) {
  // Built in place: GCC 12 warns of an uninitialized vector when the variant is built from a
  // temporary here.
  SnapshotMergeOutcome clean;
  clean.outcome.emplace<SnapshotMergeOutcome::Merged>().files = std::move(files);
  return clean;
}

// Which side the file walk would give whole, by the rows it applies to every path: two equal
// sides leave nothing to merge. Local and remote equal, or remote as the base had it, give local
// (a deletion on the local side wins over the unchanged remote, and no object can be deleted on
// one side and edited on the other); local as the base had it gives remote.
SnapshotMergeShortcut shortcut_of(const SnapshotMergeSide& base, const SnapshotMergeSide& local,
                                  const SnapshotMergeSide& remote) {
  if (!local.tree || !remote.tree) return SnapshotMergeShortcut::none;
  if (*local.tree == *remote.tree) return SnapshotMergeShortcut::local;
  if (!base.tree) return SnapshotMergeShortcut::none;
  if (*base.tree == *remote.tree) return SnapshotMergeShortcut::local;
  if (*base.tree == *local.tree) return SnapshotMergeShortcut::remote;
  return SnapshotMergeShortcut::none;
}

// A side's directory ids, when it has them and they name its tree.
const host_services::SnapshotDirectoryIds* directory_ids_of(const SnapshotMergeSide& side) {
  if (!side.directories) return nullptr;
  auto root = side.directories->find("");
  if (root == side.directories->end() || (side.tree && *side.tree != root->second)) {
    return nullptr;
  }
  return side.directories.get();
}

// Whether both sides hold a folder ("…/") and give it the same id.
bool same_folder(const host_services::SnapshotDirectoryIds& a,
                 const host_services::SnapshotDirectoryIds& b, std::string_view folder) {
  const std::string key(folder.substr(0, folder.size() - 1));
  auto in_a = a.find(key);
  auto in_b = b.find(key);
  return in_a != a.end() && in_b != b.end() && in_a->second == in_b->second;
}

// The verdict of decoding each side not known to decode, base first, then local and remote. A
// side with directory ids is checked through the view that leaves out the skill folders it
// shares with a side already known valid.
FormatResult<void> check_sides(const std::array<const SnapshotMergeSide*, 3>& sides) {
  std::array<bool, 3> valid{};
  for (std::size_t i = 0; i < sides.size(); ++i) valid[i] = sides[i]->decodes;
  for (std::size_t i = 0; i < sides.size(); ++i) {
    if (valid[i]) continue;
    const host_services::SnapshotDirectoryIds* own = directory_ids_of(*sides[i]);
    const host_services::SnapshotDirectoryIds* known = nullptr;
    for (std::size_t j = 0; own != nullptr && known == nullptr && j < sides.size(); ++j) {
      if (valid[j]) known = directory_ids_of(*sides[j]);
    }
    if (known != nullptr) {
      CORVANE_TRY(snapshot_format::decode_snapshot(detail::checking_view(
          *sides[i]->files,
          [&](std::string_view folder) { return same_folder(*own, *known, folder); })));
    } else {
      CORVANE_TRY(snapshot_format::check_snapshot_files(*sides[i]->files));
    }
    valid[i] = true;
  }
  return {};
}

// The outcome of a file merge: its conflicts, else the merged map's broken references (those
// given, when already known), else the merged map.
SnapshotMergeOutcome outcome_of(
    SnapshotFileMerge merged,
    std::optional<std::vector<ReferenceConflict>> references = std::nullopt) {
  if (!merged.conflicts.empty()) {
    return SnapshotMergeOutcome{SnapshotMergeOutcome::Conflicts{std::move(merged.conflicts)}};
  }
  if (!references) references = reference_conflicts(merged.files);
  if (!references->empty()) return conflicts_of(std::move(*references));
  return merged_outcome(std::move(merged.files));
}

}  // namespace

FormatResult<SnapshotMergeOutcome> merge_snapshots(const SnapshotFiles& base,
                                                   const SnapshotFiles& local,
                                                   const SnapshotFiles& remote,
                                                   const SnapshotTextMerger& merger) {
  // The verdict of decoding each side; the models themselves are not needed.
  for (const SnapshotFiles* side : {&base, &local, &remote}) {
    CORVANE_TRY(snapshot_format::check_snapshot_files(*side));
  }
  return outcome_of(CORVANE_TRY(merge_snapshot_files(base, local, remote, merger)));
}

FormatResult<SnapshotSideMerge> merge_snapshot_sides(const SnapshotMergeSide& base,
                                                     const SnapshotMergeSide& local,
                                                     const SnapshotMergeSide& remote,
                                                     const SnapshotTextMerger& merger,
                                                     KeptSideFiles kept_files) {
  CORVANE_TRY(check_sides({&base, &local, &remote}));
  const SnapshotMergeShortcut shortcut = shortcut_of(base, local, remote);
  if (shortcut != SnapshotMergeShortcut::none) {
    const SnapshotMergeSide& kept = shortcut == SnapshotMergeShortcut::local ? local : remote;
    if (!kept.references_clean) {
      std::vector<ReferenceConflict> references = reference_conflicts(*kept.files);
      if (!references.empty()) {
        return SnapshotSideMerge{conflicts_of(std::move(references)), shortcut};
      }
    }
    return SnapshotSideMerge{
        merged_outcome(kept_files == KeptSideFiles::copied ? *kept.files : SnapshotFiles()),
        shortcut};
  }

  const std::array<const host_services::SnapshotDirectoryIds*, 3> ids = {
      directory_ids_of(base), directory_ids_of(local), directory_ids_of(remote)};
  if (ids[0] == nullptr || ids[1] == nullptr || ids[2] == nullptr) {
    SnapshotFileMerge merged =
        CORVANE_TRY(merge_snapshot_files(*base.files, *local.files, *remote.files, merger));
    return SnapshotSideMerge{outcome_of(std::move(merged)), shortcut};
  }
  detail::TreeFileMerge merged = CORVANE_TRY(
      detail::merge_snapshot_trees({base.files, ids[0]}, {local.files, ids[1]},
                                   {remote.files, ids[2]}, merger, view_reference_conflicts));
  return SnapshotSideMerge{outcome_of(std::move(merged.merge), std::move(merged.checked)),
                           shortcut};
}

}  // namespace corvane::membership_sync

#include "merge/tree_merge.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <set>
#include <utility>

#include "corvane/base/shared_work.hpp"
#include "corvane/snapshot_format/library_documents.hpp"
#include "corvane/snapshot_format/snapshot_json.hpp"
#include "merge/file_table.hpp"

namespace corvane::membership_sync::detail {
namespace {

constexpr std::string_view k_skills_folder = "library/skills/";
constexpr std::string_view k_skill_content = "content/";
constexpr std::string_view k_library_folder = "library/";
constexpr std::size_t k_no_merge = static_cast<std::size_t>(-1);
// The copying of the kept files, in runs of this many pieces on at most this many threads: most
// of its time goes to memory that the copies fill for the first time.
constexpr std::size_t k_pieces_per_run = 8;
constexpr std::size_t k_most_copy_threads = 3;

// The first path after every path below `directory` ("…/"): "/" is followed by "0" in byte order.
std::string past_directory(std::string_view directory) {
  std::string past(directory.substr(0, directory.size() - 1));
  past.push_back('0');
  return past;
}

// A checking view written in path order.
class ViewWriter {
 public:
  // A file as the checks see it: a skill's content without its bytes.
  void file(const std::string& path, const SnapshotFile& file) {
    view_.emplace_hint(
        view_.end(), path,
        in_skill_content(path) ? SnapshotFile{std::string(), file.executable} : file);
  }

  // A checked skill folder of `files`, reduced; false, and nothing written, when `files` lack
  // its object document.
  bool checked_folder(std::string_view folder, const SnapshotFiles& files) {
    const std::string directory(folder);
    auto object = files.find(directory + "object.json");
    if (object == files.end()) return false;
    static const std::string empty_layout =
        snapshot_format::write_snapshot_json(snapshot_format::ContentLayout{}.to_json_value())
            .value();
    // In path order: "content-layout.json", "content/SKILL.md", "object.json".
    view_.emplace_hint(view_.end(), directory + "content-layout.json",
                       SnapshotFile{empty_layout, false});
    view_.emplace_hint(view_.end(), directory + "content/SKILL.md", SnapshotFile{});
    view_.emplace_hint(view_.end(), object->first, object->second);
    return true;
  }

  // The files of `[begin, end)` as the checks see them, each skill folder that `checked` names
  // reduced.
  template <typename Checked>
  void files(const SnapshotFiles& files, SnapshotFiles::const_iterator begin,
             SnapshotFiles::const_iterator end, Checked&& checked) {
    std::string_view asked;
    bool reduce = false;
    for (auto it = begin; it != end;) {
      const std::string_view folder = skill_folder_of(it->first);
      if (!folder.empty() && folder != asked) {
        asked = folder;
        reduce = checked(folder);
      }
      if (!folder.empty() && reduce) {
        reduce = false;
        if (checked_folder(folder, files)) {
          it = files.lower_bound(past_directory(folder));
          continue;
        }
      }
      file(it->first, it->second);
      ++it;
    }
  }

  SnapshotFiles take() { return std::move(view_); }

 private:
  SnapshotFiles view_;
};

// The entries directly inside one directory of one side, in the byte order of their paths: a
// file by its name, a directory by its name with the paths below it.
class Children {
 public:
  using Iterator = SnapshotFiles::const_iterator;

  Children(const SnapshotFiles& files, const std::string& directory)
      : files_(files), directory_(directory), at_(files.lower_bound(directory)) {
    load();
  }

  bool done() const { return done_; }
  // The name, with a final "/" for a directory; compares as the paths below it do.
  const std::string& key() const { return key_; }
  Iterator begin() const { return at_; }
  Iterator end() const { return next_; }

  void advance() {
    at_ = next_;
    load();
  }

 private:
  void load() {
    done_ = at_ == files_.end() || !at_->first.starts_with(directory_);
    if (done_) return;
    const std::string_view rest = std::string_view(at_->first).substr(directory_.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      key_.assign(rest);
      next_ = std::next(at_);
    } else {
      key_.assign(rest.substr(0, slash + 1));
      next_ = files_.lower_bound(past_directory(directory_ + key_));
    }
  }

  const SnapshotFiles& files_;
  const std::string& directory_;
  Iterator at_;
  Iterator next_;
  std::string key_;
  bool done_ = true;
};

// A directory's id on one side as the merge compares it: absent (the side holds nothing
// there), known, or unknown (its ids do not name it), which equals nothing.
struct DirectoryId {
  bool present = false;
  const std::string* id = nullptr;

  bool same_as(const DirectoryId& other) const {
    if (!present || !other.present) return present == other.present;
    return id != nullptr && other.id != nullptr && *id == *other.id;
  }
};

DirectoryId directory_id(const TreeSide& side, std::string_view directory) {
  auto found = side.directories->find(std::string(directory.substr(0, directory.size() - 1)));
  return {true, found == side.directories->end() ? nullptr : &found->second};
}

// What the merged map holds, in path order: one side's files (a whole directory the merge
// settled, or one file the table kept), or a content merge.
struct Piece {
  const SnapshotFiles* side = nullptr;
  SnapshotFiles::const_iterator begin;
  SnapshotFiles::const_iterator end;
  std::string directory;  // settled whole; empty for one file
  std::size_t merge = k_no_merge;
};

class TreeWalk {
 public:
  TreeWalk(const TreeSide& base, const TreeSide& local, const TreeSide& remote)
      : sides_{&base, &local, &remote} {}

  void walk(const std::string& directory) {
    if (object_conflict(directory)) return;
    std::array<Children, 3> children = {Children(*sides_[0]->files, directory),
                                        Children(*sides_[1]->files, directory),
                                        Children(*sides_[2]->files, directory)};
    for (;;) {
      const std::string* key = nullptr;
      for (const Children& side : children) {
        if (!side.done() && (key == nullptr || side.key() < *key)) key = &side.key();
      }
      if (key == nullptr) return;
      const std::string name = *key;
      std::array<Children*, 3> here{};
      for (int i = 0; i < 3; ++i) {
        if (!children[i].done() && children[i].key() == name) here[i] = &children[i];
      }
      if (name.back() == '/') {
        directory_entry(directory + name, here);
      } else {
        file_entry(directory + name, here);
      }
      for (Children* side : here) {
        if (side != nullptr) side->advance();
      }
    }
  }

  ContentMerges& content() { return content_; }
  const std::vector<std::string>& settled() const { return settled_; }

  // The objects deleted on one side while edited on the other, by directory in byte order.
  std::vector<SnapshotConflict> object_conflicts() const {
    std::vector<SnapshotConflict> conflicts;
    for (const std::string& directory : conflicting_) {
      conflicts.push_back(
          SnapshotConflict{directory, "", SnapshotConflictKind::object_deleted_and_edited});
    }
    return conflicts;
  }

  // Copies the files of every piece but the content merges into `files`, which is empty.
  void copy_pieces(SnapshotFiles& files) const {
    const std::size_t runs = (pieces_.size() + k_pieces_per_run - 1) / k_pieces_per_run;
    std::vector<SnapshotFiles> copies(runs);
    base::share_out(0, runs, base::shared_work_threads(runs, 1, k_most_copy_threads),
                    [&](std::size_t run, bool) {
                      const std::size_t end =
                          std::min(pieces_.size(), (run + 1) * k_pieces_per_run);
                      SnapshotFiles& copy = copies[run];
                      for (std::size_t i = run * k_pieces_per_run; i < end; ++i) {
                        if (pieces_[i].merge != k_no_merge) continue;
                        for (auto it = pieces_[i].begin; it != pieces_[i].end; ++it) {
                          copy.emplace_hint(copy.end(), *it);
                        }
                      }
                      return true;
                    });
    for (SnapshotFiles& copy : copies) {
      while (!copy.empty()) files.insert(files.end(), copy.extract(copy.begin()));
    }
  }

  // The merged map's checking view, with the content merges as the checks see them and each
  // skill folder settled whole counted as checked: what checking_view gives for the merged map.
  SnapshotFiles view() const {
    ViewWriter view;
    for (const Piece& piece : pieces_) {
      if (piece.merge != k_no_merge) {
        if (const SnapshotFile* file = content_.checked_file(piece.merge)) {
          view.file(content_.path(piece.merge), *file);
        }
        continue;
      }
      const bool skills = piece.directory == k_library_folder ||
                          piece.directory == k_skills_folder ||
                          (!piece.directory.empty() &&
                           skill_folder_of(piece.directory).size() == piece.directory.size());
      view.files(*piece.side, piece.begin, piece.end,
                 [skills](std::string_view) { return skills; });
    }
    return view.take();
  }

 private:
  // Whether `directory` is an object of the base (its document is there) that one side deleted
  // while the other edited it. Every object in such a directory is checked all the same, and
  // none of the files below enters the merge.
  bool object_conflict(const std::string& directory) {
    if (!base_object(directory)) return false;
    const SnapshotFiles& base = *sides_[0]->files;
    const SnapshotFiles& local = *sides_[1]->files;
    const SnapshotFiles& remote = *sides_[2]->files;
    if (!object_deletion_conflict(directory, base, local, remote)) return false;
    conflicting_.insert(directory);
    for (auto it = base.lower_bound(directory);
         it != base.end() && it->first.starts_with(directory); ++it) {
      std::optional<std::string> inner = object_directory_of(it->first);
      if (inner && *inner != directory && object_deletion_conflict(*inner, base, local, remote)) {
        conflicting_.insert(std::move(*inner));
      }
    }
    return true;
  }

  bool base_object(const std::string& directory) const {
    for (std::string_view document : {"object.json", "source.json"}) {
      std::string path = directory + std::string(document);
      if (object_directory_of(path) == directory && sides_[0]->files->contains(path)) return true;
    }
    return false;
  }

  void file_entry(std::string path, const std::array<Children*, 3>& here) {
    const SnapshotFile* files[3];
    for (int i = 0; i < 3; ++i) files[i] = here[i] != nullptr ? &here[i]->begin()->second : nullptr;
    const PathDecision decision = decide_path(files[0], files[1], files[2]);
    if (decision.kind == PathDecision::Kind::keep) {
      for (int i = 0; i < 3; ++i) {
        if (files[i] == decision.kept) {
          pieces_.push_back({sides_[i]->files, here[i]->begin(), here[i]->end(), {}, k_no_merge});
          break;
        }
      }
    } else if (decision.kind == PathDecision::Kind::merge_content) {
      const std::size_t merge = content_.add(std::move(path), files[0], files[1], files[2]);
      pieces_.push_back({nullptr, {}, {}, {}, merge});
    }
  }

  void directory_entry(const std::string& directory, const std::array<Children*, 3>& here) {
    DirectoryId ids[3];
    for (int i = 0; i < 3; ++i) {
      if (here[i] != nullptr) ids[i] = directory_id(*sides_[i], directory);
    }
    // The rows of the table, applied to a whole directory at once.
    int kept = -1;
    if (ids[1].same_as(ids[2]) || ids[0].same_as(ids[2])) {
      kept = 1;
    } else if (ids[0].same_as(ids[1])) {
      kept = 2;
    }
    if (kept < 0) {
      walk(directory);
      return;
    }
    if (here[kept] == nullptr) return;
    pieces_.push_back(
        {sides_[kept]->files, here[kept]->begin(), here[kept]->end(), directory, k_no_merge});
    settled_.push_back(directory);
  }

  std::array<const TreeSide*, 3> sides_;
  std::vector<Piece> pieces_;
  ContentMerges content_;
  std::vector<std::string> settled_;  // in path order
  std::set<std::string> conflicting_;
};

}  // namespace

std::string_view skill_folder_of(std::string_view path) {
  if (!path.starts_with(k_skills_folder)) return {};
  const std::size_t end = path.find('/', k_skills_folder.size());
  return end == path.npos ? std::string_view() : path.substr(0, end + 1);
}

bool in_skill_content(std::string_view path) {
  const std::string_view folder = skill_folder_of(path);
  return !folder.empty() && path.substr(folder.size()).starts_with(k_skill_content);
}

FormatResult<TreeFileMerge> merge_snapshot_trees(const TreeSide& base, const TreeSide& local,
                                                 const TreeSide& remote,
                                                 const SnapshotTextMerger& merger,
                                                 const ViewCheck& check) {
  TreeWalk walk(base, local, remote);
  // The three sides stay in place until the end, so Git's merges start as the walk finds them.
  walk.content().start_git_early(merger);
  walk.walk("");
  TreeFileMerge out;
  out.merge.conflicts = walk.object_conflicts();
  ContentMerges& content = walk.content();
  content.settle_without_git();

  // Git's merges, the copying of the kept files and, when Git cannot change its answer, the
  // check of the merged map, side by side.
  std::vector<std::function<void()>> tasks;
  tasks.emplace_back([&] { walk.copy_pieces(out.merge.files); });
  tasks.emplace_back([&] { content.run_git(merger); });
  if (out.merge.conflicts.empty() && content.checks_independent_of_git()) {
    tasks.emplace_back([&] { out.checked = check(walk.view()); });
  }
  std::atomic<std::size_t> next = 0;
  base::run_on_threads(tasks.size(), [&](bool) { tasks[next++](); });

  CORVANE_TRY(content.commit(merger, out.merge));
  if (!out.merge.conflicts.empty()) {
    out.checked.reset();
  } else if (!out.checked) {
    const std::set<std::string, std::less<>> settled(walk.settled().begin(), walk.settled().end());
    const bool all_skills = settled.contains(k_library_folder) || settled.contains(k_skills_folder);
    out.checked = check(checking_view(out.merge.files, [&](std::string_view folder) {
      return all_skills || settled.contains(folder);
    }));
  }
  return out;
}

SnapshotFiles checking_view(const SnapshotFiles& files, const CheckedSkill& checked) {
  ViewWriter view;
  view.files(files, files.begin(), files.end(), checked);
  return view.take();
}

}  // namespace corvane::membership_sync::detail

/*
 * Derives bundles, hashes and file trees from the snapshot model in memory. The bundle and the
 * content hash take their folders from the same helper, so both describe the same directories.
 * ModelTree encodes an outline with empty content files and looks the real bytes up in the model
 * when asked, which spares a copy but binds the tree to the life of its snapshot.
 */
#include "corvane/lifecycle/imports/snapshot_import_content.hpp"

#include <map>
#include <set>
#include <string>

#include "corvane/base/sha256.hpp"
#include "corvane/base/try.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"

namespace corvane::lifecycle {
namespace {

// Every proper ancestor of a relative path ("a/b/c" gives "a" and "a/b").
void add_ancestors(std::set<std::string>& folders, const std::string& path) {
  // A path without a slash adds nothing. The last part is never added, which is why an empty
  // folder is inserted by its caller.
  for (std::size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    folders.insert(path.substr(0, slash));
  }
}

// Every folder of the skill's content: the empty ones and every one that holds something.
std::set<std::string> skill_folders(const snapshot_format::PortableSkill& skill) {
  std::set<std::string> folders;
  for (const std::string& empty : skill.empty_directories.empty_directories) {
    folders.insert(empty);
    add_ancestors(folders, empty);
  }
  for (const auto& [path, file] : skill.content) add_ancestors(folders, path);
  return folders;
}

}  // namespace

content_contracts::ContentBundle skill_content_bundle(const snapshot_format::PortableSkill& skill) {
  content_contracts::ContentBundle bundle;
  bundle.origin = "snapshot";
  bundle.name = skill.object.name;
  const std::set<std::string> folders = skill_folders(skill);
  bundle.files.reserve(skill.content.size());
  for (const auto& [path, file] : skill.content) {
    bundle.files.push_back(content_contracts::ContentFile{path, file.bytes, file.executable});
  }
  bundle.directories.assign(folders.begin(), folders.end());
  return bundle;
}

content_contracts::ContentHash skill_content_hash(const snapshot_format::PortableSkill& skill) {
  // The set and the map hold their paths in ascending byte order, the order the hash takes.
  content_contracts::ContentHasher hasher;
  // All folders go in before the first file; hashing in another order could give another hash for
  // the same content.
  for (const std::string& folder : skill_folders(skill)) hasher.add_directory(folder);
  for (const auto& [path, file] : skill.content) {
    hasher.begin_file(path, file.executable);
    hasher.update_file(file.bytes);
    hasher.end_file();
  }
  return hasher.finish();
}

bool same_skill_content(const snapshot_format::PortableSkill& target,
                        const snapshot_format::PortableSkill& local,
                        const persistence::CapturedSkillContent& local_content) {
  // Cheap comparisons come first, so files are hashed only when names, empty folders and counts
  // agree.
  if (target.object.name != local.object.name) return false;
  if (target.empty_directories != local.empty_directories) return false;
  // Equal counts, together with every target path being found below, prove that the local side has
  // no extra file.
  if (target.content.size() != local.content.size()) return false;
  for (const auto& [path, file] : target.content) {
    const auto flag = local.content.find(path);
    if (flag == local.content.end() || flag->second.executable != file.executable) return false;
    const auto listed = local_content.files.find(path);
    // The size is tested before the hash, so a file of another length is never hashed.
    if (listed == local_content.files.end() || listed->second.size != file.bytes.size() ||
        listed->second.sha256 != base::sha256_hex(file.bytes)) {
      return false;
    }
  }
  return true;
}

std::size_t snapshot_content_files(const snapshot_format::AccountSnapshot& snapshot) {
  std::size_t files = 0;
  // Only content files count, not the further files that encoding a snapshot produces.
  for (const auto& [key, skill] : snapshot.skills) files += skill.content.size();
  return files;
}

snapshot_format::FormatResult<ModelTree> ModelTree::of(
    const snapshot_format::AccountSnapshot& snapshot) {
  // The tree of the model without its bytes; each content file's bytes stay in the model.
  snapshot_format::AccountSnapshot outline;
  outline.preferences = snapshot.preferences;
  outline.agents = snapshot.agents;
  outline.subagents = snapshot.subagents;
  outline.sources = snapshot.sources;
  ModelTree tree;
  for (const auto& [key, skill] : snapshot.skills) {
    snapshot_format::PortableSkill& copy = outline.skills[key];
    copy.object = skill.object;
    copy.empty_directories = skill.empty_directories;
    const std::string folder =
        CORVANE_TRY(snapshot_format::skill_content_folder(skill.object.name));
    for (const auto& [path, file] : skill.content) {
      // The executable flag has to be kept here, because the encoded tree is where comparison and
      // digest read it.
      copy.content.emplace(path, snapshot_format::SnapshotFile{{}, file.executable});
      // The key has to equal the path the encoder gives this file. Otherwise file() would miss it
      // and answer with the outline's empty bytes.
      tree.content_.emplace(folder + path, &file);
    }
  }
  tree.files_ = CORVANE_TRY(snapshot_format::encode_snapshot(outline));
  return tree;
}

const snapshot_format::SnapshotFile& ModelTree::file(
    snapshot_format::SnapshotFiles::const_iterator entry) const {
  const auto held = content_.find(entry->first);
  // A miss is normal for files that are not skill content; their bytes are in the encoded tree
  // itself.
  return held == content_.end() ? entry->second : *held->second;
}

std::string ModelTree::digest() const {
  snapshot_format::SnapshotDigester digester;
  for (auto entry = files_.begin(); entry != files_.end(); ++entry) {
    const snapshot_format::SnapshotFile& bytes = file(entry);
    // Path and flag come from the tree, but the size has to come from the model, since the
    // outline's content files have length 0.
    digester.begin_file(entry->first, entry->second.executable, bytes.bytes.size());
    digester.update(bytes.bytes);
  }
  return digester.finish();
}

snapshot_format::FormatResult<std::string> snapshot_model_digest(
    const snapshot_format::AccountSnapshot& snapshot) {
  return CORVANE_TRY(ModelTree::of(snapshot)).digest();
}

}  // namespace corvane::lifecycle

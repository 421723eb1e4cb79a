// A snapshot skill's content as the library stores it: the content bundle it becomes (every file
// with its executable flag, every folder that holds a file or an empty folder, and the empty
// folders themselves), whose content hash (also taken from the skill as it is) is the artifact
// hash a device that captured the skill had; and whether a local skill, as the capture listed it,
// already has the same content.
//
// Also the file tree of a model that holds its content, and its snapshot digest, without a copy
// of every byte.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/persistence/snapshot/snapshot_capture.hpp"
#include "corvane/snapshot_format/portable_snapshot.hpp"
#include "corvane/snapshot_format/snapshot_files.hpp"
#include "corvane/snapshot_format/snapshot_format_error.hpp"

namespace corvane::lifecycle {

content_contracts::ContentBundle skill_content_bundle(const snapshot_format::PortableSkill& skill);

// content_hash of skill_content_bundle(skill), without copying the skill's bytes into a bundle.
content_contracts::ContentHash skill_content_hash(const snapshot_format::PortableSkill& skill);

// Same name, same files (paths, sizes and SHA-256 of the bytes, executable flags) and same
// empty folders; origins and the description translation do not count.
bool same_skill_content(const snapshot_format::PortableSkill& target,
                        const snapshot_format::PortableSkill& local,
                        const persistence::CapturedSkillContent& local_content);

// How many content files the model's skills hold.
std::size_t snapshot_content_files(const snapshot_format::AccountSnapshot& snapshot);

// encode_snapshot's tree for a model, each content file's bytes left in the model (which must
// outlive it), so that the tree is digested or compared without a copy of every byte.
class ModelTree {
 public:
  // Fails as encode_snapshot does.
  static snapshot_format::FormatResult<ModelTree> of(
      const snapshot_format::AccountSnapshot& snapshot);

  // Every file in path order; `file` gives an entry's bytes and flag.
  const snapshot_format::SnapshotFiles& files() const { return files_; }
  const snapshot_format::SnapshotFile& file(
      snapshot_format::SnapshotFiles::const_iterator entry) const;
  // snapshot_digest of the tree.
  std::string digest() const;

 private:
  ModelTree() = default;

  // Content entries have no bytes here; theirs are in the model.
  snapshot_format::SnapshotFiles files_;
  std::map<std::string, const snapshot_format::SnapshotFile*> content_;
};

// snapshot_digest of encode_snapshot's tree for the model; fails as encode_snapshot does.
snapshot_format::FormatResult<std::string> snapshot_model_digest(
    const snapshot_format::AccountSnapshot& snapshot);

}  // namespace corvane::lifecycle

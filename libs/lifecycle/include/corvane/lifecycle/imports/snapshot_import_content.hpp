// A snapshot skill's content as the library stores it: the content bundle it becomes (every file
// with its executable flag, every folder that holds a file or an empty folder, and the empty
// folders themselves), whose content hash (also taken from the skill as it is) is the artifact
// hash a device that captured the skill had; and whether a local skill, as the capture listed it,
// already has the same content.
//
// Also the snapshot digest of a model that holds its content, taken without building the file
// tree's copy of every byte.
//
// Pure functions; any thread.
#pragma once

#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/persistence/snapshot/snapshot_capture.hpp"
#include "corvane/snapshot_format/portable_snapshot.hpp"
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

// snapshot_digest of encode_snapshot's tree for the model; fails as encode_snapshot does.
snapshot_format::FormatResult<std::string> snapshot_model_digest(
    const snapshot_format::AccountSnapshot& snapshot);

}  // namespace corvane::lifecycle

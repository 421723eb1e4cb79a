// The snapshot codec: the portable model written as a file tree and read back.
//
//   repository.json                                       {"formatVersion": 1}
//   settings/preferences.json                             PortablePreferences
//   settings/agents/<agent segment>/invocation.json       Invocation (only with arguments)
//   settings/agents/<agent segment>/skill-intents.json    SkillIntents (every agent)
//   library/skills/<object key>/object.json               SkillObject
//   library/skills/<object key>/content-layout.json       ContentLayout
//   library/skills/<object key>/content/<path>            content files, verbatim (may be
//                                                         executable; nothing else may)
//   library/subagents/<object key>/object.json            SubagentObject
//   library/subagents/<object key>/prompt.md              the prompt, verbatim UTF-8
//   sources/<source key>/source.json                      SourceObject
//   sources/<source key>/candidates/<candidate key>.json  CandidateObject
//
// Decoding takes the files it reads out of the tree in that order (repository, preferences,
// agents, skills, subagents, sources) and refuses what is left ("unknown_snapshot_file"); the
// first failure is the one reported and no partial model is returned. Encoding validates first
// and writes every metadata file in the canonical text, so a tree written here reads back to a
// model that writes the same tree. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "corvane/snapshot_format/portable_snapshot.hpp"
#include "corvane/snapshot_format/snapshot_files.hpp"
#include "corvane/snapshot_format/snapshot_format_error.hpp"

namespace corvane::snapshot_format {

// Validates, then writes every file.
FormatResult<SnapshotFiles> encode_snapshot(const PortableSnapshot& snapshot);

// The folder of the tree that holds the content files of the skill named `skill_name`
// ("library/skills/<object key>/content/", with its final "/"), for writers that bring a
// skill's content in from elsewhere. Fails as object_key_from_name does.
FormatResult<std::string> skill_content_folder(std::string_view skill_name);

// The model of a tree without the validation pass (for relating the objects of snapshots that
// are being merged). The files' bytes move into the model.
FormatResult<PortableSnapshot> decode_snapshot_files(SnapshotFiles files);

// decode_snapshot_files, then validate_snapshot.
FormatResult<PortableSnapshot> decode_snapshot(SnapshotFiles files);

// The verdict of decode_snapshot on `files` without a copy of the skills' content: for checking
// a large tree that stays in use.
FormatResult<void> check_snapshot_files(const SnapshotFiles& files);

// The canonical digest of a tree: decoded, validated, encoded again and digested, so two trees
// that differ only in the layout of their JSON text have the same digest.
FormatResult<std::string> decode_snapshot_map(const SnapshotFiles& files);

}  // namespace corvane::snapshot_format

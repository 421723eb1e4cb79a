// Snapshots for the merge and sync tests, built as models and written by the snapshot codec, so
// that every side is a valid snapshot laid out exactly as a device writes it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "corvane/content_contracts/names.hpp"
#include "corvane/snapshot_format/portable_snapshot.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_keys.hpp"

namespace corvane::membership_sync::testing {

using namespace snapshot_format;

// Edits change the model in place and can be chained, except source(), which gives a key; nothing
// is encoded until files() runs the codec. Objects are stored under name_key of their name, so
// adding one again under the same name replaces it whole.
class SnapshotBuilder {
 public:
  SnapshotBuilder& skill(const std::string& name,
                         std::map<std::string, SnapshotFile> content = {}) {
    PortableSkill skill;
    skill.object.name = name;
    // A Skill given without SKILL.md gets one built from its name. A test that wants to change
    // only that file's flag has to repeat these exact bytes.
    if (!content.contains("SKILL.md")) {
      content.emplace("SKILL.md",
                      SnapshotFile{"---\nname: " + name + "\n---\n# " + name + "\n", false});
    }
    skill.content = std::move(content);
    snapshot_.skills.insert_or_assign(content_contracts::name_key(name), std::move(skill));
    return *this;
  }

  SnapshotBuilder& skill_file(const std::string& name, const std::string& path, std::string bytes,
                              bool executable = false) {
    // at() throws when the Skill was not added first. The file is replaced together with its flag,
    // so leaving out executable clears it.
    snapshot_.skills.at(content_contracts::name_key(name))
        .content.insert_or_assign(path, SnapshotFile{std::move(bytes), executable});
    return *this;
  }

  SnapshotBuilder& without_skill(const std::string& name) {
    // References to the Skill from subagents and intents stay behind, which lets a test build a
    // library with a broken reference.
    snapshot_.skills.erase(content_contracts::name_key(name));
    return *this;
  }

  SnapshotBuilder& subagent(const std::string& name, std::vector<std::string> skills = {},
                            std::string prompt = "You help.", std::string description = "Helps") {
    PortableSubagent subagent;
    subagent.object.name = name;
    subagent.object.description = std::move(description);
    // References are made by name alone, with no check that the Skill exists. A repeated call
    // starts from an empty subagent, so an edit must pass again whatever it wants to keep.
    for (const std::string& skill : skills) {
      subagent.object.skills.insert(SkillReference{"skill", content_contracts::name_key(skill)});
    }
    subagent.prompt = std::move(prompt);
    snapshot_.subagents.insert_or_assign(content_contracts::name_key(name), std::move(subagent));
    return *this;
  }

  SnapshotBuilder& without_subagent(const std::string& name) {
    snapshot_.subagents.erase(content_contracts::name_key(name));
    return *this;
  }

  // A local-folder source with one managed Skill candidate at `path`; gives its key.
  std::string source(const std::string& folder, const std::string& candidate_path = "review",
                     CandidateDisposition decision = CandidateDisposition::managed) {
    PortableSource source;
    source.object.provider_id = "local-directory";
    source.object.name = "Skills in " + folder;
    source.object.configuration_version = 1;
    source.object.locator.value = content_contracts::PortableLocator::HomeRelative{folder};
    CandidateObject candidate;
    candidate.kind = "skill";
    candidate.name = "Candidate " + candidate_path;
    candidate.relative_path = candidate_path;
    candidate.decision = decision;
    source.candidates.emplace(candidate_key("skill", candidate_path), candidate);
    // The key is computed from the source's object, so it is taken before the source is moved into
    // the map.
    std::string key = source_key(source.object).value();
    snapshot_.sources.insert_or_assign(key, std::move(source));
    return key;
  }

  SnapshotBuilder& origin(const std::string& skill, const std::string& source,
                          const std::string& candidate_path = "review") {
    // Origins are a set, and a second call adds to it. This method and source() both default the
    // candidate path to "review", so an origin made with the defaults points at the candidate that
    // source holds.
    snapshot_.skills.at(content_contracts::name_key(skill))
        .object.origins.insert(OriginReference{source, "skill", candidate_path});
    return *this;
  }

  SnapshotBuilder& intent(const std::string& agent, const std::string& skill, bool wanted = true) {
    // operator[] adds the agent on first use. wanted = false stores an intent of false; it does
    // not remove the entry.
    snapshot_.agents[agent].skill_intents.insert_or_assign(content_contracts::name_key(skill),
                                                           wanted);
    return *this;
  }

  SnapshotBuilder& arguments(const std::string& agent, std::vector<AgentCliArgument> arguments) {
    snapshot_.agents[agent].invocation = std::move(arguments);
    return *this;
  }

  PortablePreferences& preferences() { return snapshot_.preferences; }
  PortableSnapshot& model() { return snapshot_; }

  SnapshotFiles files() const {
    // Encodes the model as it is now. On failure the test fails and the caller gets an empty map.
    auto files = encode_snapshot(snapshot_);
    EXPECT_TRUE(files) << (files ? "" : files.error().text());
    return files ? *files : SnapshotFiles{};
  }

 private:
  PortableSnapshot snapshot_;
};

// A library of one Skill "Alpha" whose notes.md holds `notes`.
inline SnapshotFiles notes_library(const std::string& notes = "first\n") {
  SnapshotBuilder b;
  // skill() adds SKILL.md, so the library holds it beside notes.md.
  b.skill("Alpha", {{"notes.md", {notes, false}}});
  return b.files();
}

// Ten numbered lines, for texts that Git's file merge combines when two sides change
// different lines.
inline const std::string k_notes =
    "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10\n";

// `text` with its line "line <line>" replaced.
inline std::string with_line(std::string text, int line, const std::string& replacement) {
  std::string from = "line " + std::to_string(line) + "\n";
  text.replace(text.find(from), from.size(), replacement + "\n");
  return text;
}

// "ok", or the code of the error.
template <typename Result>
std::string code_of(const Result& result) {
  return result ? std::string("ok") : std::string(result.error().code());
}

// The directory of a Skill or subagent named `name` ("library/<kind>/<key>/").
inline std::string object_directory(const std::string& kind, const std::string& name) {
  // The trailing slash matters: conflicts over a whole object carry this exact form as their path.
  return "library/" + kind + "/" + object_key_from_name(name).value() + "/";
}

}  // namespace corvane::membership_sync::testing

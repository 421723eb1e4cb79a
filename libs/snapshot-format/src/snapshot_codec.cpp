/*
 * Turns a portable snapshot into a map from paths to files, and back. Encoding validates first,
 * then writes each object as a canonical JSON document beside its raw content. Decoding consumes
 * the map: each reader takes out the files it understands, so whatever remains at the end is
 * unknown and refuses the snapshot. The format version is read before anything else. Decoding
 * alone checks the shape of the tree; decode_snapshot adds the rules that hold between objects,
 * and the check and digest functions at the end build on it.
 */
#include "corvane/snapshot_format/snapshot_codec.hpp"

#include "corvane/base/utf8.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/snapshot_format/snapshot_codes.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"
#include "corvane/snapshot_format/snapshot_json.hpp"
#include "corvane/snapshot_format/snapshot_keys.hpp"
#include "corvane/snapshot_format/snapshot_validation.hpp"

namespace corvane::snapshot_format {
namespace {

constexpr std::string_view k_repository_path = "repository.json";
constexpr std::string_view k_preferences_path = "settings/preferences.json";
constexpr std::string_view k_agents_prefix = "settings/agents/";
constexpr std::string_view k_skills_prefix = "library/skills/";
constexpr std::string_view k_subagents_prefix = "library/subagents/";
constexpr std::string_view k_sources_prefix = "sources/";
constexpr std::string_view k_invocation_file = "invocation.json";
constexpr std::string_view k_skill_intents_file = "skill-intents.json";
constexpr std::string_view k_object_file = "object.json";
constexpr std::string_view k_content_layout_file = "content-layout.json";
constexpr std::string_view k_content_folder = "content/";
constexpr std::string_view k_prompt_file = "prompt.md";
constexpr std::string_view k_source_file = "source.json";
constexpr std::string_view k_candidates_folder = "candidates/";
constexpr std::string_view k_json_suffix = ".json";

// The prefix must bring its own trailing slash; only the one between key and rest is added.
// "library/skills/", "foo" and "content/" give "library/skills/foo/content/", which can serve as a
// prefix in turn.
std::string join(std::string_view prefix, std::string_view key, std::string_view rest) {
  std::string path;
  path.reserve(prefix.size() + key.size() + 1 + rest.size());
  path.append(prefix).append(key).push_back('/');
  path.append(rest);
  return path;
}

// ---- Writing ----

class TreeWriter {
 public:
  FormatResult<void> document(std::string path, const json::Value& value) {
    // The text is made before the map is touched, so a value that cannot be written leaves no
    // entry. Documents are stored as not executable because take_metadata refuses them otherwise.
    std::string text = CORVANE_TRY(write_snapshot_json(value));
    files_.insert_or_assign(std::move(path), SnapshotFile{std::move(text), false});
    return {};
  }
  void file(std::string path, SnapshotFile file) {
    files_.insert_or_assign(std::move(path), std::move(file));
  }
  SnapshotFiles take() { return std::move(files_); }

 private:
  SnapshotFiles files_;
};

// ---- Reading ----

// Removes a metadata file from the tree and gives its bytes.
FormatResult<std::string> take_metadata(SnapshotFiles& files, const std::string& path) {
  // The entry leaves the map even when it is then refused. That is harmless because decoding works
  // on its own map and gives up at the first error.
  auto node = files.extract(path);
  if (node.empty()) return invalid_snapshot(codes::incomplete_snapshot);
  if (node.mapped().executable) return invalid_snapshot(codes::executable_metadata);
  return std::move(node.mapped().bytes).release();
}

template <typename T>
FormatResult<T> take_document(SnapshotFiles& files, const std::string& path,
                              json::Result<T> (*from_json_value)(const json::Value&)) {
  std::string bytes = CORVANE_TRY(take_metadata(files, path));
  return read_snapshot_document<T>(bytes, from_json_value);
}

// Removes every file below `prefix` and gives them under the rest of their paths.
std::map<std::string, SnapshotFile> take_files_under(SnapshotFiles& files,
                                                     const std::string& prefix) {
  std::map<std::string, SnapshotFile> taken;
  auto it = files.lower_bound(prefix);
  while (it != files.end() && it->first.starts_with(prefix)) {
    // Extracting a node invalidates the iterator to it, so the next position must be fetched
    // first.
    auto next = std::next(it);
    auto node = files.extract(it);
    // Keys become relative to the prefix: below "library/skills/foo/content/", the file
    // "library/skills/foo/content/SKILL.md" is kept as "SKILL.md".
    taken.emplace(node.key().substr(prefix.size()), std::move(node.mapped()));
    it = next;
  }
  return taken;
}

// The folder must be the one the encoder would choose for the stored name. Without this a snapshot
// could decode from one folder and be written back to another.
FormatResult<void> check_object_directory(std::string_view name, std::string_view segment) {
  if (CORVANE_TRY(object_key_from_name(name)) != segment) {
    return invalid_snapshot(codes::object_directory_mismatch);
  }
  return {};
}

FormatResult<void> decode_agents(SnapshotFiles& files, PortableSnapshot& snapshot) {
  // The child names are a set of their own, so files can be removed from the map during the loop.
  // A file lying directly below the prefix yields no child name; it stays in the map and is
  // reported as unknown at the end.
  for (const std::string& segment : snapshot_child_names(files, k_agents_prefix)) {
    std::string agent_id = CORVANE_TRY(decode_agent_segment(segment));
    PortableAgentSettings settings;
    std::string invocation_path = join(k_agents_prefix, segment, k_invocation_file);
    // The invocation file is optional, and its absence leaves the setting unset. The skill intents
    // file is required, and a missing one makes the snapshot incomplete.
    if (files.contains(invocation_path)) {
      Invocation invocation = CORVANE_TRY(
          take_document<Invocation>(files, invocation_path, &Invocation::from_json_value));
      settings.invocation = std::move(invocation.arguments);
    }
    settings.skill_intents = CORVANE_TRY(
        take_document<SkillIntents>(files, join(k_agents_prefix, segment, k_skill_intents_file),
                                    &skill_intents_from_json_value));
    snapshot.agents.insert_or_assign(std::move(agent_id), std::move(settings));
  }
  return {};
}

FormatResult<void> decode_skills(SnapshotFiles& files, PortableSnapshot& snapshot) {
  for (const std::string& segment : snapshot_child_names(files, k_skills_prefix)) {
    PortableSkill skill;
    skill.object = CORVANE_TRY(take_document<SkillObject>(
        files, join(k_skills_prefix, segment, k_object_file), &SkillObject::from_json_value));
    CORVANE_TRY(check_object_directory(skill.object.name, segment));
    skill.empty_directories = CORVANE_TRY(
        take_document<ContentLayout>(files, join(k_skills_prefix, segment, k_content_layout_file),
                                     &ContentLayout::from_json_value));
    // No content at all is accepted at this stage; the missing manifest is found by validation.
    skill.content = take_files_under(files, join(k_skills_prefix, segment, k_content_folder));
    // The map is keyed by the name key, not by the folder: "My Skill" has the key "my skill" but
    // lies in the folder "my%20skill".
    std::string key = content_contracts::name_key(skill.object.name);
    snapshot.skills.insert_or_assign(std::move(key), std::move(skill));
  }
  return {};
}

FormatResult<void> decode_subagents(SnapshotFiles& files, PortableSnapshot& snapshot) {
  for (const std::string& segment : snapshot_child_names(files, k_subagents_prefix)) {
    PortableSubagent subagent;
    subagent.object = CORVANE_TRY(take_document<SubagentObject>(
        files, join(k_subagents_prefix, segment, k_object_file), &SubagentObject::from_json_value));
    CORVANE_TRY(check_object_directory(subagent.object.name, segment));
    subagent.prompt =
        CORVANE_TRY(take_metadata(files, join(k_subagents_prefix, segment, k_prompt_file)));
    // The prompt is raw text and passes through no JSON document, so its encoding is checked here.
    if (!base::is_valid_utf8(subagent.prompt)) {
      return invalid_snapshot(codes::invalid_prompt_encoding);
    }
    std::string key = content_contracts::name_key(subagent.object.name);
    snapshot.subagents.insert_or_assign(std::move(key), std::move(subagent));
  }
  return {};
}

FormatResult<void> decode_sources(SnapshotFiles& files, PortableSnapshot& snapshot) {
  for (const std::string& key : snapshot_child_names(files, k_sources_prefix)) {
    PortableSource source;
    source.object = CORVANE_TRY(take_document<SourceObject>(
        files, join(k_sources_prefix, key, k_source_file), &source_object_from_json_value));
    for (auto& [name, file] :
         take_files_under(files, join(k_sources_prefix, key, k_candidates_folder))) {
      // Candidates lie directly in their folder as "<key>.json". A nested path, another suffix or
      // an executable flag is refused here, since these files have already left the map and would
      // not show up as unknown.
      if (!name.ends_with(k_json_suffix) || name.find('/') != std::string::npos ||
          file.executable) {
        return invalid_snapshot(codes::invalid_candidate_file);
      }
      CandidateObject candidate = CORVANE_TRY(
          read_snapshot_document<CandidateObject>(file.bytes, &CandidateObject::from_json_value));
      // The file name without its suffix becomes the key. Whether it matches the candidate's kind
      // and path is checked by validation, not here.
      source.candidates.insert_or_assign(name.substr(0, name.size() - k_json_suffix.size()),
                                         std::move(candidate));
    }
    snapshot.sources.insert_or_assign(key, std::move(source));
  }
  return {};
}

}  // namespace

FormatResult<SnapshotFiles> encode_snapshot(const PortableSnapshot& snapshot) {
  // This must come first: source and candidate keys go into the paths below unescaped, and
  // validation has by then matched them to SHA-256 hex text.
  CORVANE_TRY(validate_snapshot(snapshot));
  TreeWriter tree;
  CORVANE_TRY(tree.document(std::string(k_repository_path),
                            RepositoryFormat{k_snapshot_format_version}.to_json_value()));
  CORVANE_TRY(tree.document(std::string(k_preferences_path), snapshot.preferences.to_json_value()));
  for (const auto& [agent_id, settings] : snapshot.agents) {
    std::string segment = CORVANE_TRY(agent_segment(agent_id));
    // An unset invocation writes no file, while one that is set but holds no arguments still does,
    // so the two stay distinct after decoding.
    if (settings.invocation) {
      CORVANE_TRY(tree.document(join(k_agents_prefix, segment, k_invocation_file),
                                Invocation{*settings.invocation}.to_json_value()));
    }
    CORVANE_TRY(tree.document(join(k_agents_prefix, segment, k_skill_intents_file),
                              skill_intents_to_json_value(settings.skill_intents)));
  }
  for (const auto& [key, skill] : snapshot.skills) {
    // The folder comes from the name, not from the map key, because decoding compares it with the
    // segment of the stored name.
    std::string segment = CORVANE_TRY(object_key_from_name(skill.object.name));
    CORVANE_TRY(
        tree.document(join(k_skills_prefix, segment, k_object_file), skill.object.to_json_value()));
    CORVANE_TRY(tree.document(join(k_skills_prefix, segment, k_content_layout_file),
                              skill.empty_directories.to_json_value()));
    const std::string content = CORVANE_TRY(skill_content_folder(skill.object.name));
    for (const auto& [path, file] : skill.content) tree.file(content + path, file);
  }
  for (const auto& [key, subagent] : snapshot.subagents) {
    std::string segment = CORVANE_TRY(object_key_from_name(subagent.object.name));
    CORVANE_TRY(tree.document(join(k_subagents_prefix, segment, k_object_file),
                              subagent.object.to_json_value()));
    tree.file(join(k_subagents_prefix, segment, k_prompt_file),
              SnapshotFile{subagent.prompt, false});
  }
  for (const auto& [key, source] : snapshot.sources) {
    CORVANE_TRY(tree.document(join(k_sources_prefix, key, k_source_file),
                              source_object_to_json_value(source.object)));
    const std::string candidates = join(k_sources_prefix, key, k_candidates_folder);
    for (const auto& [candidate_key_text, candidate] : source.candidates) {
      CORVANE_TRY(tree.document(candidates + candidate_key_text + std::string(k_json_suffix),
                                candidate.to_json_value()));
    }
  }
  return tree.take();
}

// The result ends in a slash, so a content path can be appended directly: "My Skill" gives
// "library/skills/my%20skill/content/". A name that cannot form a key is an error.
FormatResult<std::string> skill_content_folder(std::string_view skill_name) {
  return join(k_skills_prefix, CORVANE_TRY(object_key_from_name(skill_name)), k_content_folder);
}

FormatResult<PortableSnapshot> decode_snapshot_files(SnapshotFiles files) {
  RepositoryFormat format = CORVANE_TRY(take_document<RepositoryFormat>(
      files, std::string(k_repository_path), &RepositoryFormat::from_json_value));
  // The version is checked before other files are read, so a tree of another format is reported as
  // unsupported and not as incomplete or unknown.
  if (format.format_version != k_snapshot_format_version) {
    return std::unexpected(SnapshotFormatError::unsupported_format());
  }
  PortableSnapshot snapshot;
  snapshot.preferences = CORVANE_TRY(take_document<PortablePreferences>(
      files, std::string(k_preferences_path), &PortablePreferences::from_json_value));
  CORVANE_TRY(decode_agents(files, snapshot));
  CORVANE_TRY(decode_skills(files, snapshot));
  CORVANE_TRY(decode_subagents(files, snapshot));
  CORVANE_TRY(decode_sources(files, snapshot));
  // Each reader has removed what it used, so a leftover is a stray file or one in a folder that no
  // reader knows.
  if (!files.empty()) return invalid_snapshot(codes::unknown_snapshot_file);
  return snapshot;
}

FormatResult<PortableSnapshot> decode_snapshot(SnapshotFiles files) {
  PortableSnapshot snapshot = CORVANE_TRY(decode_snapshot_files(std::move(files)));
  CORVANE_TRY(validate_snapshot(snapshot));
  return snapshot;
}

FormatResult<void> check_snapshot_files(const SnapshotFiles& files) {
  // Neither decoding nor validation reads a content file's bytes (only its path and flag), so
  // the copy leaves them out.
  SnapshotFiles shallow;
  // A content file is one whose path goes on with "content/" after the skill's folder:
  // "library/skills/foo/content/a.txt" loses its bytes, while "library/skills/foo/object.json"
  // keeps them because it is parsed.
  for (const auto& [path, file] : files) {
    bool content = false;
    if (path.starts_with(k_skills_prefix)) {
      const std::size_t slash = path.find('/', k_skills_prefix.size());
      content = slash != std::string::npos &&
                std::string_view(path).substr(slash + 1).starts_with(k_content_folder);
    }
    // The source map is walked in key order, so each entry belongs at the end and the hint spares
    // a search. The executable flag is kept for content too.
    shallow.emplace_hint(shallow.end(), path,
                         content ? SnapshotFile{std::string(), file.executable} : file);
  }
  CORVANE_TRY(decode_snapshot(std::move(shallow)));
  return {};
}

// The digest is taken over the re-encoded tree, not the given one, so it describes the decoded
// snapshot in canonical form. The input is copied, because decoding consumes its map.
FormatResult<std::string> decode_snapshot_map(const SnapshotFiles& files) {
  PortableSnapshot snapshot = CORVANE_TRY(decode_snapshot(files));
  SnapshotFiles canonical = CORVANE_TRY(encode_snapshot(snapshot));
  return snapshot_digest(canonical);
}

}  // namespace corvane::snapshot_format

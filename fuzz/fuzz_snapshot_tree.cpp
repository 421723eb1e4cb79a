// Fuzz target: decoding snapshot trees that arrive from a backup folder or the cloud. The input
// either edits a valid tree (replaces, adds or drops files, flips executable flags) or builds a
// tree from scratch out of the tree's own path shapes. Beyond "no crash" it checks that every
// refusal is one of the format's codes, and that whatever decodes and validates encodes again to
// a tree that decodes to the same model with the same canonical digest.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_codes.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"
#include "corvane/snapshot_format/snapshot_keys.hpp"

namespace sf = corvane::snapshot_format;

namespace {

// The abort is what the fuzzer records as a crash, so the message goes to stderr first. Callers
// rely on it never returning and use the failed result no further.
[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

// The codes a refusal may carry, built on the first call and kept for the whole run. A code the
// decoders can return has to be listed here, or check_refusal aborts on it.
const std::set<std::string_view>& known_codes() {
  namespace c = sf::codes;
  static const std::set<std::string_view> codes = {
      c::invalid_json,
      c::metadata_too_large,
      c::incomplete_snapshot,
      c::executable_metadata,
      c::object_directory_mismatch,
      c::invalid_prompt_encoding,
      c::invalid_candidate_file,
      c::unknown_snapshot_file,
      c::invalid_name,
      c::unsafe_path,
      c::name_segment_too_long,
      c::invalid_agent_identifier,
      c::invalid_agent_segment,
      c::invalid_source_path,
      c::invalid_original_path,
      c::invalid_remote_locator,
      c::invalid_provider_resource,
      c::invalid_concurrency,
      c::invalid_source_provider,
      c::empty_source_name,
      c::invalid_source_key,
      c::empty_candidate_name,
      c::invalid_candidate_key,
      c::invalid_translation,
      c::invalid_draft_translation_language,
      c::invalid_object_key,
      c::multiple_selected_origins,
      c::missing_skill_manifest,
      c::content_directory_case_collision,
      c::content_path_collision,
      c::content_file_is_directory,
      c::directory_is_not_empty,
      c::origin_has_multiple_owners,
      c::missing_origin_source,
      c::missing_origin_candidate,
      c::invalid_origin,
      c::empty_subagent_description,
      c::missing_skill_reference,
      c::duplicate_skill_reference,
      c::arguments_without_override,
      c::invalid_agent_arguments,
      c::missing_intent_skill,
  };
  return codes;
}

// An unsupported format passes whatever its detail is. Otherwise the kind must be Invalid and the
// detail must be exactly one of the known codes, with no text around it.
void check_refusal(const sf::SnapshotFormatError& error) {
  if (error.kind() == sf::SnapshotFormatError::Kind::UnsupportedFormat) return;
  if (error.kind() != sf::SnapshotFormatError::Kind::Invalid ||
      !known_codes().contains(error.detail())) {
    fail("refusal without a known code", error.text());
  }
}

// Builds one small snapshot with every kind of object in it, and encodes it as the seed for edits.
// Its parts refer to one another: the skill's origin names the source and its candidate, and the
// subagent and the agent settings name the skill "review". Renaming one means renaming the others.
sf::SnapshotFiles valid_tree() {
  sf::PortableSnapshot snapshot;
  snapshot.preferences.agent_arguments_configured = true;
  sf::SourceObject source;
  source.provider_id = "local-directory";
  source.name = "Skills";
  source.configuration_version = 1;
  source.locator.value = sf::PortableLocator::HomeRelative{"skills"};
  // Taken once the source is filled in, because the key is computed from it. The same key files
  // the source in the snapshot and stands in the skill's origin, so the two agree.
  const std::string source_key = *sf::source_key(source);
  sf::PortableSource portable{source, {}};
  sf::CandidateObject candidate{
      "skill",      "Review",    "Reviews", "review", sf::CandidateDisposition::managed,
      std::nullopt, std::nullopt};
  portable.candidates.emplace(sf::candidate_key("skill", "review"), candidate);
  snapshot.sources.emplace(source_key, portable);
  sf::PortableSkill skill;
  skill.object.name = "Review";
  skill.object.origins.insert(sf::OriginReference{source_key, "skill", "review"});
  skill.content.emplace("SKILL.md", sf::SnapshotFile{"---\ndescription: x\n---\n", false});
  skill.content.emplace("bin/run", sf::SnapshotFile{"#!/bin/sh\n", true});
  // A tree maps paths to files, so a directory with nothing in it has to be recorded by name.
  skill.empty_directories.empty_directories.insert("assets");
  snapshot.skills.emplace("review", skill);
  sf::PortableSubagent subagent{sf::SubagentObject{"Helper", "Helps", {{"skill", "review"}}},
                                "Go."};
  snapshot.subagents.emplace("helper", subagent);
  sf::PortableAgentSettings agent{std::vector<sf::AgentCliArgument>{{"--model", "m"}},
                                  {{"review", true}}};
  snapshot.agents.emplace("agent.codex", agent);
  auto files = sf::encode_snapshot(snapshot);
  if (!files) fail("the seed snapshot does not encode", files.error().text());
  return *files;
}

// Picks a path in one of three ways: random text, a path already in the tree, or a known shape
// with a random tail. The second lets erasing and flag flips hit real files; the third reaches
// near the places the format uses.
std::string random_path(FuzzedDataProvider& data, const sf::SnapshotFiles& tree) {
  // The tail is appended as it comes: "library/skills/" with "x" gives "library/skills/x", while
  // "repository.json" stays a real name only with an empty tail.
  static const char* const shapes[] = {
      "repository.json",
      "settings/preferences.json",
      "settings/agents/",
      "settings/agents/agent%2Ecodex/",
      "library/skills/",
      "library/skills/review/",
      "library/skills/review/content/",
      "library/subagents/helper/",
      "sources/",
  };
  switch (data.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
      return data.ConsumeRandomLengthString(64);
    case 1: {
      // On an empty tree, size() - 1 would wrap round and the iterator would run past the end.
      if (tree.empty()) return data.ConsumeRandomLengthString(64);
      auto it = tree.begin();
      std::advance(it, data.ConsumeIntegralInRange<std::size_t>(0, tree.size() - 1));
      return it->first;
    }
    default:
      return std::string(
                 shapes[data.ConsumeIntegralInRange<std::size_t>(0, std::size(shapes) - 1)]) +
             data.ConsumeRandomLengthString(32);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  // Built once and copied into each input's tree, so edits never carry over to the next input.
  static const sf::SnapshotFiles seed = valid_tree();
  FuzzedDataProvider data(bytes, size);
  sf::SnapshotFiles tree = data.ConsumeBool() ? seed : sf::SnapshotFiles{};
  const int edits = data.ConsumeIntegralInRange<int>(0, 8);
  // Stops early when the bytes run out, since the provider would then only hand out its lowest
  // values: an empty path to erase.
  for (int i = 0; i < edits && data.remaining_bytes() > 0; ++i) {
    std::string path = random_path(data, tree);
    // Both 2 and 3 fall to the default, so half the range writes a file and a quarter each erases
    // or flips.
    switch (data.ConsumeIntegralInRange<int>(0, 3)) {
      case 0:
        tree.erase(path);
        break;
      case 1:
        // Uses find rather than indexing, which would add an empty file for an unknown path.
        if (auto it = tree.find(path); it != tree.end()) it->second.executable ^= true;
        break;
      default:
        tree[path] = sf::SnapshotFile{data.ConsumeRandomLengthString(1024), data.ConsumeBool()};
        break;
    }
  }

  // Both decoders run on the same tree, and each refusal is checked by itself; nothing here
  // requires them to agree.
  auto raw = sf::decode_snapshot_files(tree);
  if (!raw) check_refusal(raw.error());
  auto model = sf::decode_snapshot(tree);
  if (!model) {
    check_refusal(model.error());
    return 0;
  }
  // The tree has been accepted, so from here on every failure aborts.
  auto encoded = sf::encode_snapshot(*model);
  if (!encoded) fail("a decoded snapshot does not encode", encoded.error().text());
  auto again = sf::decode_snapshot(*encoded);
  if (!again || !(*again == *model)) fail("the encoded tree decodes to another model", "");
  // This starts from the edited tree, not the re-encoded one, so equal digests show that both
  // routes reach the same canonical form.
  auto canonical = sf::decode_snapshot_map(tree);
  if (!canonical || *canonical != sf::snapshot_digest(*encoded)) {
    fail("the canonical digest differs from the digest of the re-encoded tree", "");
  }
  return 0;
}

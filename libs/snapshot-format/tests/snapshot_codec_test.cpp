/*
 * Checks the conversion between a PortableSnapshot and a map from relative path to file, in both
 * directions, and the digest computed over such a map. Encoding is held against exact trees and
 * pinned digests, and decoding against the model that was encoded. Failure cases each damage a
 * copy of one valid tree and compare error codes. Two levels of decoding are kept apart:
 * decode_snapshot_files reads the structure, and decode_snapshot also applies the validation
 * rules.
 */
#include "corvane/snapshot_format/snapshot_codec.hpp"

#include <gtest/gtest.h>

#include <string>

#include "corvane/snapshot_format/snapshot_digest.hpp"
#include "golden_vectors.hpp"
#include "snapshot_fixture.hpp"

namespace corvane::snapshot_format {
namespace snapshot_codec_test {

using testing::code_of;
using testing::full_snapshot;

// Builds a file without the executable flag, which every metadata document must lack.
SnapshotFile text(std::string bytes) { return SnapshotFile{std::move(bytes), false}; }

// The smallest tree: the format and the preferences.
SnapshotFiles minimal_tree() {
  // Neither document can be left out, since decoding reports incomplete_snapshot without it. The
  // bytes are in the canonical layout, so this tree can also serve as expected encoder output.
  return {{"repository.json", text("{\n  \"formatVersion\": 1\n}\n")},
          {"settings/preferences.json", text("{\n  \"agentArgumentsConfigured\": false\n}\n")}};
}

// Keeps the map's iteration order, so comparing the result with a list fixes the order as well as
// the set of paths.
std::vector<std::string> paths_of(const SnapshotFiles& files) {
  std::vector<std::string> paths;
  for (const auto& [path, file] : files) paths.push_back(path);
  return paths;
}

// The skill is stored under the folded form of its name, "my skill" for "My Skill", because its
// directory is checked against the name on decoding. SKILL.md is needed too: a skill without it is
// refused by validation.
PortableSnapshot six_file_model() {
  PortableSnapshot snapshot;
  snapshot.agents.emplace("agent.claude-code", PortableAgentSettings{});
  PortableSkill skill;
  skill.object.name = "My Skill";
  skill.content.emplace("SKILL.md", text("---\ndescription: Mine\n---\n"));
  snapshot.skills.emplace("my skill", std::move(skill));
  return snapshot;
}

TEST(SnapshotCodec, TheSixFileExampleEncodesExactly) {
  auto files = encode_snapshot(six_file_model());
  ASSERT_TRUE(files) << files.error().text();
  // Two fixed documents, one for the agent and three for the skill make six. Default agent
  // settings write no invocation.json, while the skill intents and the content layout are written
  // even when they are empty.
  const SnapshotFiles expected = {
      {"repository.json", text("{\n  \"formatVersion\": 1\n}\n")},
      {"settings/preferences.json", text("{\n  \"agentArgumentsConfigured\": false\n}\n")},
      {"settings/agents/agent%2Eclaude-code/skill-intents.json", text("{}\n")},
      {"library/skills/my%20skill/object.json",
       text("{\n  \"name\": \"My Skill\",\n  \"origins\": []\n}\n")},
      {"library/skills/my%20skill/content-layout.json", text("{\n  \"emptyDirectories\": []\n}\n")},
      {"library/skills/my%20skill/content/SKILL.md", text("---\ndescription: Mine\n---\n")},
  };
  EXPECT_EQ(*files, expected);
  EXPECT_EQ(snapshot_digest(*files), testing::golden::six_file_digest);
  // Only the flag changes here, so a digest that ignored it would still equal the six-file value.
  files->at("library/skills/my%20skill/content/SKILL.md").executable = true;
  EXPECT_EQ(snapshot_digest(*files), testing::golden::six_file_executable_digest);
}

TEST(SnapshotCodec, TheMinimalTreeIsAnEmptyModel) {
  auto model = decode_snapshot(minimal_tree());
  ASSERT_TRUE(model) << model.error().text();
  EXPECT_EQ(*model, PortableSnapshot{});
  EXPECT_EQ(*encode_snapshot(*model), minimal_tree());
}

TEST(SnapshotCodec, FullSnapshotRoundTrips) {
  const PortableSnapshot model = full_snapshot().snapshot;
  auto files = encode_snapshot(model);
  ASSERT_TRUE(files) << files.error().text();
  const auto& full = full_snapshot();
  const std::string source = "sources/" + full.source_key + "/";
  // The agent agent.codex has no invocation settings and so only one file. Candidate files are
  // named by hash, so their relative order follows from the hash values and may change when a kind
  // or path in the fixture does.
  EXPECT_EQ(paths_of(*files),
            (std::vector<std::string>{
                "library/skills/code%20review/content-layout.json",
                "library/skills/code%20review/content/SKILL.md",
                "library/skills/code%20review/content/scripts/run.sh",
                "library/skills/code%20review/object.json",
                "library/subagents/reviewer/object.json",
                "library/subagents/reviewer/prompt.md",
                "repository.json",
                "settings/agents/agent%2Eclaude-code/invocation.json",
                "settings/agents/agent%2Eclaude-code/skill-intents.json",
                "settings/agents/agent%2Ecodex/skill-intents.json",
                "settings/preferences.json",
                source + "candidates/" + candidate_key("skill", "other") + ".json",
                source + "candidates/" + full.candidate_key + ".json",
                source + "source.json",
            }));
  EXPECT_TRUE(files->at("library/skills/code%20review/content/scripts/run.sh").executable);
  // The prompt is stored as raw text, without the final line feed that JSON documents get.
  EXPECT_EQ(files->at("library/subagents/reviewer/prompt.md").bytes, "You review code.");
  // The exact bytes matter because the digest covers them: keys in alphabetical order, two spaces
  // per level and one final line feed.
  EXPECT_EQ(files->at("settings/preferences.json").bytes,
            "{\n  \"agentArgumentsConfigured\": true,\n  \"agentInvocationConcurrency\": 2,\n"
            "  \"defaultInvocationAgentId\": \"agent.claude-code\",\n  \"language\": \"en\",\n"
            "  \"sourceScanConcurrency\": 3,\n  \"theme\": \"dark\"\n}\n");
  EXPECT_EQ(files->at(source + "source.json").bytes,
            "{\n  \"configuration\": {\n    \"depth\": 2\n  },\n  \"configurationVersion\": 1,\n"
            "  \"locator\": {\n    \"path\": \"skills\",\n    \"type\": \"homeRelative\"\n  },\n"
            "  \"name\": \"Team skills\",\n  \"providerId\": \"local-directory\"\n}\n");

  auto decoded = decode_snapshot(*files);
  ASSERT_TRUE(decoded) << decoded.error().text();
  EXPECT_EQ(*decoded, model);
  EXPECT_EQ(*encode_snapshot(*decoded), *files);
  // The encoder's own tree is already canonical, so the digest from decoding equals the digest of
  // the given bytes.
  EXPECT_EQ(*decode_snapshot_map(*files), snapshot_digest(*files));
}

TEST(SnapshotCodec, EncodingValidatesFirst) {
  PortableSnapshot model = full_snapshot().snapshot;
  // A concurrency of zero is refused before any tree is returned, so an invalid model cannot be
  // written out and then fail on reading.
  model.preferences.source_scan_concurrency = 0;
  EXPECT_EQ(code_of(encode_snapshot(model)), "invalid_concurrency");

  PortableSnapshot long_agent;
  // A 127-byte id that is valid in itself but whose segment would be 253 bytes, so the encoder has
  // no directory name for it.
  std::string dotted = "a";
  for (int i = 1; i < 64; ++i) dotted += ".a";
  long_agent.agents.emplace(dotted, PortableAgentSettings{});
  EXPECT_EQ(code_of(encode_snapshot(long_agent)), "name_segment_too_long");
}

TEST(SnapshotCodec, OtherLayoutsDecodeAlikeAndShareTheCanonicalDigest) {
  SnapshotFiles canonical = *encode_snapshot(full_snapshot().snapshot);
  // The model stays the same while the bytes change: other spacing, CR LF line ends and another
  // key order. The reader also takes a plain value as a one-key object holding null, and an object
  // as an array of its fields in order.
  SnapshotFiles relaid = canonical;
  relaid.at("repository.json").bytes = "{\"formatVersion\":1}";
  relaid.at("settings/preferences.json").bytes =
      "{\r\n\"theme\":\"dark\",\"language\":{\"en\":null},\"agentArgumentsConfigured\":true,"
      "\"sourceScanConcurrency\":3,\"agentInvocationConcurrency\":2,"
      "\"defaultInvocationAgentId\":\"agent.claude-code\"}\r\n";
  relaid.at("library/subagents/reviewer/object.json").bytes =
      "[\"Reviewer\", \"Reviews pull requests\", [[\"skill\", \"code review\"]]]";
  // This has to hold for the later checks to mean anything: the raw digests differ, so equal
  // results from decode_snapshot_map show that it hashes the canonical form of the model and not
  // the bytes it was given.
  ASSERT_NE(snapshot_digest(relaid), snapshot_digest(canonical));
  EXPECT_EQ(*decode_snapshot(relaid), *decode_snapshot(canonical));
  EXPECT_EQ(*decode_snapshot_map(relaid), snapshot_digest(canonical));
  EXPECT_EQ(*decode_snapshot_map(canonical), snapshot_digest(canonical));
}

TEST(SnapshotCodec, ContentAndPromptsTravelByteForByte) {
  PortableSnapshot model = six_file_model();
  PortableSkill& skill = model.skills.at("my skill");
  // The explicit length keeps all four bytes; without it the string would end at the leading NUL
  // and be empty. The byte 0xFF is not valid UTF-8, so the case also shows that skill content,
  // unlike a prompt, may be binary.
  skill.content.emplace("bin/tool", SnapshotFile{std::string("\0\xFF\r\n", 4), true});
  PortableSubagent subagent;
  subagent.object = SubagentObject{"Helper", "Helps", {}};
  subagent.prompt = "no final line feed";
  model.subagents.emplace("helper", subagent);
  SnapshotFiles files = *encode_snapshot(model);
  EXPECT_EQ(files.at("library/skills/my%20skill/content/bin/tool"),
            (SnapshotFile{std::string("\0\xFF\r\n", 4), true}));
  EXPECT_EQ(*decode_snapshot(files), model);

  // A skill with neither content nor empty directories is its two documents alone.
  PortableSnapshot bare;
  bare.skills.emplace("bare", PortableSkill{SkillObject{"Bare", {}, {}}, {}, {}});
  SnapshotFiles bare_files = minimal_tree();
  bare_files.emplace("library/skills/bare/object.json",
                     text("{\n  \"name\": \"Bare\",\n  \"origins\": []\n}\n"));
  bare_files.emplace("library/skills/bare/content-layout.json",
                     text("{\n  \"emptyDirectories\": []\n}\n"));
  // The same tree passes the structural step and fails only in the validation that decode_snapshot
  // adds, here because SKILL.md is absent.
  EXPECT_EQ(*decode_snapshot_files(bare_files), bare);
  EXPECT_EQ(code_of(decode_snapshot(bare_files)), "missing_skill_manifest");
}

// One way to damage a valid tree. The function edits the tree in place, code is the error expected
// afterwards, and what labels the case in a failure message.
struct TreeFault {
  const char* code;
  const char* what;
  std::function<void(SnapshotFiles&)> apply;
};

// Static storage lets the lambdas below use these prefixes without capturing them.
const std::string k_skill = "library/skills/code%20review/";
const std::string k_agent = "settings/agents/agent%2Eclaude-code/";

TEST(SnapshotCodec, DecodingFailuresInStepOrder) {
  const auto full = full_snapshot();
  const std::string source = "sources/" + full.source_key + "/";
  const std::string candidates = source + "candidates/";
  // The order of the entries follows the decoder's steps, and some trees hold two faults to pin
  // which one is reported. Keep that precedence in mind when moving a check, because callers see
  // only the first error.
  const TreeFault faults[] = {
      {"incomplete_snapshot", "no repository.json",
       [](SnapshotFiles& t) { t.erase("repository.json"); }},
      {"executable_metadata", "executable repository.json",
       [](SnapshotFiles& t) { t.at("repository.json").executable = true; }},
      {"invalid_json", "repository.json with formatVersion 1.0",
       [](SnapshotFiles& t) { t.at("repository.json").bytes = "{\"formatVersion\": 1.0}"; }},
      {"unsupported_snapshot_format", "format version 2 and no preferences",
       [](SnapshotFiles& t) {
         // The version is judged before the preferences are looked for, so a tree of another
         // format is reported as unsupported and not as incomplete.
         t.at("repository.json").bytes = "{\"formatVersion\": 2}";
         t.erase("settings/preferences.json");
       }},
      {"incomplete_snapshot", "no preferences",
       [](SnapshotFiles& t) { t.erase("settings/preferences.json"); }},
      {"metadata_too_large", "preferences over the size limit",
       [](SnapshotFiles& t) {
         // Two braces and 1048575 spaces make 1048577 bytes, one over 1 MiB. The padding is plain
         // JSON whitespace, so it is the size that is reported.
         t.at("settings/preferences.json").bytes = "{}" + std::string(1048575, ' ');
       }},
      {"invalid_agent_segment", "agent segment with a lower-case escape and a stray root file",
       [](SnapshotFiles& t) {
         // The lower-case hex in "%2e" is reported ahead of the stray root file, as unknown files
         // are looked for after the known directories are read.
         t.emplace("settings/agents/agent%2eother/skill-intents.json", text("{}"));
         t.emplace("stray.json", text("{}"));
       }},
      {"invalid_agent_segment", "agent segment with an unescaped dot",
       [](SnapshotFiles& t) {
         t.emplace("settings/agents/agent.x/skill-intents.json", text("{}"));
       }},
      {"invalid_agent_identifier", "agent segment of an upper-case id",
       [](SnapshotFiles& t) {
         t.emplace("settings/agents/%41gent/skill-intents.json", text("{}"));
       }},
      {"executable_metadata", "executable invocation.json",
       [](SnapshotFiles& t) { t.at(k_agent + "invocation.json").executable = true; }},
      {"incomplete_snapshot", "invocation.json without skill-intents.json",
       [](SnapshotFiles& t) { t.erase(k_agent + "skill-intents.json"); }},
      {"invalid_json", "skill intents holding a number",
       [](SnapshotFiles& t) { t.at(k_agent + "skill-intents.json").bytes = "{\"a\": 1}"; }},
      {"incomplete_snapshot", "skill content without object.json",
       [](SnapshotFiles& t) { t.erase(k_skill + "object.json"); }},
      {"object_directory_mismatch", "skill directory without the escape",
       [&](SnapshotFiles& t) {
         // Moves the whole skill, so nothing is missing and only the directory name is wrong:
         // "code review" has to be spelled "code%20review". Changing the key of an extracted node
         // renames an entry without copying its bytes.
         for (const char* file : {"object.json", "content-layout.json", "content/SKILL.md",
                                  "content/scripts/run.sh"}) {
           auto node = t.extract(k_skill + file);
           node.key() = std::string("library/skills/code review/") + file;
           t.insert(std::move(node));
         }
       }},
      {"object_directory_mismatch", "skill directory in another letter case",
       [&](SnapshotFiles& t) {
         // This leaves two faulty directories, as the old one loses its object.json. The mismatch
         // is the one reported; "Code" sorts before "code" in byte order.
         auto node = t.extract(k_skill + "object.json");
         node.key() = "library/skills/Code%20review/object.json";
         t.insert(std::move(node));
         t.emplace("library/skills/Code%20review/content-layout.json",
                   text("{\"emptyDirectories\": []}"));
       }},
      {"invalid_name", "skill object whose name is not trimmed",
       [&](SnapshotFiles& t) {
         // The trailing space makes the name itself invalid, and that is reported before the
         // directory is compared with the name.
         t.at(k_skill + "object.json").bytes = "{\"name\": \"Code Review \"}";
       }},
      {"incomplete_snapshot", "skill without content-layout.json",
       [](SnapshotFiles& t) { t.erase(k_skill + "content-layout.json"); }},
      {"executable_metadata", "executable object.json",
       [](SnapshotFiles& t) { t.at(k_skill + "object.json").executable = true; }},
      {"object_directory_mismatch", "subagent directory spelled in upper case",
       [](SnapshotFiles& t) {
         // Both files move together, so the subagent stays complete and only the letter case of
         // its directory is wrong.
         for (const char* file : {"object.json", "prompt.md"}) {
           auto node = t.extract(std::string("library/subagents/reviewer/") + file);
           node.key() = std::string("library/subagents/Reviewer/") + file;
           t.insert(std::move(node));
         }
       }},
      {"incomplete_snapshot", "subagent without prompt.md",
       [](SnapshotFiles& t) { t.erase("library/subagents/reviewer/prompt.md"); }},
      {"executable_metadata", "executable prompt.md",
       [](SnapshotFiles& t) { t.at("library/subagents/reviewer/prompt.md").executable = true; }},
      {"invalid_prompt_encoding", "prompt that is not UTF-8",
       [](SnapshotFiles& t) { t.at("library/subagents/reviewer/prompt.md").bytes = "\xC3("; }},
      {"incomplete_snapshot", "candidates without source.json",
       [&](SnapshotFiles& t) { t.erase(source + "source.json"); }},
      {"invalid_candidate_file", "candidate file ending in .JSON",
       [&](SnapshotFiles& t) { t.emplace(candidates + "x.JSON", text("{}")); }},
      {"invalid_candidate_file", "candidate file in a sub-folder",
       [&](SnapshotFiles& t) { t.emplace(candidates + "sub/x.json", text("{}")); }},
      {"invalid_candidate_file", "executable candidate file",
       [&](SnapshotFiles& t) {
         t.at(candidates + full.candidate_key + ".json").executable = true;
       }},
      {"invalid_json", "candidate with an unknown key",
       [&](SnapshotFiles& t) {
         // The extra key score gets the document refused, so a misspelled or newer field is not
         // silently dropped.
         t.at(candidates + full.candidate_key + ".json").bytes =
             "{\"kind\":\"skill\",\"name\":\"n\",\"relativePath\":\"review\","
             "\"decision\":\"managed\",\"score\":1}";
       }},
      {"unknown_snapshot_file", "a file at the root",
       [](SnapshotFiles& t) { t.emplace("README.md", text("hi")); }},
      {"unknown_snapshot_file", "a file directly under settings/agents",
       [](SnapshotFiles& t) { t.emplace("settings/agents/notes.json", text("{}")); }},
      {"unknown_snapshot_file", "an extra file beside object.json",
       [](SnapshotFiles& t) { t.emplace(k_skill + "extra.json", text("{}")); }},
      {"unknown_snapshot_file", "a file named content beside object.json",
       [](SnapshotFiles& t) { t.emplace(k_skill + "content", text("")); }},
      {"unknown_snapshot_file", "an extra file in an agent directory",
       [](SnapshotFiles& t) { t.emplace(k_agent + "notes.txt", text("")); }},
      {"unknown_snapshot_file", "an extra file in a source directory",
       [&](SnapshotFiles& t) { t.emplace(source + "state.json", text("{}")); }},
      {"unknown_snapshot_file", "a file beside the library folders",
       [](SnapshotFiles& t) { t.emplace("library/skills/loose.json", text("{}")); }},
  };
  const SnapshotFiles valid = *encode_snapshot(full.snapshot);
  for (const TreeFault& fault : faults) {
    // Each fault starts from a fresh copy; otherwise the damage would add up and an earlier fault
    // could hide a later one.
    SnapshotFiles tree = valid;
    fault.apply(tree);
    // Both decoders have to agree because these faults are found while the structure is read,
    // before validation.
    EXPECT_EQ(code_of(decode_snapshot_files(tree)), fault.code) << fault.what;
    EXPECT_EQ(code_of(decode_snapshot(tree)), fault.code) << fault.what;
    // The check without a copy of the content reaches the same verdict.
    EXPECT_EQ(code_of(check_snapshot_files(tree)), fault.code) << fault.what;
  }
  EXPECT_EQ(code_of(check_snapshot_files(valid)), "(success)");
  // Validation failures too, among them one about the content's paths.
  SnapshotFiles no_manifest = valid;
  // Without the manifest the structure can still be read, so this failure comes from validation,
  // and check_snapshot_files has to run that as well.
  no_manifest.erase(k_skill + "content/SKILL.md");
  EXPECT_EQ(code_of(check_snapshot_files(no_manifest)), code_of(decode_snapshot(no_manifest)));
  // Equality alone would also hold if both calls succeeded, so success is ruled out separately.
  EXPECT_NE(code_of(check_snapshot_files(no_manifest)), "(success)");
}

TEST(SnapshotCodec, CandidateFileNamesAreLeftToValidation) {
  SnapshotFiles tree = *encode_snapshot(full_snapshot().snapshot);
  const auto full = full_snapshot();
  const std::string candidates = "sources/" + full.source_key + "/candidates/";
  auto node = tree.extract(candidates + full.candidate_key + ".json");
  // With the name cut down to ".json" the suffix is still right and the key in front of it is
  // empty. The structural step therefore keeps the candidate under "", and decode_snapshot then
  // refuses that key. A wrong suffix such as ".JSON" already fails in the first step.
  node.key() = candidates + ".json";
  tree.insert(std::move(node));
  auto model = decode_snapshot_files(tree);
  ASSERT_TRUE(model) << model.error().text();
  EXPECT_TRUE(model->sources.at(full.source_key).candidates.contains(""));
  EXPECT_EQ(code_of(decode_snapshot(tree)), "invalid_candidate_key");
}

TEST(SnapshotDigest, EveryPathFlagAndByteCounts) {
  // An empty map is valid input with a fixed digest of its own, not an error.
  EXPECT_EQ(snapshot_digest({}), testing::golden::empty_tree_digest);
  const SnapshotFiles base = {{"a", text("xy")}, {"b", text("z")}};
  SnapshotFiles executable = base;
  executable.at("a").executable = true;
  // The contents of both trees join to "xyz"; only the boundary between the files moves, so a hash
  // over the joined bytes alone would miss the change.
  SnapshotFiles moved = {{"a", text("x")}, {"b", text("yz")}};
  SnapshotFiles renamed = {{"a", text("xy")}, {"c", text("z")}};
  const std::string digest = snapshot_digest(base);
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(snapshot_digest(base), digest);
  EXPECT_NE(snapshot_digest(executable), digest);
  EXPECT_NE(snapshot_digest(moved), digest);
  EXPECT_NE(snapshot_digest(renamed), digest);
}

}  // namespace snapshot_codec_test
}  // namespace corvane::snapshot_format

/*
 * Pins the rules for relative paths, key segments, agent ids, source and candidate keys, and Git
 * remotes, mostly as tables of input and expected outcome. Failures are compared by error code, so
 * messages can change freely. Where a table mixes results and failures, the expected error code
 * stands in parentheses. Hash results are compared with the golden constants, and the shared
 * source comes from the fixture.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvane/snapshot_format/git_remote.hpp"
#include "corvane/snapshot_format/safe_paths.hpp"
#include "corvane/snapshot_format/snapshot_json.hpp"
#include "corvane/snapshot_format/snapshot_keys.hpp"
#include "golden_vectors.hpp"
#include "snapshot_fixture.hpp"

namespace corvane::snapshot_format {
namespace keys_and_paths_test {

using testing::code_of;

// Shared by both path tests; safe means accepted by the validator that the test calls, and the two
// validators differ on some inputs.
struct PathCase {
  std::string path;
  bool safe;
};

TEST(SafeRelativePath, Rules) {
  // Length is limited per segment, not per path: 255 + 1 + 255 + 2 = 513 bytes pass, while one
  // segment of 256 fails. Windows device names fail in either letter case and with extensions, and
  // superscript digits count as their digits, yet COM0, COM10 and con1 pass. The full-width
  // spelling of .git is refused too, so the comparison cannot be on raw bytes alone.
  const PathCase cases[] = {
      {"skills/a.md", true},
      {"a", true},
      {"\xC3\xA9/\xC3\xBC", true},
      {std::string(255, 'x'), true},
      {std::string(255, 'x') + "/" + std::string(255, 'y') + "/z", true},
      {"con1", true},
      {"COM0", true},
      {"conx.txt", true},
      {"my.con", true},
      {".gitignore", true},
      {"git", true},
      {"a b", true},
      {"notes/.gitignore", true},
      {"a.git/.gi/git", true},
      {"CONSOLE/COM10/nul2.md", true},
      {"", false},
      {"/a", false},
      {"a/", false},
      {"a//b", false},
      {"a\\b", false},
      {"./a", false},
      {"a/..", false},
      {"a.", false},
      {"a ", false},
      {"x/" + std::string(256, 'x'), false},
      {"con", false},
      {"Con.txt", false},
      {"nul.tar.gz", false},
      {"LPT9", false},
      {"COM\xC2\xB9", false},
      {"lpt\xC2\xB3.md", false},
      {"notes/.git", false},
      {"x/.GIT/y", false},
      {"\xEF\xBC\x8E\xEF\xBD\x87\xEF\xBD\x89\xEF\xBD\x94", false},  // full-width ".git"
      {" .git", false},
      {"a\tb", false},
      {"a\xC2\x85", false},
      {"a\x7F", false},
      {"a<b", false},
      {"a>b", false},
      {"a:b", false},
      {"a\"b", false},
      {"a|b", false},
      {"a?b", false},
      {"a*b", false},
      {"\xFF", false},
  };
  for (const PathCase& c : cases) {
    auto result = validate_safe_relative_path(c.path);
    EXPECT_EQ(result.has_value(), c.safe) << c.path;
    if (!c.safe) {
      EXPECT_EQ(code_of(result), "unsafe_path") << c.path;
    }
  }
}

TEST(SourcePath, MustAlreadyBeNormalised) {
  // A source path may hold what a snapshot path may not, such as "a/con" or "a.". In return it has
  // to arrive in its final form: "a//b" and "a/./b" are refused, not tidied into "a/b".
  const PathCase cases[] = {
      {"a/b", true},    {"a/con", true}, {"a.", true},      {"a/b c", true},      {"a//b", false},
      {"a/", false},    {"/a", false},   {"a/../b", false}, {"a\\b", false},      {"a\nb", false},
      {"a/./b", false}, {"", false},     {"C:/a", false},   {"a\xC2\x9F", false}, {"./a", false},
  };
  for (const PathCase& c : cases) {
    auto result = validate_source_path(c.path);
    EXPECT_EQ(result.has_value(), c.safe) << c.path;
    if (!c.safe) {
      EXPECT_EQ(code_of(result), "invalid_source_path") << c.path;
    }
  }
}

TEST(SnapshotKeys, EncodeKeySegment) {
  // Upper-case letters are escaped, so "A" and "a" stay distinct even on a file system that
  // ignores case. A device name gets its first letter escaped: "con.txt" turns into "%63on%2Etxt",
  // since c is 0x63 and the dot is 0x2E.
  const std::pair<std::string, std::string> cases[] = {
      {"my skill", "my%20skill"},
      {"\xC3\xA9", "%C3%A9"},
      {"con", "%63on"},
      {"con.txt", "%63on%2Etxt"},
      {"agent.claude-code", "agent%2Eclaude-code"},
      {"A_b-9%", "%41_b-9%25"},
      {"com\xC2\xB9", "%63om%C2%B9"},
  };
  for (const auto& [text, segment] : cases) EXPECT_EQ(*encode_key_segment(text), segment) << text;
  EXPECT_TRUE(encode_key_segment(std::string(240, 'a')));
  // The limit of 240 counts escaped bytes: 80 dots already take 80 * 3 = 240, so the added letter
  // on the next line makes 241.
  EXPECT_EQ(code_of(encode_key_segment(std::string(241, 'a'))), "name_segment_too_long");
  EXPECT_EQ(code_of(encode_key_segment(std::string(80, '.') + "a")), "name_segment_too_long");
}

TEST(SnapshotKeys, ObjectKeyFromName) {
  // The name is folded before it is encoded, so two names that differ only in letter case get the
  // same key. A device name is refused here, although encode_key_segment alone would escape "con"
  // to "%63on".
  const std::pair<std::string, std::string> cases[] = {
      {"My Skill", "my%20skill"},
      {"MY SKILL", "my%20skill"},
      {"\xEF\xBC\xA1", "a"},            // full-width A folds to a
      {"e\xCC\x81", "(invalid_name)"},  // not in NFC
      {" My Skill", "(invalid_name)"},
      {"My Skill ", "(invalid_name)"},
      {"\xE2\x80\x8B", "(invalid_name)"},  // folds to nothing
      {"a/b", "(invalid_name)"},
      {"\xFF", "(invalid_name)"},
      {"", "(invalid_name)"},
      {"CON", "(unsafe_path)"},
      {"Con.Md", "(unsafe_path)"},
      {"a.", "(unsafe_path)"},
      {"a:b", "(unsafe_path)"},
  };
  for (const auto& [name, expected] : cases) {
    auto key = object_key_from_name(name);
    EXPECT_EQ(key ? *key : "(" + code_of(key) + ")", expected) << name;
  }
  // 80 "é" escape to 480 bytes; 40 to exactly 240.
  std::string long_name;
  for (int i = 0; i < 40; ++i) long_name += "\xC3\xA9";
  EXPECT_EQ(object_key_from_name(long_name)->size(), 240u);
  EXPECT_EQ(code_of(object_key_from_name(long_name + "a")), "name_segment_too_long");
}

TEST(SnapshotKeys, AgentIdsAndSegments) {
  EXPECT_TRUE(validate_agent_id("agent.claude-code"));
  EXPECT_TRUE(validate_agent_id(std::string(128, 'a')));
  for (const std::string& bad :
       {std::string(129, 'a'), std::string(), std::string("a.b."), std::string("a..b"),
        std::string(".a"), std::string("Agent"), std::string("a_b"), std::string("a b")}) {
    EXPECT_EQ(code_of(validate_agent_id(bad)), "invalid_agent_identifier") << bad;
  }
  EXPECT_EQ(*agent_segment("agent.claude-code"), "agent%2Eclaude-code");
  EXPECT_EQ(*agent_segment("con.codex"), "%63on%2Ecodex");
  EXPECT_EQ(code_of(agent_segment("Agent")), "invalid_agent_identifier");
  // The id has 64 letters and 63 dots, 127 bytes, which is inside the id limit of 128. Escaping
  // triples each dot, giving 64 + 63 * 3 = 253 bytes, so a valid id can still have no segment.
  std::string dotted;
  for (int i = 0; i < 64; ++i) dotted += i == 0 ? "a" : ".a";
  ASSERT_EQ(dotted.size(), 127u);
  EXPECT_TRUE(validate_agent_id(dotted));
  EXPECT_EQ(code_of(agent_segment(dotted)), "name_segment_too_long");

  // Only the exact spelling that the encoder writes is accepted; lower-case hex, a needless escape
  // or a missing one fails as a segment. The id is checked after that: "%41gent" is the proper
  // spelling of "Agent", so it fails as an identifier instead.
  const std::pair<std::string, std::string> decodes[] = {
      {"agent%2Eclaude-code", "agent.claude-code"},
      {"%63on%2Ecodex", "con.codex"},
      {"agent%2eclaude-code", "(invalid_agent_segment)"},
      {"agent.claude-code", "(invalid_agent_segment)"},
      {"agent%2Eclaude-cod%65", "(invalid_agent_segment)"},
      {"con%2Ecodex", "(invalid_agent_segment)"},
      {"abc%4", "(invalid_agent_segment)"},
      {"abc%", "(invalid_agent_segment)"},
      {"abc%4G", "(invalid_agent_segment)"},
      {"%FF", "(invalid_agent_segment)"},
      {"%41gent", "(invalid_agent_identifier)"},
      {"", "(invalid_agent_identifier)"},
      {"a%00", "(invalid_agent_identifier)"},
  };
  for (const auto& [segment, expected] : decodes) {
    auto id = decode_agent_segment(segment);
    EXPECT_EQ(id ? *id : "(" + code_of(id) + ")", expected) << segment;
  }
}

TEST(SnapshotKeys, SourceAndCandidateKeys) {
  EXPECT_EQ(*source_key(testing::home_source()), testing::golden::source_key_example);
  // Checking the length of the serialised text beside the hash helps tell a changed serialisation
  // from a changed hash step.
  EXPECT_EQ(write_snapshot_json(serialize_source_key_pair(testing::home_source()))->size(), 82u);
  // The display name and the configuration do not enter the key, so editing them keeps a source's
  // identity.
  SourceObject renamed = testing::home_source();
  renamed.name = "Other";
  renamed.configuration_version = 7;
  renamed.configuration.clear();
  EXPECT_EQ(source_key(renamed), source_key(testing::home_source()));
  EXPECT_NE(source_key(testing::home_source("skills2")), source_key(testing::home_source()));

  EXPECT_EQ(candidate_key("skill", "a/b"), testing::golden::candidate_key_a_b);
  EXPECT_EQ(candidate_key("skill", ""), testing::golden::candidate_key_empty);
  // Both pairs join to "skilla", so the hash input has to keep the boundary between kind and path.
  EXPECT_NE(candidate_key("skill", "a"), candidate_key("skil", "la"));
}

TEST(GitRemote, Grammar) {
  // The accepted forms are https without user or port, ssh with the user git, and git@host:path.
  // Schemes are matched in lower case only, and strings that Git could take as an option, a
  // transport helper or a local path are refused.
  const std::pair<std::string, bool> cases[] = {
      {"https://github.com/team/skills", true},
      {"https://github.com/team/skills.git", true},
      {"ssh://git@host-1.example/team/skills.git", true},
      {"git@host.example:team/skills", true},
      {"https://h/a_b/c.d-e", true},
      {"https://github.com/team/skills/", false},
      {"https://host:443/team/skills", false},
      {"https://user@host/team/skills", false},
      {"https://host", false},
      {"https://host/", false},
      {"https://-host/team/skills", false},
      {"https://host/team/../skills", false},
      {"https://host/team/./skills", false},
      {"https://host//skills", false},
      {"https://host/team skills", false},
      {"HTTPS://host/team/skills", false},
      {"http://host/team/skills", false},
      {"ssh://user@host/team/skills", false},
      {"git@host:", false},
      {"git@host/team:skills", false},
      {"-uhttps://host/x", false},
      {"--upload-pack=touch /tmp/x", false},
      {"ext::sh -c touch% /tmp/x", false},
      {"file:///tmp/repo", false},
      {"/tmp/repo", false},
      {"", false},
  };
  for (const auto& [remote, valid] : cases) EXPECT_EQ(is_valid_git_remote(remote), valid) << remote;

  // The second argument names the host whose paths are compared without regard to case. Other
  // hosts keep the path as written and only the host name is lowered, so Team/Skills and
  // team/skills stay different on example.com.
  auto hosted = [](std::string_view remote) { return normalize_git_remote(remote, "github.com"); };
  EXPECT_EQ(hosted("https://GitHub.com/Team/Skills.git"),
            (NormalizedGitRemote{"github.com", "team/skills"}));
  EXPECT_EQ(hosted("https://GitHub.com/Team/Skills.git"), hosted("git@github.com:team/skills"));
  EXPECT_EQ(hosted("https://Example.com/Team/Skills.git"),
            (NormalizedGitRemote{"example.com", "Team/Skills"}));
  EXPECT_NE(hosted("https://example.com/Team/Skills.git"), hosted("git@example.com:team/skills"));
  EXPECT_EQ(hosted("https://h/x.git")->path, "x");
  // Removing the .git suffix can leave an empty path, which is still a value; only a remote that
  // does not parse gives nullopt, as with the port below.
  EXPECT_EQ(hosted("https://h/.git")->path, "");
  EXPECT_EQ(hosted("https://h/a/b")->path, "a/b");
  EXPECT_EQ(hosted("https://h:1/a"), std::nullopt);
}

}  // namespace keys_and_paths_test
}  // namespace corvane::snapshot_format

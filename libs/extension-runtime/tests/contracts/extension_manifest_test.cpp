/*
 * Tests the path of an extension manifest from TOML text to a checked record, together with the
 * permission names and version ordering it relies on. Parsing settles syntax, nesting depth and
 * value types; validation then applies the rules for agent and source extensions, and the source
 * descriptor is read out of JSON embedded in the TOML. Most tests start from one of two valid
 * manifests and alter a single line, so a failure points at that line. Parse errors carry a bare
 * message and a rendered report, and both are compared.
 */
#include "corvane/extension_runtime/contracts/extension_manifest.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <string_view>

#include "corvane/extension_runtime/contracts/permission.hpp"
#include "corvane/extension_runtime/contracts/registry_state.hpp"
#include "corvane/extension_runtime/contracts/semver.hpp"
#include "corvane/extension_runtime/registry/registry_operations.hpp"

namespace corvane::extension_runtime {
namespace extension_manifest_test {

// A valid agent manifest that the tests below modify. It has no open table and ends with a
// newline, so text appended to it starts a new line at the top level. It leaves out description,
// provider_id and subagent_shared_config, which cases can therefore add.
const std::string k_agent = R"(id = "agent.claude-code"
name = "Claude Code"
version = "0.2.51"
publisher = "Corvane"
api_major = 1
platforms = ["linux"]
capabilities = ["agent.v1"]
permissions = ["file_sources", "history_files", "cli_probe", "cli_invoke"]
agent_id = "claude-code"
cli_program = "claude"
skill_root = ".claude/skills"
file_source_roots = [".claude"]
history_file_roots = [".claude/history.jsonl"]
subagent_roots = [".claude/agents"]
)";

// A valid source manifest. Its descriptor spans several lines inside a ''' literal, so
// replace_line would swap only the first of them; the rule tests build a one-line descriptor
// instead. provider_id and the descriptor come last, which lets tests cut them off with substr.
const std::string k_source = R"(id = "source.github"
name = "GitHub"
version = "0.2.51"
publisher = "Corvane"
api_major = 1
platforms = ["macos", "linux"]
capabilities = ["source-provider.v1"]
permissions = ["git_sources"]
provider_id = "github"
source_descriptor_json = '''
{"id": "github", "supportedKinds": ["skill"], "displayName":"GitHub","tabVisible":true,"tabOrder":2,"discoveryMode":"configured","refreshScopes":["provider"],"removable":true,
 "addForm": {"fields": [{"key": "url", "label": "URL", "kind": "url", "required": true,
   "options": [], "cardinality": "multiple"}]}}
'''
)";

// Swaps the line that sets `key` for `line`, or appends `line` when the key isn't there. The
// newline put in front lets a key on the first line match like the others, and it anchors the
// search: looking for "id" finds the line `id = ...` but not `agent_id = ...`. The extra newline
// is removed again on both return paths.
std::string replace_line(std::string text, const std::string& key, const std::string& line) {
  text = "\n" + text;
  std::size_t start = text.find("\n" + key + " =");
  if (start == std::string::npos) return text.substr(1) + line + "\n";
  // The search starts one past the matched newline; otherwise it would find that same newline and
  // the line would have no length.
  std::size_t end = text.find('\n', start + 1);
  return text.replace(start + 1, end - start - 1, line).substr(1);
}

TEST(PermissionTest, NamesAndSetsFollowCodeOrder) {
  EXPECT_EQ(permission_from_name("cli_invoke").value(), Permission::cli_invoke);
  for (const char* bad : {"CLI_INVOKE", "cli-invoke", " cli_invoke", "cli_invoke "}) {
    auto result = permission_from_name(bad);
    ASSERT_FALSE(result) << bad;
    // Names are matched exactly, so case, hyphens and surrounding spaces all fail, and the message
    // repeats the input unchanged.
    EXPECT_EQ(result.error(), std::string("unknown variant `") + bad +
                                  "`, expected one of `file_sources`, `git_sources`, "
                                  "`history_files`, `history_sqlite`, `cli_probe`, `cli_invoke`");
  }
  std::vector<Permission> list = {Permission::cli_invoke, Permission::file_sources,
                                  Permission::cli_invoke};
  PermissionSet set = permission_set_from_slice(list);
  EXPECT_EQ(set.size(), 2u);
  std::string out;
  write_permission_set_compact(out, set);
  // The list began with cli_invoke and named it twice, yet the set writes file_sources first and
  // cli_invoke once. Output order comes from the permission itself and not from insertion.
  EXPECT_EQ(out, R"(["file_sources","cli_invoke"])");
  EXPECT_TRUE(PermissionSet{}.is_subset_of(set));
  EXPECT_FALSE(PermissionSet({Permission::git_sources}).is_subset_of(set));
  // The result holds what the left set has and the argument lacks: git_sources is missing, while
  // cli_invoke is present in both.
  EXPECT_EQ(PermissionSet({Permission::git_sources, Permission::cli_invoke}).missing_from(set),
            std::vector<Permission>{Permission::git_sources});
}

TEST(SemverTest, ParsesAndOrdersByPrecedence) {
  EXPECT_EQ(parse_semantic_version("").error(), "empty string, expected a semver version");
  // These cover too few or too many parts, leading zeros in the core and in a numeric pre-release,
  // a prefix letter, and empty identifiers after a hyphen, a plus or between dots.
  for (const char* bad : {"1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.x", "v1.2.3",
                          "1.2.3+", "1.2.3-a..b"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
  auto order = [](const char* a, const char* b) {
    return compare_precedence(parse_semantic_version(a).value(), parse_semantic_version(b).value());
  };
  // A pre-release sorts before its release. Within a pre-release, numeric identifiers sort before
  // alphabetic ones and compare as numbers, so 2 comes before 10 although text order would reverse
  // them. Build metadata after the plus doesn't affect precedence.
  EXPECT_EQ(order("1.0.0-alpha", "1.0.0"), std::strong_ordering::less);
  EXPECT_EQ(order("1.0.0-alpha.1", "1.0.0-alpha.beta"), std::strong_ordering::less);
  EXPECT_EQ(order("1.0.0-2", "1.0.0-10"), std::strong_ordering::less);
  EXPECT_EQ(order("1.10.0", "1.9.0"), std::strong_ordering::greater);
  EXPECT_EQ(order("1.0.0+a", "1.0.0+b"), std::strong_ordering::equal);
}

TEST(ManifestDecodeTest, DecodesEveryFieldAndIgnoresUnknownKeys) {
  // The three leading bytes are a UTF-8 byte order mark, which the parser has to skip. The [extra]
  // table goes last because keys that follow a table header belong to that table.
  auto manifest =
      parse_extension_manifest("\xEF\xBB\xBF" + k_agent + "homepage = \"x\"\n[extra]\nvalue = 1\n");
  ASSERT_TRUE(manifest) << manifest.error().text;
  EXPECT_EQ(manifest->id, "agent.claude-code");
  EXPECT_EQ(manifest->permissions.size(), 4u);
  EXPECT_EQ(manifest->skill_root, ".claude/skills");
  EXPECT_FALSE(manifest->description);
  EXPECT_TRUE(validate_extension_manifest(*manifest))
      << validate_extension_manifest(*manifest).error();

  auto source = parse_extension_manifest(k_source);
  ASSERT_TRUE(source) << source.error().text;
  EXPECT_TRUE(validate_extension_manifest(*source)) << validate_extension_manifest(*source).error();
  EXPECT_EQ(permission_set_from_manifest(*source), PermissionSet({Permission::git_sources}));
}

TEST(ManifestDecodeTest, AcceptsAnyTomlNotationForTheSameTables) {
  // The quotes make ".openclaw/openclaw.json" one key in spite of its dots, so the dotted line
  // creates a single entry in the map. The header form further down has to give the same kind of
  // map.
  auto manifest = parse_extension_manifest(
      k_agent + "subagent_shared_config.\".openclaw/openclaw.json\" = [\"agents\", \"entries\"]\n");
  ASSERT_TRUE(manifest) << manifest.error().text;
  EXPECT_EQ(manifest->subagent_shared_config.at(".openclaw/openclaw.json"),
            (std::vector<std::string>{"agents", "entries"}));
  // The date inside the unknown table is ignored with the rest of it, although a date given for a
  // known string field is refused.
  auto table = parse_extension_manifest(
      k_agent + "[subagent_shared_config]\n\".x/c.json\" = ['a']\n[unknown]\nk = 1979-05-27\n");
  ASSERT_TRUE(table) << table.error().text;
  EXPECT_EQ(table->subagent_shared_config.size(), 1u);
  EXPECT_TRUE(validate_extension_manifest(*table));
}

TEST(ManifestDecodeTest, PermissionFormsAndRepeats) {
  // A permission can be a string or a table with one key whose value is an empty table or array.
  // The decoded list keeps all three entries, and building the set merges the two cli_probe
  // entries into one.
  auto manifest = parse_extension_manifest(
      replace_line(k_agent, "permissions",
                   R"(permissions = ["cli_probe", { cli_probe = {} }, { cli_invoke = [] }])"));
  ASSERT_TRUE(manifest) << manifest.error().text;
  EXPECT_EQ(manifest->permissions.size(), 3u);
  EXPECT_EQ(permission_set_from_manifest(*manifest).size(), 2u);
  auto empty = parse_extension_manifest(replace_line(k_agent, "permissions", "permissions = []"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(permission_set_from_manifest(*empty).empty());
}

// `key` selects the line to change and `line` may set something else, as the `Name` case does to
// show that keys are case-sensitive. `message` is compared in full and not as a prefix.
struct DecodeCase {
  const char* key;
  const char* line;  // replaces the key's line; nullptr removes it
  const char* message;
};

TEST(ManifestDecodeTest, DecodingFailuresCarryExactMessages) {
  // 4294967296 is 2^32, one more than a u32 can hold, so it is a bad value and not a bad type. A
  // TOML date is reported as a map. subagent_shared_config isn't in the base manifest, so its line
  // is appended. A permission table must have exactly one key, and none or two are reported
  // differently.
  const DecodeCase cases[] = {
      {"name", nullptr, "missing field `name`"},
      {"name", "Name = \"x\"", "missing field `name`"},
      {"api_major", "api_major = 1.0", "invalid type: floating point `1.0`, expected u32"},
      {"api_major", "api_major = 4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"api_major", "api_major = -1", "invalid value: integer `-1`, expected u32"},
      {"api_major", "api_major = \"1\"", "invalid type: string \"1\", expected u32"},
      {"version", "version = 1979-05-27", "invalid type: map, expected a string"},
      {"platforms", "platforms = \"linux\"", "invalid type: string \"linux\", expected a sequence"},
      {"platforms", "platforms = [1]", "invalid type: integer `1`, expected a string"},
      {"platforms", "platforms = [true]", "invalid type: boolean `true`, expected a string"},
      {"subagent_shared_config", "subagent_shared_config = []",
       "invalid type: sequence, expected a map"},
      {"permissions", "permissions = [\"root\"]",
       "unknown variant `root`, expected one of `file_sources`, `git_sources`, `history_files`, "
       "`history_sqlite`, `cli_probe`, `cli_invoke`"},
      {"permissions", "permissions = [1]", "wanted string or table"},
      {"permissions", "permissions = [{}]", "wanted exactly 1 element, found 0 elements"},
      {"permissions", "permissions = [{ cli_probe = {}, cli_invoke = {} }]",
       "wanted exactly 1 element, more than 1 element"},
  };
  for (const auto& c : cases) {
    std::string text = k_agent;
    if (c.line == nullptr) {
      std::size_t start = text.find(std::string(c.key) + " =");
      // The count includes the newline so that no blank line stays behind. For `name = "Claude
      // Code"`, which is 20 characters long, 21 are erased.
      text.erase(start, text.find('\n', start) - start + 1);
    } else {
      text = replace_line(text, c.key, c.line);
    }
    auto result = parse_extension_manifest(text);
    ASSERT_FALSE(result) << c.line;
    EXPECT_EQ(result.error().message, c.message) << (c.line ? c.line : c.key);
    // Every value failure is rendered with its position, source line and carets.
    if (std::string(c.message).starts_with("missing field")) {
      // An absent key has no place in the source, so the report is only the message, without
      // position or trailing newline.
      EXPECT_EQ(result.error().text, c.message);
    } else {
      EXPECT_TRUE(result.error().text.starts_with("TOML parse error at line "))
          << result.error().text;
      // The report must quote the offending line in full after the gutter bar, then mark it with
      // carets and end with the message and a newline.
      EXPECT_NE(result.error().text.find(std::string(" | ") + c.line + "\n"), std::string::npos)
          << result.error().text;
      EXPECT_NE(result.error().text.find("^"), std::string::npos);
      EXPECT_TRUE(result.error().text.ends_with(std::string(c.message) + "\n"));
    }
  }
}

TEST(ManifestDecodeTest, WrongKindWinsOverMissingKey) {
  // version and other required keys are absent as well, but the wrong type of `id` is what gets
  // reported.
  std::string text = "id = 5\nname = \"x\"\n";
  auto result = parse_extension_manifest(text);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "invalid type: integer `5`, expected a string");
  // The value 5 is the sixth character of the line, hence column 6 and five spaces of indent
  // before the caret.
  EXPECT_EQ(result.error().text,
            "TOML parse error at line 1, column 6\n"
            "  |\n"
            "1 | id = 5\n"
            "  |      ^\n"
            "invalid type: integer `5`, expected a string\n");
}

TEST(ManifestDecodeTest, ReportsRenderTheSourceLineWithCarets) {
  // For a duplicate, the carets cover the second key and not its value. The message names where
  // the clash is: the document root here, a table by its name in the next case.
  auto duplicate = parse_extension_manifest("id = \"a\"\nid = \"b\"\n");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().text,
            "TOML parse error at line 2, column 1\n"
            "  |\n"
            "2 | id = \"b\"\n"
            "  | ^^\n"
            "duplicate key `id` in document root\n");
  auto nested = parse_extension_manifest("[t]\nb = 1\nb = 2\n");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message, "duplicate key `b` in table `t`");

  // With no value after the equals sign, the position is column 6, right after the trailing space.
  auto syntax = parse_extension_manifest("id = \n");
  ASSERT_FALSE(syntax);
  EXPECT_TRUE(
      syntax.error().text.starts_with("TOML parse error at line 1, column 6\n  |\n1 | id = \n"))
      << syntax.error().text;

  std::string text = k_agent;
  for (int i = 0; i < 9; ++i) text = "# padding\n" + text;
  text = replace_line(text, "permissions", "permissions = [\"nope\"]");
  auto wide = parse_extension_manifest(text);
  ASSERT_FALSE(wide);
  EXPECT_TRUE(wide.error().text.starts_with(
      "TOML parse error at line 17, column 16\n   |\n17 | permissions = [\"nope\"]\n   |"
      "                ^^^^^^\nunknown variant `nope`"))
      << wide.error().text;
}

// Runs `work` on a thread with a 1 MiB stack, as small worker pools give.
void on_small_stack(const std::function<void()>& work) {
  // The default thread stack is usually larger than this, so unbounded recursion could go
  // unnoticed without the explicit size.
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 1 << 20), 0);
  pthread_t thread;
  // pthread_create takes a plain function pointer, so the lambda captures nothing and receives
  // `work` through the context argument.
  auto run = [](void* context) -> void* {
    (*static_cast<const std::function<void()>*>(context))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)),
            0);
  // The thread holds only a pointer to `work`, so it has to finish before this function returns
  // and the caller's callable goes away.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

std::string repeat(std::string_view part, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += part;
  return out;
}

TEST(ManifestDecodeTest, DeeplyNestedManifestsAreRefusedBeforeTheReaderRecurses) {
  // Each text nests through a different construct: dotted keys, table headers, arrays of tables,
  // inline tables, arrays, arrays with comments between the brackets, and dotted keys inside an
  // inline table. The last one adds up three kinds: 30 header parts, 30 key parts and 10 brackets
  // make 70, over the limit of 64 although each part alone is below it.
  const std::string deep[] = {
      "x" + repeat(".x", 5000) + " = 1\n",
      "[" + repeat("a.", 5000) + "a]\nb = 1\n",
      "[[" + repeat("a.", 5000) + "a]]\n",
      "x = " + repeat("{a = ", 5000) + "1" + repeat("}", 5000) + "\n",
      "x = " + repeat("[", 5000) + repeat("]", 5000) + "\n",
      "x = [\n" + repeat("[ # a comment\n", 3000) + repeat("]", 3000) + "]\n",
      "x = {" + repeat("a.", 5000) + "a = 1}\n",
      "[" + repeat("t.", 29) + "t]\n" + repeat("k.", 29) + "k = " + repeat("[", 10) +
          repeat("]", 10) + "\n",
  };
  for (const auto& text : deep) {
    on_small_stack([&] {
      // The text follows a complete manifest, so no missing field can be the cause of the refusal.
      auto result = parse_extension_manifest(k_agent + text);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, "nested deeper than 64 levels");
      EXPECT_TRUE(result.error().text.starts_with("TOML parse error at line "))
          << result.error().text;
    });
  }
}

TEST(ManifestDecodeTest, NestingInsideStringsAndCommentsAndModestNestingIsNoRefusal) {
  // Brackets and dots inside strings, quoted keys, multi-line literals and comments don't count as
  // nesting, however many there are. The last two texts nest for real, 60 arrays and 30 inline
  // tables, and stay within the limit.
  const std::string fine[] = {
      "description = \"" + repeat("[{.", 3000) + "\"\n",
      "[extra]\n\"" + repeat("a.", 3000) + "a\" = 1\n",
      "notes = '''\n" + repeat("{[\n", 3000) + "'''\n",
      "# " + repeat("[[{{..", 3000) + "\n",
      "x = " + repeat("[", 60) + repeat("]", 60) + "\n",
      "x = " + repeat("{a = ", 30) + "1" + repeat("}", 30) + "\n",
  };
  for (const auto& text : fine) {
    on_small_stack([&] {
      auto result = parse_extension_manifest(k_agent + text);
      // Only the depth refusal is ruled out here; whether the text parses otherwise is not
      // checked.
      if (!result) {
        EXPECT_NE(result.error().message, "nested deeper than 64 levels");
      }
    });
  }
}

// Unlike a DecodeCase, the line must decode, because `message` is what validation reports
// afterwards.
struct RuleCase {
  const char* key;
  const char* line;
  const char* message;  // nullptr: passes
};

// Each case edits a fresh copy of `base`, so changes don't add up. A fatal assertion returns from
// this helper and skips the remaining cases of the call, while a mismatched message lets them go
// on.
void expect_rules(const std::string& base, std::initializer_list<RuleCase> cases) {
  for (const auto& c : cases) {
    std::string text = replace_line(base, c.key, c.line);
    auto manifest = parse_extension_manifest(text);
    ASSERT_TRUE(manifest) << c.line << "\n" << manifest.error().text;
    auto result = validate_extension_manifest(*manifest);
    if (c.message == nullptr) {
      EXPECT_TRUE(result) << c.line << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.line;
      EXPECT_EQ(result.error(), c.message) << c.line;
    }
  }
}

TEST(ManifestRulesTest, AgentRulesInOrder) {
  // The pairs sit on both sides of a limit: 128 characters pass for an id and 129 fail, and 300
  // pass for a description and 301 fail.
  std::string id128 = "id = \"" + std::string(128, 'a') + "\"";
  std::string id129 = "id = \"" + std::string(129, 'a') + "\"";
  std::string d300 = "description = \"" + std::string(300, 'd') + "\"";
  std::string d301 = "description = \"" + std::string(301, 'd') + "\"";
  // The prefix "1.0.0-" takes 6 bytes, so 184 letters give exactly the permitted 190 and 185 give
  // 191.
  std::string v190 = "version = \"1.0.0-" + std::string(184, 'a') + "\"";
  std::string v191 = "version = \"1.0.0-" + std::string(185, 'a') + "\"";
  std::string v256 = "version = \"1.0.0-" + std::string(250, 'a') + "\"";
  // Roots are compared by path component and not by text: ".claude/skillset" passes although it
  // starts with the same letters as the skill root ".claude/skills", while a folder below that
  // root is refused. A "." in the middle of a path, doubled slashes and a trailing slash pass, but
  // a leading "./" or any ".." part doesn't. The absolute history_sqlite_roots entry is refused
  // even though this manifest doesn't ask for history_sqlite.
  expect_rules(
      k_agent,
      {
          {"id", id128.c_str(), nullptr},
          {"id", id129.c_str(), "invalid extension ID"},
          {"id", "id = \"a..b\"", "invalid extension ID"},
          {"id", "id = \".a\"", "invalid extension ID"},
          {"id", "id = \"a.\"", "invalid extension ID"},
          {"id", "id = \"Agent.x\"", "invalid extension ID"},
          {"id", "id = \"agent_x\"", "invalid extension ID"},
          {"version", "version = \"\"", "empty string, expected a semver version"},
          {"version", v190.c_str(), nullptr},
          {"version", v191.c_str(), "version longer than 190 bytes"},
          {"version", v256.c_str(), "version longer than 190 bytes"},
          {"api_major", "api_major = 2", "unsupported Extension API major version"},
          {"capabilities", "capabilities = [\"agent.v1\", \"agent.v1\"]",
           "unknown or missing capability"},
          {"capabilities", "capabilities = []", "unknown or missing capability"},
          {"agent_id", "agent_id = \"Claude\"", "invalid Agent identity"},
          {"provider_id", "provider_id = \"github\"", "invalid Agent identity"},
          {"cli_program", "cli_program = \"bin/claude\"", "invalid CLI program"},
          {"cli_program", "cli_program = \"cl aude\"", "invalid CLI program"},
          {"skill_root", "skill_root = \"./skills\"", "invalid Skill root"},
          {"skill_root", "skill_root = \"C:skills\"", "invalid Skill root"},
          {"skill_root", "skill_root = \"/abs\"", "invalid Skill root"},
          {"skill_root", "skill_root = \"a/../b\"", "invalid Skill root"},
          {"skill_root", "skill_root = \".claude/./skills\"", nullptr},
          {"skill_root", "skill_root = \".claude//skills/\"", nullptr},
          {"platforms", "platforms = [\"windows\"]", "platform is not supported"},
          {"platforms", "platforms = [\"Linux\"]", "platform is not supported"},
          {"name", "name = \" \\t \"", "name and publisher are required"},
          {"description", d300.c_str(), nullptr},
          {"description", d301.c_str(), "description must be plain text of at most 300 characters"},
          {"description", "description = \"   \"",
           "description must be plain text of at most 300 characters"},
          {"description", "description = \"a\\tb\"",
           "description must be plain text of at most 300 characters"},
          {"description", "description = \"a\\nb\"",
           "description must be plain text of at most 300 characters"},
          {"subagent_roots", "subagent_roots = [\".claude/skills/agents\"]",
           "invalid subagent write scope"},
          {"subagent_roots", "subagent_roots = [\".agents/skills/x\"]",
           "invalid subagent write scope"},
          {"subagent_roots", "subagent_roots = [\".claude\", \".claude/skillset\"]", nullptr},
          {"subagent_shared_config", "subagent_shared_config = { \".x/c.json\" = [] }",
           "invalid subagent shared configuration scope"},
          {"subagent_shared_config",
           "subagent_shared_config = { \".x/c.json\" = [\"agents\", \"\"] }",
           "invalid subagent shared configuration scope"},
          {"subagent_shared_config", "subagent_shared_config = { \"../c.json\" = [\"agents\"] }",
           "invalid subagent write scope"},
          {"file_source_roots", "file_source_roots = []", "missing read roots for FileSources"},
          {"history_sqlite_roots", "history_sqlite_roots = [\"/etc\"]",
           "read roots must be relative paths below home"},
      });
  // The base manifest lacks the history_sqlite permission, and an empty root list is an error only
  // once that permission is requested, so this case needs its own base.
  std::string sqlite =
      replace_line(k_agent, "permissions",
                   R"(permissions = ["file_sources", "history_files", "history_sqlite"])");
  expect_rules(sqlite, {{"history_sqlite_roots", "history_sqlite_roots = []",
                         "missing read roots for HistorySqlite"}});
}

TEST(ManifestRulesTest, SourceProviderRules) {
  // The descriptor is rebuilt on one line because expect_rules replaces exactly one line per case.
  std::string single =
      k_source.substr(0, k_source.find("source_descriptor_json")) +
      R"(source_descriptor_json = '{"id":"github","displayName":"GitHub","tabVisible":true,"tabOrder":2,"discoveryMode":"configured","refreshScopes":["provider"],"removable":true,"supportedKinds":["skill"]}')" +
      "\n";
  // The descriptor's id has to equal provider_id, its kinds must not repeat, and at most one form
  // field may accept multiple values. A blank field key fails in the same way as a repeated one.
  // JSON errors inside the string come through with the position in that JSON, not in the TOML.
  expect_rules(
      single,
      {
          {"provider_id", "provider_id = \"Github\"", "invalid Provider ID"},
          {"provider_id", "provider_id = \"1hub\"", "invalid Provider ID"},
          {"permissions", "permissions = [\"git_sources\", \"cli_probe\"]",
           "source extension declares Agent-only fields or permissions"},
          {"agent_id", "agent_id = \"x\"",
           "source extension declares Agent-only fields or permissions"},
          {"source_descriptor_json", "source_descriptor_json = \"[1]\"",
           "source descriptor must be an object"},
          {"source_descriptor_json",
           R"(source_descriptor_json = '{"id":"github","displayName":"GitHub","tabVisible":true,"tabOrder":2,"discoveryMode":"configured","refreshScopes":["provider"],"removable":true,"supportedKinds":["skill"],"availability":{}}')",
           "source availability is host-owned"},
          {"source_descriptor_json",
           R"(source_descriptor_json = '{"id":"gitlab","displayName":"GitHub","tabVisible":true,"tabOrder":2,"discoveryMode":"configured","refreshScopes":["provider"],"removable":true,"supportedKinds":["skill"]}')",
           "source descriptor identity or kinds are invalid"},
          {"source_descriptor_json",
           R"(source_descriptor_json = '{"id":"github","displayName":"GitHub","tabVisible":true,"tabOrder":2,"discoveryMode":"configured","refreshScopes":["provider"],"removable":true,"supportedKinds":["skill","skill"]}')",
           "source descriptor identity or kinds are invalid"},
          {"source_descriptor_json",
           R"(source_descriptor_json = '{"id":"github","displayName":"GitHub","tabVisible":true,"tabOrder":2,"discoveryMode":"configured","refreshScopes":["provider"],"removable":true,"supportedKinds":["skill"],"addForm":{"fields":[{"key":" ","label":"L","kind":"text","required":false,"options":[]}]}}')",
           "invalid or duplicate source field key"},
          {"source_descriptor_json",
           R"(source_descriptor_json = '{"id":"github","displayName":"GitHub","tabVisible":true,"tabOrder":2,"discoveryMode":"configured","refreshScopes":["provider"],"removable":true,"supportedKinds":["skill"],"addForm":{"fields":[{"key":"a","label":"L","kind":"text","required":false,"options":[]},{"key":"a","label":"L","kind":"text","required":false,"options":[]}]}}')",
           "invalid or duplicate source field key"},
          {"source_descriptor_json",
           R"(source_descriptor_json = '{"id":"github","displayName":"GitHub","tabVisible":true,"tabOrder":2,"discoveryMode":"configured","refreshScopes":["provider"],"removable":true,"supportedKinds":["skill"],"addForm":{"fields":[{"key":"a","cardinality":"multiple","label":"L","kind":"text","required":false,"options":[]},{"key":"b","cardinality":"multiple","label":"L","kind":"text","required":false,"options":[]}]}}')",
           "more than one multiple source field"},
          {"source_descriptor_json",
           R"(source_descriptor_json = '{"id":"github","supportedKinds":["skill"]}')",
           "missing field `displayName`"},
          {"source_descriptor_json", "source_descriptor_json = '{'",
           "EOF while parsing an object at line 1 column 1"},
          {"subagent_roots", "subagent_roots = [\"x\"]", "invalid subagent write scope"},
      });
  // The cut drops both provider_id and the descriptor. The first report names the provider, and
  // restoring it brings up the missing descriptor, which shows the order of the two checks.
  std::string missing = k_source.substr(0, k_source.find("provider_id"));
  auto manifest = parse_extension_manifest(missing);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(validate_extension_manifest(*manifest).error(), "missing Provider ID");
  auto no_descriptor = parse_extension_manifest(missing + "provider_id = \"github\"\n");
  ASSERT_TRUE(no_descriptor);
  EXPECT_EQ(validate_extension_manifest(*no_descriptor).error(), "missing source descriptor");
}

TEST(ManifestRulesTest, SourceDescriptorComesBackAvailable) {
  auto manifest = parse_extension_manifest(k_source);
  ASSERT_TRUE(manifest);
  auto descriptor = validate_source_descriptor(*manifest);
  ASSERT_TRUE(descriptor) << descriptor.error();
  EXPECT_EQ(descriptor->id, "github");
  // The JSON has no availability key and may not have one, so the value is filled in during
  // validation.
  EXPECT_TRUE(descriptor->availability.available);
  ASSERT_TRUE(descriptor->add_form.has_value());
  EXPECT_EQ(descriptor->add_form->fields.at(0).key, "url");
}

// A descriptor that names one key twice keeps the later value, both when a package is checked
// and when the registry's saved copy is read back.
TEST(ManifestRulesTest, ARepeatedDescriptorKeyKeepsItsLastValue) {
  // tabOrder appears as 1 and then as 3. Decoders such as the one for identities refuse a repeated
  // key, so the descriptor needs its own reading rule here.
  const std::string text =
      R"({"id":"github","displayName":"GitHub","tabVisible":true,"tabOrder":1,"tabOrder":3,"discoveryMode":"configured","refreshScopes":["provider"],"removable":true,"supportedKinds":["skill"]})";
  auto manifest =
      parse_extension_manifest(k_source.substr(0, k_source.find("source_descriptor_json")) +
                               "source_descriptor_json = '" + text + "'\n");
  ASSERT_TRUE(manifest);
  auto checked = validate_source_descriptor(*manifest);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(checked->tab_order, 3);

  // Only the provider id and the saved JSON are set; reading the copy back needs nothing else from
  // the record in this case.
  ExtensionRecord record;
  record.provider_id = "github";
  record.source_descriptor_json = text;
  auto saved = parse_source_descriptor_json(record);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->tab_order, 3);
  EXPECT_TRUE(saved->availability.available);
}

}  // namespace extension_manifest_test
}  // namespace corvane::extension_runtime

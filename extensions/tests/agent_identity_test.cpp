// Identity facts, manifests and the fixed answers of the four built-in agent components.
#include "corvane/extension_runtime/contracts/agent_identity.hpp"

#include <gtest/gtest.h>

#include "corvane/extension_runtime/contracts/agent_invocation.hpp"
#include "corvane/extension_runtime/contracts/extension_manifest.hpp"
#include "corvane/extension_runtime/contracts/native_subagent.hpp"
#include "guest_support.hpp"

namespace corvane::extensions::testing {
namespace agent_identity_test {

namespace er = corvane::extension_runtime;

// What one agent is expected to answer. The rows below fill it by position, so a field added or
// moved here has to be added or moved in each row as well; several neighbours are plain strings,
// and the compiler would not notice a swap.
struct AgentCase {
  std::string id;
  std::string folder;
  std::string agent_id;
  std::string display_name;
  std::string program;
  std::string skills_root;
  // The rows number the agents 0 to 3 without a gap or a repeat.
  std::uint16_t order;
  std::string mechanism;
  std::string reload;
  // Set for Claude Code alone; the other rows hold no value, and the test demands that absence
  // too.
  std::optional<std::string> empty_prompt_minimum_version;
  // This list and the two after it are compared as whole vectors, so the order of their entries
  // counts and an extra entry fails the test.
  std::vector<std::string> probe_arguments;
  std::vector<std::string> required_fragments;
  std::vector<std::string> optional_fragments;
};

// The table is built on the first call, so it is ready even when test registration asks for it
// during static initialization, before `main`. The reference stays valid until the program ends.
const std::vector<AgentCase>& agents() {
  static const std::vector<AgentCase> cases = {
      {"agent.claude-code",
       "claude-code",
       "claude-code",
       "Claude Code",
       "claude",
       ".claude/skills",
       0,
       "claude_subagent",
       "native_reload_or_restart",
       "2.1.281",
       {"--help"},
       {"--no-session-persistence", "--output-format"},
       {}},
      {"agent.codex",
       "codex",
       "codex",
       "Codex",
       "codex",
       ".codex/skills",
       1,
       "codex_custom_agent",
       "new_session",
       std::nullopt,
       {"exec", "--help"},
       {"--ephemeral", "--skip-git-repo-check", "--json"},
       {}},
      {"agent.opencode",
       "opencode",
       "opencode",
       "OpenCode",
       "opencode",
       ".config/opencode/skills",
       2,
       "opencode_subagent",
       "new_session",
       std::nullopt,
       {"run", "--help"},
       {"--format"},
       {"--standalone"}},
      {"agent.openclaw",
       "openclaw",
       "openclaw",
       "OpenClaw",
       "openclaw",
       ".openclaw/skills",
       3,
       "openclaw_agent",
       "gateway_reload",
       std::nullopt,
       {"agent", "exec", "--help"},
       {"--message-file", "--cwd", "--json"},
       {}},
  };
  return cases;
}

// Carries no state of its own; the parameter is the table row, and each TEST_P below runs once per
// row.
class AgentIdentity : public ::testing::TestWithParam<AgentCase> {};

// Compares three sources: the component's answer with the manifest, then the answer with the
// table. The first comparison catches the two drifting apart, the second catches a wrong value
// that both of them share.
TEST_P(AgentIdentity, IdentityEqualsTheManifestAndTheAgentsFacts) {
  const AgentCase& c = GetParam();
  CORVANE_REQUIRE_GUEST(guest, c.id);
  auto manifest = er::parse_extension_manifest(manifest_text(c.folder));
  ASSERT_TRUE(manifest.has_value()) << manifest.error().text;
  auto identity = er::deserialize_identity(guest.answer("identity", ""));
  ASSERT_TRUE(identity.has_value()) << identity.error();
  EXPECT_EQ(identity->agent_id, manifest->agent_id);
  EXPECT_EQ(identity->display_name, manifest->name);
  EXPECT_EQ(identity->cli, manifest->cli_program);
  EXPECT_EQ(identity->skills_root, manifest->skill_root);
  EXPECT_EQ(identity->agent_id, c.agent_id);
  EXPECT_EQ(identity->display_name, c.display_name);
  EXPECT_EQ(identity->cli, c.program);
  EXPECT_EQ(identity->skills_root, c.skills_root);
  EXPECT_EQ(identity->order, c.order);
  // The manifest has two ids: `id` keeps the "agent." prefix, as in "agent.codex", while
  // `agent_id` is the bare "codex" that the component answers with.
  EXPECT_EQ(manifest->id, c.id);

  auto candidates = er::deserialize_cli_candidates(guest.answer("cli-candidates", ""));
  ASSERT_TRUE(candidates.has_value());
  // One candidate exactly, the same program name that the identity gives as `cli`.
  EXPECT_EQ(*candidates, std::vector<std::string>{c.program});
}

// Works on the manifest text alone and calls no component.
TEST_P(AgentIdentity, ManifestPassesTheInstallationRulesOnLinux) {
  const AgentCase& c = GetParam();
  auto manifest = er::parse_extension_manifest(manifest_text(c.folder));
  ASSERT_TRUE(manifest.has_value()) << manifest.error().text;
  auto valid = er::validate_extension_manifest(*manifest);
  EXPECT_TRUE(valid.has_value()) << valid.error();
  // The four manifests share one version, so raising it means changing all of them together with
  // this line.
  EXPECT_EQ(manifest->version, "0.2.51");
  EXPECT_EQ(manifest->publisher, "Corvane");
  EXPECT_EQ(manifest->capabilities, std::vector<std::string>{"agent.v1"});
  EXPECT_FALSE(manifest->description.has_value());
  // Only the presence of "linux" is required; a manifest may list further platforms in any order.
  EXPECT_NE(std::find(manifest->platforms.begin(), manifest->platforms.end(), "linux"),
            manifest->platforms.end());
}

// The inputs differ by query: the first three are sent the JSON text `null`, while the subagent
// query is sent an empty input, like the identity queries above.
TEST_P(AgentIdentity, AnswersTheFixedInvocationAndSubagentQueries) {
  const AgentCase& c = GetParam();
  CORVANE_REQUIRE_GUEST(guest, c.id);
  auto descriptor =
      er::deserialize_agent_invocation_descriptor(guest.answer("invocation-descriptor", "null"));
  ASSERT_TRUE(descriptor.has_value()) << descriptor.error();
  EXPECT_EQ(descriptor->agent_id, c.agent_id);
  EXPECT_EQ(descriptor->display_name, c.display_name);
  EXPECT_TRUE(descriptor->available);
  EXPECT_FALSE(descriptor->unavailable_reason.has_value());
  // The order is part of the expectation, text before JSON. The extra parentheses are needed
  // because the macro would otherwise take the comma between the two formats as the start of
  // another argument.
  EXPECT_EQ(descriptor->supported_output_formats,
            (std::vector<base::AgentOutputFormat>{base::AgentOutputFormat::text,
                                                  base::AgentOutputFormat::json}));

  auto compatibility = er::deserialize_agent_invocation_compatibility(
      guest.answer("invocation-compatibility", "null"));
  ASSERT_TRUE(compatibility.has_value()) << compatibility.error();
  EXPECT_EQ(compatibility->probe_arguments, c.probe_arguments);
  EXPECT_EQ(compatibility->required_probe_fragments, c.required_fragments);
  EXPECT_EQ(compatibility->optional_probe_fragments, c.optional_fragments);

  auto reserved = er::deserialize_reserved_arguments(guest.answer("reserved-arguments", "null"));
  ASSERT_TRUE(reserved.has_value());
  // The list below has 22 different flags. With the size fixed at 22 and each flag found, the set
  // is proved equal to the list, so a flag added to a component needs both the number and the list
  // changed. All four agents answer with the same set.
  EXPECT_EQ(reserved->size(), 22u);
  for (const char* flag : {"-p",
                           "--print",
                           "--output-format",
                           "--format",
                           "--json",
                           "--json-schema",
                           "--input-format",
                           "--message-file",
                           "--cwd",
                           "--cd",
                           "--dir",
                           "--continue",
                           "--session",
                           "--session-id",
                           "--session-key",
                           "--attach",
                           "--server",
                           "--timeout",
                           "--no-session-persistence",
                           "--ephemeral",
                           "--skip-git-repo-check",
                           "--standalone"})
    EXPECT_TRUE(reserved->contains(flag)) << flag;

  auto capability = er::deserialize_subagent_capability(guest.answer("subagent-capability", ""));
  ASSERT_TRUE(capability.has_value()) << capability.error();
  EXPECT_TRUE(capability->supported);
  EXPECT_EQ(capability->mechanism, c.mechanism);
  EXPECT_EQ(capability->reload, c.reload);
  // Both sides are optional, so a version given where the table has none fails just as a wrong
  // version does.
  EXPECT_EQ(capability->empty_prompt_minimum_version, c.empty_prompt_minimum_version);
}

INSTANTIATE_TEST_SUITE_P(BuiltInAgents, AgentIdentity, ::testing::ValuesIn(agents()),
                         [](const auto& info) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // so the hyphen goes: "claude-code" becomes "claudecode". The results
                           // have to stay distinct, or the registration fails.
                           std::string name = info.param.folder;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace agent_identity_test
}  // namespace corvane::extensions::testing

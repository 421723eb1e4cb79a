// Descriptions translated by each agent as its real program answers: Codex's stream of JSON
// events, OpenCode's JSON lines, OpenClaw's and Claude Code's result objects, printed by scripts
// on the search path, over several candidates of one folder in one operation.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../support/command_harness.hpp"

namespace corvane::shell {
namespace translation_agents_flow_test {

namespace fs = std::filesystem;
using bootstrap::testing::skill_text;
using bootstrap::testing::write_file;
using testing::CallRecord;
using testing::CommandHarness;
using testing::format_call;

// Tests the condition first and the deadline second, so a condition that already holds returns
// true without sleeping. Otherwise it is tried again about every 10 ms, and false comes back once
// 60 seconds have passed on the steady clock.
template <typename Done>
bool eventually(Done done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// One agent and the script that plays its program. The id the application knows and the program's
// file name are kept apart because they can differ: "claude-code" is run as "claude".
struct AgentCase {
  std::string agent_id;
  std::string program;
  std::string help_words;  // what its help lists
  std::string answer;      // what it prints for a prompt
};

class TranslationAgentsFlow : public ::testing::TestWithParam<AgentCase> {
 protected:
  CommandHarness harness;
};

TEST_P(TranslationAgentsFlow, EveryCandidateGetsTheAgentsTranslationAsItsDraft) {
  const AgentCase& c = GetParam();
  // This becomes the last branch of a shell case. The arguments are padded with spaces so that
  // --help matches as a whole word in any position. Any other run first drains its input, so
  // whoever writes the prompt does not meet a closed pipe, and then prints the answer. The quoted
  // 'OUT' keeps the shell from expanding anything in the JSON. Help words must hold no single
  // quote, and no answer line may be just OUT.
  harness.world().write_agent_program(
      c.program, "1.0.0",
      "  *) case \" $* \" in *\" --help \"*) echo '" + c.help_words +
          "'; exit 0 ;; esac\n     /bin/cat > /dev/null; /bin/cat <<'OUT'\n" + c.answer +
          "\nOUT\n     exit 0 ;;\n");
  ASSERT_TRUE(harness.build_runtime());
  if (!harness.agents_loaded()) GTEST_SKIP() << "built-in agent components not built";
  const fs::path team = harness.world().home() / "team";
  for (const char* name : {"pdf", "slides", "sheets"}) {
    write_file(team / name / "SKILL.md", skill_text(name, std::string("Works with ") + name + "."));
  }
  // The folder goes through json_string, which supplies the quotes and escapes, so the raw text
  // around it stops right after the colon.
  CallRecord added =
      harness.call("add_source", R"({"providerId":"local-directory","input":{"path":)" +
                                     json_string(team.string()) + "}}");
  ASSERT_TRUE(added.resolved) << format_call(added);
  const std::string source_id = added.value().as_string();
  std::vector<std::string> items;
  for (const char* name : {"pdf", "slides", "sheets"}) {
    // The ids are read back from the database by source and name, in the order the folders were
    // written.
    items.push_back(harness.world().text("SELECT id FROM items WHERE source_id = '" + source_id +
                                         "' AND name = '" + name + "'"));
  }
  std::string ids;
  // The first id gets only an opening quote and later ones a comma before it, so ids a and b
  // become "a","b".
  for (const auto& id : items) ids += (ids.empty() ? "\"" : ",\"") + id + "\"";
  CallRecord started =
      harness.call("start_description_translation",
                   R"({"operationId":"translate-all","itemIds":[)" + ids +
                       R"(],"targetLanguage":"zh-CN","agentId":")" + c.agent_id + R"("})");
  ASSERT_TRUE(started.resolved) << format_call(started);

  // An item in any other state counts as finished, a failed one included, so a failure ends the
  // wait at once and is reported by the state check below with the whole answer. An empty item
  // list would end it too; the draft query at the end covers that.
  ASSERT_TRUE(eventually([&] {
    CallRecord followed =
        harness.call("description_translation_operation", R"({"operationId":"translate-all"})");
    const json::Value value = followed.value();
    if (!value.is_object()) return false;
    for (const auto& item : value.find("items")->as_array()) {
      const std::string state = item.find("state")->as_string();
      if (state == "pending" || state == "running" || state == "queued") return false;
    }
    return true;
  })) << "the translation never finished";
  CallRecord followed =
      harness.call("description_translation_operation", R"({"operationId":"translate-all"})");
  const json::Value value = followed.value();
  for (const auto& item : value.find("items")->as_array()) {
    EXPECT_EQ(item.find("state")->as_string(), "completed") << followed.json;
  }
  // The three drafts are equal, so the text does not depend on which id sorts first. A missing
  // draft would leave fewer parts, since group_concat skips nulls. OpenCode's answer ends in a
  // newline and the expected draft has none, so it must have been trimmed on the way.
  EXPECT_EQ(harness.world().text("SELECT group_concat(draft_text, '|') FROM (SELECT draft_text "
                                 "FROM candidate_description_translations ORDER BY item_id)"),
            "翻译好的说明|翻译好的说明|翻译好的说明");
}

// The Codex stream also carries a reasoning item with text of its own; only the agent_message text
// may reach the draft.
INSTANTIATE_TEST_SUITE_P(
    Agents, TranslationAgentsFlow,
    ::testing::Values(
        AgentCase{
            "codex",
            "codex",
            "Usage: codex exec --ephemeral --skip-git-repo-check --json",
            R"({"type":"thread.started","thread_id":"0199a213-81c0-7800-8aa1-bbab2a035a53"}
{"type":"turn.started"}
{"type":"item.completed","item":{"id":"item_0","type":"reasoning","text":"**Translating**"}}
{"type":"item.completed","item":{"id":"item_1","type":"agent_message","text":"翻译好的说明"}}
{"type":"turn.completed","usage":{"input_tokens":1200,"cached_input_tokens":0,"output_tokens":20}})",
        },
        AgentCase{
            "opencode", "opencode", "opencode run [message..] --format --standalone",
            R"({"type":"step_start","timestamp":1760000000000,"sessionID":"ses_1","part":{"id":"prt_1","type":"step-start"}}
{"type":"text","timestamp":1760000000100,"sessionID":"ses_1","part":{"id":"prt_2","type":"text","text":"翻译好的说明\n","time":{"start":1,"end":2}}}
{"type":"step_finish","timestamp":1760000000200,"sessionID":"ses_1","part":{"id":"prt_3","type":"step-finish","reason":"stop","cost":0}})"},
        AgentCase{
            "openclaw", "openclaw", "openclaw agent exec --message-file --cwd --json",
            R"({"ok":true,"status":"ok","final":"翻译好的说明","runId":"r-1","usage":{"tokens":42}})"},
        AgentCase{
            "claude-code", "claude",
            "Usage: claude [options] --output-format <format> --no-session-persistence",
            R"({"type":"result","subtype":"success","is_error":false,"duration_ms":2310,"num_turns":1,"result":"翻译好的说明","session_id":"4c1d","total_cost_usd":0.01})"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so "claude-code"
      // becomes "claudecode".
      std::string name = info.param.agent_id;
      std::erase(name, '-');
      return name;
    });

}  // namespace translation_agents_flow_test
}  // namespace corvane::shell

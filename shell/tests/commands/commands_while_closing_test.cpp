// What the skills, sources and discovery pages' commands answer once the application has begun
// to close: a change that needs the runtime's lease is refused, and is still announced where its
// rule says so; a read, and a refusal made before the lease is asked for, answers as before.
#include <gtest/gtest.h>

#include "../support/command_harness.hpp"
#include "corvane/bootstrap/runtime/builtin_source.hpp"

namespace corvane::shell {
namespace commands_while_closing_test {

using testing::CallRecord;
using testing::CommandHarness;
using testing::format_call;

struct Case {
  std::string command;
  std::string arguments;
  // The code answered, or empty for an answer.
  std::string code;
  std::vector<std::string> events;
};

TEST(CommandsWhileClosing, OnlyTheChangesThatNeedALeaseAreRefused) {
  CommandHarness harness;
  ASSERT_TRUE(harness.build_runtime());
  const std::string builtin_item = harness.world().add_builtin_candidate();
  const std::string builtin_source = bootstrap::bundled_source_identity();
  harness.services()->begin_shutdown();

  const std::vector<std::string> none;
  const std::vector<std::string> skills{"skills://invalidated"};
  const std::vector<std::string> skills_discovery{"skills://invalidated",
                                                  "discovery://invalidated"};
  const std::string request_id = R"("requestId":"6f9619ff-8b86-d011-b42d-00cf4fc964ff")";
  const std::string skill = R"("centerId":"a","agentId":"claude-code")";
  for (const Case& c : std::vector<Case>{
           // The skills page.
           {"skills_snapshot", "{}", "", none},
           {"install_builtin_skill", R"({"id":"x","agentId":"claude-code"})", "builtin_not_found",
            skills},
           {"set_builtin_skill_hidden", R"({"id":"nope","hidden":true})", "builtin_not_found",
            skills},
           {"reveal_skill_location", "{" + skill + "}", "runtime_closing", none},
           {"recover_managed_state", "{}", "runtime_closing", none},
           {"set_skill_applications",
            R"({"request":{"centerId":"a","target":{"kind":"all_detected"},"command":"enable",)"
            R"("revision":"r",)" +
                request_id + "}}",
            "runtime_closing", skills},
           {"remove_skill", R"({"centerId":"a","confirmation":"c"})", "runtime_closing", none},
           {"save_skill_local_content", R"({"centerId":"a"})", "runtime_closing", skills},
           {"restore_skill_version", R"({"centerId":"a","versionId":"v"})", "runtime_closing",
            none},
           {"check_skill_source", R"({"centerId":"a"})", "runtime_closing", skills},
           {"sync_skill_source", R"({"centerId":"a","confirmation":"c"})", "runtime_closing", none},
           // Agents' content: the previews and comparisons only read.
           {"preview_agent_conflict", "{" + skill + "}", "skill_not_found", none},
           {"resolve_agent_conflict",
            R"({"request":{)" + skill + R"(,"choice":"use_center","previewToken":"t",)" +
                request_id + "}}",
            "runtime_closing", skills_discovery},
           {"preview_agent_original_restore", "{" + skill + R"(,"originalId":"o"})",
            "skill_not_found", none},
           {"restore_agent_original",
            R"({"request":{)" + skill + R"(,"originalId":"o","confirmation":"c",)" + request_id +
                "}}",
            "runtime_closing", skills},
           {"export_agent_original",
            R"({"request":{"centerId":"a","originalId":"o","destination":"/nowhere/x",)" +
                request_id + "}}",
            "runtime_closing", skills},
           {"compare_agent_content", "{" + skill + "}", "skill_not_found", none},
           {"compare_discovery_content", R"({"itemId":"x"})", "preflight_failed", none},
           // Sources: the built-in one is refused before the lease is asked for.
           {"add_source", R"({"providerId":"local-directory","input":{"path":"/nowhere"}})",
            "runtime_closing", none},
           {"add_sources", R"({"providerId":"local-directory","inputs":[{"path":"/nowhere"}]})",
            "runtime_closing", none},
           {"discover_sources", R"({"providerId":"project-history"})", "runtime_closing", none},
           {"refresh_sources", R"({"providerId":"local-directory"})", "runtime_closing", none},
           {"refresh_sources", R"({"providerId":"bundled-skills"})", "operation_not_supported",
            none},
           {"refresh_sources", R"({"sourceId":")" + builtin_source + R"("})",
            "operation_not_supported", none},
           {"refresh_sources", R"({"sourceIds":["x",")" + builtin_source + R"("]})",
            "operation_not_supported", none},
           {"remove_source", R"({"sourceId":")" + builtin_source + R"(","confirmed":true})",
            "operation_not_supported", none},
           {"remove_source", R"({"sourceId":"x","confirmed":true})", "runtime_closing", none},
           // A source's places: the address and the updates are reads.
           {"source_browser_address", R"({"sourceId":"x"})", "source_not_found", none},
           {"open_source_browser", R"({"sourceId":"x"})", "runtime_closing", none},
           {"prepare_source_directory", R"({"sourceId":"x"})", "runtime_closing", none},
           {"open_source_directory", R"({"sourceId":"x"})", "runtime_closing", none},
           {"source_update_results", R"({"operationId":"x"})", "", none},
           // Decisions: a built-in candidate is refused before the lease.
           {"preview_discovery_decisions", R"({"changes":[]})", "", none},
           {"set_discovery_decisions",
            R"({"changes":[{"item_id":")" + builtin_item + R"(","decision":"managed"}]})",
            "operation_not_supported", none},
           {"set_discovery_decisions", R"({"changes":[]})", "runtime_closing", none},
           {"resolve_discovery_conflict",
            R"({"itemId":")" + builtin_item + R"(","resolution":"use_current"})", "runtime_closing",
            none},
           // Translations: the built-in candidate is refused first, but not by a discard.
           {"start_description_translation",
            R"({"operationId":"o","itemIds":["x",")" + builtin_item +
                R"("],"targetLanguage":"en","agentId":"claude-code"})",
            "operation_not_supported", none},
           {"start_description_translation",
            R"({"operationId":"o","itemIds":["x"],"targetLanguage":"en","agentId":"claude-code"})",
            "runtime_closing", none},
           {"save_description_translation_draft",
            R"({"itemId":")" + builtin_item + R"(","text":"t","expectedRevision":1})",
            "operation_not_supported", none},
           {"save_description_translation_draft",
            R"({"itemId":"x","text":"t","expectedRevision":1})", "runtime_closing", none},
           {"confirm_description_translation",
            R"({"itemId":")" + builtin_item + R"(","expectedRevision":1})",
            "operation_not_supported", none},
           {"discard_description_translation_draft",
            R"({"itemId":")" + builtin_item + R"(","expectedRevision":1})", "runtime_closing",
            none},
           // Source descriptions: only the start takes a lease.
           {"start_source_description",
            R"({"operationId":"o","sourceId":"x","targetLanguage":"en","agentId":"claude-code"})",
            "runtime_closing", none},
           {"source_description_operation", R"({"operationId":"o"})", "", none},
           {"cancel_source_description", R"({"operationId":"o"})", "", none},
           {"save_source_description_draft", R"({"sourceId":"x","text":"t","targetLanguage":"en"})",
            "translation_source_unavailable", none},
           {"confirm_source_description", R"({"sourceId":"x","expectedRevision":1})",
            "translation_source_unavailable", none},
           {"discard_source_description_draft", R"({"sourceId":"x","expectedRevision":1})",
            "translation_stale", none},
       }) {
    CallRecord answer = harness.call(c.command, c.arguments);
    if (c.code.empty()) {
      EXPECT_TRUE(answer.resolved) << c.command << ": " << format_call(answer);
    } else {
      EXPECT_EQ(answer.code(), c.code) << c.command << ": " << format_call(answer);
    }
    EXPECT_EQ(answer.event_names(), c.events) << c.command << ": " << format_call(answer);
  }
}

}  // namespace commands_while_closing_test
}  // namespace corvane::shell

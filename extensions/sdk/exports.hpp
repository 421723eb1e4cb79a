// The fourteen exports of the agent world, bound to one built-in agent. An agent component
// is one source file that names its agent with CORVANE_AGENT_EXPORTS.
#pragma once

#include "agents.hpp"

namespace corvane::guest {

// The canonical ABI's answer areas: a string is (pointer, length); a result<string, string>
// is a discriminant byte followed at offset 4 by the string.
struct QueryArea {
  const char* p;
  uint32_t n;
};
// With 4-byte wasm32 pointers the fields lie at offsets 0, 4 and 8. The tag is a whole word
// although the ABI reads one byte: wasm is little-endian, so the value lands in the byte at offset
// 0 and the three padding bytes are written as zero.
struct RequestArea {
  uint32_t tag;
  const char* p;
  uint32_t n;
};

// The area is static because its address is read after the export has returned, when a local would
// be gone. Just the pointer and length are stored, so the text's bytes have to outlive the call as
// well. The next query answer overwrites this one.
inline QueryArea* query_answer(Str text) {
  static QueryArea area;
  area = QueryArea{text.p, text.n};
  return &area;
}

// Discriminant 0 is the ok case and 1 the error case, so a failed answer with the text "no plan"
// becomes {1, pointer, 7}. Both cases carry a string, which is why one layout serves them. The
// static area is reused by the next request answer.
inline RequestArea* request_answer(Answer answer) {
  static RequestArea area;
  area = RequestArea{answer.ok ? 0u : 1u, answer.text.p, answer.text.n};
  return &area;
}

}  // namespace corvane::guest

// The expression is pasted into the function body, so it is evaluated anew on each call of the
// export and not once at start-up.
#define CORVANE_AGENT_QUERY(wit, symbol, expr) \
  CORVANE_GUEST_EXPORT(wit)                    \
  corvane::guest::QueryArea* symbol() { return corvane::guest::query_answer(expr); }

// The call argument is pasted in after the local named input is declared, and has to refer to the
// request text by exactly that name. The Str is built over the caller's pointer and length.
#define CORVANE_AGENT_REQUEST(wit, symbol, call)                   \
  CORVANE_GUEST_EXPORT(wit)                                        \
  corvane::guest::RequestArea* symbol(const char* p, uint32_t n) { \
    corvane::guest::Str input(p, n);                               \
    return corvane::guest::request_answer(call);                   \
  }

// KIND is pasted into each call that depends on the agent; the reserved arguments and the two
// safety probe calls do not take it and so are the same for every agent. The expansion defines
// functions with fixed names, so a second use in the same source file would define them twice.
#define CORVANE_AGENT_EXPORTS(KIND)                                                              \
  CORVANE_AGENT_QUERY("identity", agent_identity, corvane::guest::identity_for(KIND))            \
  CORVANE_AGENT_QUERY("cli-candidates", agent_cli_candidates,                                    \
                      corvane::guest::cli_candidates_for(KIND))                                  \
  CORVANE_AGENT_QUERY("subagent-capability", agent_subagent_capability,                          \
                      corvane::guest::subagent_capability(KIND))                                 \
  CORVANE_AGENT_REQUEST("subagent-plan", agent_subagent_plan,                                    \
                        corvane::guest::subagent_plan(KIND, input))                              \
  CORVANE_AGENT_REQUEST("skill-target", agent_skill_target,                                      \
                        corvane::guest::skill_target_for(KIND, input))                           \
  CORVANE_AGENT_REQUEST("skill-sources", agent_skill_sources,                                    \
                        corvane::guest::skill_sources(KIND, input))                              \
  CORVANE_AGENT_REQUEST("locate-history", agent_locate_history,                                  \
                        corvane::guest::locate_history(KIND, input))                             \
  CORVANE_AGENT_QUERY("invocation-descriptor", agent_invocation_descriptor,                      \
                      corvane::guest::invocation_descriptor(KIND))                               \
  CORVANE_AGENT_QUERY("invocation-compatibility", agent_invocation_compatibility,                \
                      corvane::guest::invocation_compatibility(KIND))                            \
  CORVANE_AGENT_QUERY("reserved-arguments", agent_reserved_arguments,                            \
                      corvane::guest::reserved_arguments())                                      \
  CORVANE_AGENT_REQUEST("safety-probe", agent_safety_probe, corvane::guest::safety_probe(input)) \
  CORVANE_AGENT_REQUEST("verify-safety-probe", agent_verify_safety_probe,                        \
                        corvane::guest::verify_safety_probe(input))                              \
  CORVANE_AGENT_REQUEST("invocation-plan", agent_invocation_plan,                                \
                        corvane::guest::invocation_plan(KIND, input))                            \
  CORVANE_AGENT_REQUEST("parse-result", agent_parse_result,                                      \
                        corvane::guest::parse_result(KIND, input))

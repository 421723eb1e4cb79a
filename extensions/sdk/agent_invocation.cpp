// How the built-in agents' programs are invoked and how their output is read.
#include "agents.hpp"
#include "json.hpp"
#include "path.hpp"

namespace corvane::guest {
namespace {

// Turns requests about the built-in agents into JSON answers: how to probe a program, how to start
// it, and what text it answered with. The compatibility answer names the fragments to look for in
// an agent's help output, and the optional ones that were found come back as input to the plan,
// which lays out program, arguments and standard input. Output is read as one JSON object or line
// by line, depending on the agent. The answer text stays a raw, still escaped JSON string as long
// as possible and is decoded only when its ends may need trimming. No call keeps state for the
// next.
constexpr Str k_reserved_arguments[] = {"-p",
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
                                        "--standalone"};

// The prompt is not among these; invocation_plan sends it on standard input. The output format
// must stay a single JSON object, because read_claude parses the whole output as one.
constexpr Str k_claude_arguments[] = {"-p", "--output-format", "json", "--no-session-persistence"};
// `--json` gives one JSON event per line, which read_line depends on. The closing "-" is added by
// invocation_plan, after the caller's own arguments.
constexpr Str k_codex_arguments[] = {"exec", "--ephemeral", "--skip-git-repo-check", "--json"};
// `--cwd` has to stay last: invocation_plan writes the workspace directly after this list. The "-"
// is the value of `--message-file` and stands for standard input, where the prompt goes.
constexpr Str k_openclaw_arguments[] = {"agent", "exec", "--message-file", "-", "--cwd"};

// One extra argument from the caller; flag and value become two separate entries of the argument
// list.
struct CliArgument {
  Str flag;  // raw JSON string texts: they pass into the plan unchanged
  Str value;
  // Kept apart from `value`, so that an empty value and no value can be told apart.
  bool has_value;
};

// The decoded request of safety_probe and invocation_plan. For the probe, `prompt` and `arguments`
// are skipped and keep their defaults.
struct ProcessInput {
  Str executable;
  Str workspace;
  Str prompt;
  bool standalone = false;  // "--standalone" among the optional fragments
  // Null until read_arguments meets its first element.
  CliArgument* arguments = nullptr;
  uint32_t argument_count = 0;
};

// Appends the caller's arguments to `input` in the order given. One element without a readable
// `flag` fails the whole request.
bool read_arguments(Json& json, ProcessInput& input) {
  if (!json.begin_array()) return false;
  uint32_t capacity = 0;
  while (json.next_element()) {
    // The room goes 0, 16, 32, 64: the seventeenth argument copies sixteen into a new block, and
    // the old block is not given back.
    if (input.argument_count == capacity) {
      uint32_t next = capacity ? capacity * 2 : 16;
      auto* grown = static_cast<CliArgument*>(allocate(sizeof(CliArgument) * next, 4));
      if (input.argument_count)
        __builtin_memcpy(grown, input.arguments, sizeof(CliArgument) * input.argument_count);
      input.arguments = grown;
      capacity = next;
    }
    // A fresh argument for each element, so has_value cannot carry over from the one before.
    CliArgument argument{};
    bool have_flag = false;
    Str key;
    if (!json.begin_object()) return false;
    while (json.next_member(key)) {
      if (key == Str("flag")) {
        have_flag = json.raw_string(argument.flag);
      } else if (key == Str("value")) {
        // Null means the same as leaving `value` out: the flag is passed alone.
        if (json.peek() == 'n') {
          json.null();
        } else {
          argument.has_value = json.raw_string(argument.value);
        }
      } else {
        json.skip();
      }
    }
    if (!have_flag) return false;
    input.arguments[input.argument_count++] = argument;
  }
  // The loop can also end on broken JSON, so the array counts as read only if the reader is still
  // in order.
  return json.ok();
}

bool read_process_input(Str text, ProcessInput& input, bool with_prompt) {
  Json json(text);
  Str key;
  bool have_executable = false;
  bool have_workspace = false;
  // With no prompt to read this condition counts as met, and the final test serves both callers.
  bool have_prompt = !with_prompt;
  if (!json.begin_object()) return false;
  while (json.next_member(key)) {
    if (key == Str("executable")) {
      // A repeated member overwrites both the value and its flag, so the last one decides.
      have_executable = json.string(input.executable);
    } else if (key == Str("workspace")) {
      have_workspace = json.string(input.workspace);
    } else if (key == Str("prompt") && with_prompt) {
      have_prompt = json.string(input.prompt);
    } else if (key == Str("optionalFragments")) {
      // Fragments other than `--standalone` are passed over, but an element that is not a string
      // fails the request.
      if (!json.begin_array()) return false;
      while (json.next_element()) {
        Str fragment;
        if (!json.string(fragment)) return false;
        if (fragment == Str("--standalone")) input.standalone = true;
      }
    } else if (key == Str("arguments") && with_prompt) {
      if (!read_arguments(json, input)) return false;
    } else {
      json.skip();
    }
  }
  // Required members are judged only after the whole object is read, so their order in the request
  // does not matter.
  return json.done() && have_executable && have_workspace && have_prompt;
}

// Reads the parse-result input: the request's id (kept raw), success and standard output.
bool read_parse_input(Str text, Str& request_id_raw, bool& success, Buf& stdout_bytes) {
  Json json(text);
  Str key;
  bool have_id = false;
  bool have_success = false;
  bool have_stdout = false;
  // parse_result passes an uninitialised bool, so it gets a value before the first return.
  success = false;
  if (!json.begin_object()) return false;
  while (json.next_member(key)) {
    if (key == Str("requestId")) {
      have_id = json.raw_string(request_id_raw);
    } else if (key == Str("success")) {
      // Anything but the literal true is a failed run.
      char c = json.peek();
      if (c == 't' || c == 'f') {
        have_success = json.boolean(success);
      } else {
        // A value of another type still counts as present: the request stays valid and
        // parse_result answers "agent_failed", not "invalid_arguments".
        have_success = json.skip();
        success = false;
      }
    } else if (key == Str("stdout")) {
      have_stdout = json.bytes(stdout_bytes);
    } else {
      json.skip();
    }
  }
  return json.done() && have_id && have_success && have_stdout;
}

// The members an output reading looks at inside one JSON object.
struct Probe {
  Str text;
  bool has_text = false;
};

// Claude Code: {"is_error": false, "result": "..."}.
bool read_claude(Str output, Str& text, Str& failure) {
  Json json(output);
  Str key;
  // Starts as false, so an output without `is_error` is taken as a failed run.
  bool is_error_false = false;
  bool have_result = false;
  if (!json.begin_object()) {
    failure = "invalid_output";
    return false;
  }
  while (json.next_member(key)) {
    if (key == Str("is_error")) {
      char c = json.peek();
      bool value = true;
      if (c == 't' || c == 'f') {
        json.boolean(value);
        is_error_false = !value;
      } else {
        json.skip();
        is_error_false = false;
      }
    } else if (key == Str("result")) {
      if (json.peek() == '"') {
        // Kept raw for copying into the answer. It may be set although a later check fails, so
        // `text` counts only when true is returned.
        have_result = json.raw_string(text);
      } else {
        json.skip();
        have_result = false;
      }
    } else {
      json.skip();
    }
  }
  // The order of the checks picks the code: {"is_error": true} without a result is "agent_failed",
  // while text that is not valid JSON is "invalid_output" whatever it says.
  if (!json.done()) {
    failure = "invalid_output";
    return false;
  }
  if (!is_error_false) {
    failure = "agent_failed";
    return false;
  }
  if (!have_result) {
    failure = "invalid_output";
    return false;
  }
  return true;
}

// OpenClaw: {"ok": true, "status": "ok", "final": "..."}.
bool read_openclaw(Str output, Str& text, Str& failure) {
  Json json(output);
  Str key;
  bool ok_true = false;
  bool status_ok = false;
  bool have_final = false;
  if (!json.begin_object()) {
    failure = "invalid_output";
    return false;
  }
  while (json.next_member(key)) {
    char c = json.peek();
    if (key == Str("ok")) {
      bool value = false;
      if (c == 't' || c == 'f') {
        json.boolean(value);
      } else {
        json.skip();
      }
      ok_true = value;
    } else if (key == Str("status")) {
      Str status;
      // The chain stops before reading when the value is not a string, so the next line still has
      // to skip it.
      status_ok = c == '"' && json.string(status) && status == Str("ok");
      if (c != '"') json.skip();
    } else if (key == Str("final")) {
      have_final = c == '"' && json.raw_string(text);
      if (c != '"') json.skip();
    } else {
      json.skip();
    }
  }
  if (!json.done()) {
    failure = "invalid_output";
    return false;
  }
  // Both signs are needed: {"ok": true, "status": "error"} is a failed run even when it has a
  // `final` text.
  if (!ok_true || !status_ok) {
    failure = "agent_failed";
    return false;
  }
  if (!have_final) {
    failure = "invalid_output";
    return false;
  }
  return true;
}

// Reads an object member holding {"type": ..., "text": ...}.
void read_typed_part(Json& json, Str& type, bool& has_type, Str& text, bool& has_text) {
  // Flags are only set here, never cleared, so the caller must clear them before each call. A
  // member that is not an object leaves them as they were.
  if (json.peek() != '{') {
    json.skip();
    return;
  }
  json.begin_object();
  Str key;
  while (json.next_member(key)) {
    char c = json.peek();
    if (key == Str("type") && c == '"') {
      has_type = json.string(type);
    } else if (key == Str("text") && c == '"') {
      has_text = json.raw_string(text);
    } else {
      json.skip();
    }
  }
}

// Codex: a line {"type": "item.completed", "item": {"type": "agent_message", "text": ...}}.
// OpenCode: a line whose `part` has the type "text", or whose own type is "text".
bool read_line(AgentKind kind, Str line, Str& text) {
  Json json(line);
  // Blank lines and plain text between the events are turned away here without being parsed.
  if (json.peek() != '{') return false;
  json.begin_object();
  Str key;
  Str own_type;
  bool has_own_type = false;
  Str part_type;
  bool has_part_type = false;
  Str part_text;
  bool has_part_text = false;
  Str part_key = kind == AgentKind::codex ? Str("item") : Str("part");
  while (json.next_member(key)) {
    if (key == Str("type") && json.peek() == '"') {
      has_own_type = json.string(own_type);
    } else if (key == part_key) {
      // A repeated part replaces the earlier one whole; otherwise the type of one could be paired
      // with the text of another.
      has_part_type = false;
      has_part_text = false;
      read_typed_part(json, part_type, has_part_type, part_text, has_part_text);
    } else {
      json.skip();
    }
  }
  // The line must be one complete object, so an event cut off in the middle gives no text.
  if (!json.done() || !has_part_text) return false;
  bool matches;
  if (kind == AgentKind::codex) {
    matches = has_own_type && own_type == Str("item.completed") && has_part_type &&
              part_type == Str("agent_message");
  } else {
    // Either type is enough, but the text has to come from the part: {"type": "text", "part":
    // {"text": "hi"}} matches, {"type": "text", "text": "hi"} does not.
    matches =
        (has_part_type && part_type == Str("text")) || (has_own_type && own_type == Str("text"));
  }
  if (!matches) return false;
  // Set only on a match, so lines passed over leave the caller's text alone.
  text = part_text;
  return true;
}

// The position after the last line feed before `end`, 0 when there is none.
uint32_t line_start(Str output, uint32_t end) {
  const v128_t line_feed = wasm_i8x16_splat('\n');
  // Whole vectors are loaded only while 16 bytes lie before `end`, so no load starts before the
  // output; the byte loop does the rest.
  while (end >= 16) {
    uint32_t bits =
        wasm_i8x16_bitmask(wasm_i8x16_eq(wasm_v128_load(output.p + end - 16), line_feed));
    // The highest bit is the line feed nearest to `end`. With end 20 the vector covers 4 to 19; a
    // highest bit of 5 means a line feed at 9, so the line starts at 10.
    if (bits) return end - 16 + (31 - __builtin_clz(bits)) + 1;
    end -= 16;
  }
  while (end > 0 && output[end - 1] != '\n') --end;
  return end;
}

// Goes backwards so that the last matching message is the answer and the events before it need no
// parsing.
bool read_lines_from_end(AgentKind kind, Str output, Str& text) {
  uint32_t end = output.n;
  while (end > 0) {
    uint32_t start = line_start(output, end);
    if (read_line(kind, output.sub(start, end - start), text)) return true;
    // This was the first line; going on would make start - 1 wrap round to the largest uint32_t.
    if (start == 0) break;
    // Steps over the line feed itself. For "a\n" the first line is empty, with start 2; then end
    // is 1, start is 0 and the line is "a".
    end = start - 1;
  }
  return false;
}

}  // namespace

Str invocation_descriptor(AgentKind kind) {
  const AgentFacts& facts = facts_for(kind);
  Buf buffer;
  JsonWriter out(buffer);
  out.begin_object();
  out.member("agentId", facts.agent_id);
  out.member("displayName", facts.display_name);
  out.key("available");
  out.boolean(true);
  out.key("supportedOutputFormats");
  out.begin_array();
  out.string("text");
  out.string("json");
  out.end_array();
  out.end_object();
  // The view is used after `buffer` has left its scope, so this relies on the bytes outliving the
  // Buf object.
  return buffer.view();
}

// Tells the caller which arguments print the agent's help and which fragments to look for in it.
// The required ones are flags that invocation_plan passes, so the two must be changed together.
Str invocation_compatibility(AgentKind kind) {
  Buf buffer;
  JsonWriter out(buffer);
  // The key is written even for a count of zero, so each agent's answer has all three lists; the
  // null pointer is then not read.
  auto list = [&](Str name, const Str* items, uint32_t count) {
    out.key(name);
    out.begin_array();
    for (uint32_t i = 0; i < count; ++i) out.string(items[i]);
    out.end_array();
  };
  out.begin_object();
  switch (kind) {
    case AgentKind::claude_code: {
      const Str probe[] = {"--help"};
      const Str required[] = {"--no-session-persistence", "--output-format"};
      list("probeArguments", probe, 1);
      list("requiredProbeFragments", required, 2);
      list("optionalProbeFragments", nullptr, 0);
      break;
    }
    case AgentKind::codex: {
      const Str probe[] = {"exec", "--help"};
      const Str required[] = {"--ephemeral", "--skip-git-repo-check", "--json"};
      list("probeArguments", probe, 2);
      list("requiredProbeFragments", required, 3);
      list("optionalProbeFragments", nullptr, 0);
      break;
    }
    case AgentKind::opencode: {
      const Str probe[] = {"run", "--help"};
      const Str required[] = {"--format"};
      // When found, this comes back in `optionalFragments` and makes invocation_plan pass the
      // flag.
      const Str optional[] = {"--standalone"};
      list("probeArguments", probe, 2);
      list("requiredProbeFragments", required, 1);
      list("optionalProbeFragments", optional, 1);
      break;
    }
    case AgentKind::openclaw: {
      const Str probe[] = {"agent", "exec", "--help"};
      const Str required[] = {"--message-file", "--cwd", "--json"};
      list("probeArguments", probe, 3);
      list("requiredProbeFragments", required, 3);
      list("optionalProbeFragments", nullptr, 0);
      break;
    }
  }
  out.end_object();
  return buffer.view();
}

// The list is the same for every agent, so a flag that one of them uses is reserved for all.
Str reserved_arguments() {
  Buf buffer;
  JsonWriter out(buffer);
  out.begin_array();
  for (Str flag : k_reserved_arguments) out.string(flag);
  out.end_array();
  return buffer.view();
}

// The answer is constant, but a malformed request still fails.
Answer safety_probe(Str input) {
  ProcessInput decoded;
  if (!read_process_input(input, decoded, false)) return Answer::failure("invalid_arguments");
  // The built-in agents need no safety probe.
  return Answer::success("null");
}

// Counterpart of the constant safety_probe answer: no probe was run, so the input is not looked
// at.
Answer verify_safety_probe(Str) { return Answer::success("true"); }

Answer invocation_plan(AgentKind kind, Str input) {
  ProcessInput in;
  if (!read_process_input(input, in, true)) return Answer::failure("invalid_arguments");
  // A relative path would depend on the directory the host happens to run in.
  if (!host_path_is_absolute(in.executable) || !host_path_is_absolute(in.workspace))
    return Answer::failure("invalid_arguments");
  Buf buffer;
  // Only a first size, taken from the prompt; the caller's arguments are not counted in it.
  buffer.reserve(in.prompt.n * 4 + 512);
  JsonWriter out(buffer);
  out.begin_object();
  out.member("program", in.executable);
  out.member("currentDirectory", in.workspace);
  out.key("arguments");
  out.begin_array();
  switch (kind) {
    case AgentKind::claude_code:
      for (Str a : k_claude_arguments) out.string(a);
      break;
    case AgentKind::codex:
      for (Str a : k_codex_arguments) out.string(a);
      break;
    case AgentKind::opencode:
      out.string("run");
      // Passed only if the caller reported the fragment as found.
      if (in.standalone) out.string("--standalone");
      out.string("--format");
      out.string("json");
      break;
    case AgentKind::openclaw:
      for (Str a : k_openclaw_arguments) out.string(a);
      // The value of the `--cwd` that ends the fixed list.
      out.string(in.workspace);
      out.string("--json");
      break;
  }
  // These follow the fixed arguments and come before a trailing prompt. They are still escaped as
  // they arrived, so they are written raw; out.string would escape them a second time.
  for (uint32_t i = 0; i < in.argument_count; ++i) {
    out.raw_string(in.arguments[i].flag);
    if (in.arguments[i].has_value) out.raw_string(in.arguments[i].value);
  }
  // Makes Codex read its prompt from standard input.
  if (kind == AgentKind::codex) out.string("-");
  // OpenCode takes the prompt as its last argument, which is why it gets no `stdin` member below.
  if (kind == AgentKind::opencode) out.string(in.prompt);
  out.end_array();
  out.key("environment");
  out.begin_array();
  out.end_array();
  out.key("removedEnvironment");
  out.begin_array();
  out.end_array();
  out.key("files");
  out.begin_array();
  out.end_array();
  // Standard input, like file contents, travels as bytes.
  if (kind != AgentKind::opencode) {
    out.key("stdin");
    out.bytes(in.prompt);
  }
  out.end_object();
  return Answer::success(buffer.view());
}

namespace {

// Whether a raw JSON string can be answered as it stands: nothing at either end that
// trimming could remove (no white space, no escape, nothing but printable ASCII there).
bool raw_text_is_trimmed(Str raw) {
  if (raw.empty()) return false;
  // Bytes outside ASCII are refused too, because a character such as the no-break space may be
  // white space.
  auto plain = [](char c) { return c > 0x20 && c < 0x7F && c != '\\'; };
  if (!plain(raw[0]) || !plain(raw[raw.n - 1])) return false;
  uint32_t tail = raw.n < 6 ? raw.n : 6;
  for (uint32_t i = raw.n - tail; i < raw.n; ++i)
    if (raw[i] == '\\') return false;
  return true;
}

// The agent's answer as a raw JSON string, or false with the failure code.
bool parse_agent_raw_text(AgentKind kind, Str output, Str& raw, Str& failure) {
  switch (kind) {
    case AgentKind::claude_code:
      return read_claude(output, raw, failure);
    case AgentKind::openclaw:
      return read_openclaw(output, raw, failure);
    default:
      // read_lines_from_end reports no reason of its own, so the code is set before the call.
      failure = "invalid_output";
      return read_lines_from_end(kind, output, raw);
  }
}

}  // namespace

bool parse_agent_text(AgentKind kind, Str output, Str& text, Str& failure) {
  Str raw;
  if (!parse_agent_raw_text(kind, output, raw, failure)) return false;
  Str decoded;
  if (!decode_json_string(raw, decoded)) {
    failure = "invalid_output";
    return false;
  }
  text = trim_white_space(decoded);
  // An answer of nothing but white space counts as no answer.
  if (text.empty()) {
    failure = "invalid_output";
    return false;
  }
  return true;
}

Answer parse_result(AgentKind kind, Str input) {
  Str request_id_raw;
  bool success;
  Buf stdout_bytes;
  if (!read_parse_input(input, request_id_raw, success, stdout_bytes))
    return Answer::failure("invalid_arguments");
  // A failed run is answered before its output is looked at, whatever it printed.
  if (!success) return Answer::failure("agent_failed");
  Str output = stdout_bytes.view();
  // The raw text may be copied into the answer unchanged, so bad bytes must be stopped before
  // that.
  if (!valid_utf8(output)) return Answer::failure("invalid_output");
  Str raw;
  Str failure;
  if (!parse_agent_raw_text(kind, output, raw, failure)) return Answer::failure(failure);
  // The common case answers the agent's text without decoding and escaping it again.
  bool as_is = raw_text_is_trimmed(raw);
  Str text;
  // Reads the output again from the start, this time decoding and trimming. An empty answer also
  // takes this way, since an empty raw text is not answered as it stands, and fails here.
  if (!as_is && !parse_agent_text(kind, output, text, failure)) return Answer::failure(failure);
  Buf buffer;
  buffer.reserve((as_is ? raw.n : text.n) + request_id_raw.n + 64);
  JsonWriter out(buffer);
  out.begin_object();
  out.key("requestId");
  // Returned in the escaped form it came in, so the caller gets back the same id.
  out.raw_string(request_id_raw);
  out.member("agentId", facts_for(kind).agent_id);
  out.key("text");
  if (as_is) {
    out.raw_string(raw);
  } else {
    out.string(text);
  }
  out.end_object();
  return Answer::success(buffer.view());
}

}  // namespace corvane::guest

// Whatever the page sends with a command, the window answers it and stays up: a message the
// page cannot have meant as JSON is refused before any command sees it, and arguments that
// cannot be one of the command's requests are refused as their reading refuses them (or by the
// check the command makes of them first). No such call is answered as a success, opens anything
// on the desktop or changes a file of the data folder, the home or the folders the call names.
//
// Every command of the table gets the same attacks, derived from one valid set of its
// arguments: each value at every depth replaced by a value of each other JSON kind, numbers out
// of range, very long texts, texts holding NUL, deep nesting, bytes that are not UTF-8 and
// unknown keys beside a bad value.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/extension_runtime/contracts/permission.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/write.hpp"
#include "corvane/shell/command_args.hpp"
#include "corvane/shell/command_table.hpp"
#include "support/command_harness.hpp"

namespace corvane::shell {
namespace malformed_arguments_test {

namespace fs = std::filesystem;
using testing::CallRecord;
using testing::CommandHarness;

// Stands for the folder the test's paths point into.
constexpr std::string_view k_root = "@ROOT@";

std::string conflict_resolution() {
  const std::string conflict = R"({"path":"p","pointer":"/a","kind":"field"})";
  return R"({"conflict":)" + conflict + R"(,"choice":{"type":"fields","edits":[{"location":)" +
         conflict + R"(,"change":{"type":"set","value":{"k":[1]}}}]}})";
}

std::string backup_folder() { return R"({"parent":"@ROOT@/out","name":"backup"})"; }

// A record its reader accepts, in the object form, with every optional field given.
std::string valid_record(std::string_view type) {
  if (type == "SkillApplicationRequest") {
    return R"({"centerId":"c","target":{"kind":"agent","agentId":"claude-code"},)"
           R"("command":"enable","revision":"r","requestId":"q"})";
  }
  if (type == "AgentConflictRequest") {
    return R"({"centerId":"c","agentId":"claude-code","candidateItemId":"i",)"
           R"("choice":"use_center","previewToken":"t","requestId":"q"})";
  }
  if (type == "RestoreAgentOriginalRequest") {
    return R"({"centerId":"c","agentId":"claude-code","originalId":"o","confirmation":"k",)"
           R"("requestId":"q"})";
  }
  if (type == "ExportAgentOriginalRequest") {
    return R"({"centerId":"c","originalId":"o","destination":"@ROOT@/out/original",)"
           R"("requestId":"q"})";
  }
  if (type == "SubagentRequest") {
    return R"({"requestId":"q","action":{"kind":"save","subagentId":"s","name":"n",)"
           R"("description":"d","rolePrompt":"r","memberNames":["m"],"revision":1},)"
           R"("confirmation":"c"})";
  }
  if (type == "DescriptionDraftRequest") {
    return R"({"requestId":"q","agentId":"claude-code","mode":"fill","name":"n",)"
           R"("description":"d","rolePrompt":"r","memberNames":["m"]})";
  }
  if (type == "InstallPreview") {
    return R"({"manifest":{"id":"x","name":"n","description":"d","version":"1",)"
           R"("publisher":"p","api_major":1,"platforms":["linux"],"capabilities":["agent"],)"
           R"("permissions":[],"agent_id":"a","cli_program":"c","skill_root":"s",)"
           R"("subagent_roots":["r"],"subagent_shared_config":{"k":["v"]}},)"
           R"("packageHash":"h","wasmHash":"w","verifiedPublisher":false,"token":"t",)"
           R"("registryRevision":0})";
  }
  if (type == "SnapshotBackupFolder") return backup_folder();
  if (type == "SnapshotBackupImportRequest") {
    return R"({"source":"@ROOT@/out/backup","mappings":{"s":"@ROOT@/mapped"},)"
           R"("confirmation":"c","protection":{"type":"localBackup","folder":)" +
           backup_folder() + "}}";
  }
  if (type == "SnapshotSyncReviewRequest") {
    return R"({"confirmation":"c","mappings":{"s":"@ROOT@/mapped"},)"
           R"("protection":{"type":"localBackup","folder":)" +
           backup_folder() + "}}";
  }
  if (type == "SnapshotSyncConflictRequest") {
    return R"({"confirmation":"c","resolutions":[)" + conflict_resolution() +
           R"(],"mappings":{"s":"@ROOT@/mapped"}})";
  }
  return "";
}

// The same records in the array form: their fields in declaration order.
std::string valid_record_array(std::string_view type) {
  if (type == "SkillApplicationRequest") {
    return R"(["c",{"kind":"agent","agentId":"claude-code"},"enable","r","q"])";
  }
  if (type == "AgentConflictRequest") return R"(["c","claude-code","i","use_center","t","q"])";
  if (type == "RestoreAgentOriginalRequest") return R"(["c","claude-code","o","k","q"])";
  if (type == "ExportAgentOriginalRequest") return R"(["c","o","@ROOT@/out/original","q"])";
  if (type == "SubagentRequest") {
    return R"(["q",{"kind":"install","agentId":"claude-code","subagentId":"s"},"c"])";
  }
  if (type == "DescriptionDraftRequest") {
    return R"(["q","claude-code","polish","n","d","r",["m"]])";
  }
  if (type == "InstallPreview") {
    return R"([["x","n","d","1","p",1,["linux"],["agent"],[]],"h","w",false,"t",0])";
  }
  if (type == "SnapshotBackupFolder") return R"(["@ROOT@/out","backup"])";
  if (type == "SnapshotBackupImportRequest") {
    return R"(["@ROOT@/out/backup",{"s":"@ROOT@/mapped"},"c",{"type":"directOverwrite"}])";
  }
  if (type == "SnapshotSyncReviewRequest") {
    return R"(["c",{"s":"@ROOT@/mapped"},{"type":"cloudVersion"}])";
  }
  if (type == "SnapshotSyncConflictRequest") {
    return R"(["c",[[["p","/a","file"],{"type":"text","value":"t","executable":false}]],)"
           R"({"s":"@ROOT@/mapped"}])";
  }
  return "";
}

// What the world holds, so that an attack passes the lookups before the value it spoils.
std::string_view existing_name(std::string_view key) {
  if (key == "centerId") return "center-pdf";
  if (key == "agentId") return "claude-code";
  if (key == "providerId") return "local-directory";
  if (key == "language" || key == "targetLanguage") return "en";
  return "x";
}

bool has_array_form(const ArgSpec& arg) {
  return arg.type == ArgType::record || arg.type == ArgType::settings_change;
}

std::string valid_value(const CommandSpec& spec, const ArgSpec& arg, bool array_forms) {
  if (array_forms && arg.type == ArgType::record) return valid_record_array(arg.type_name);
  if (array_forms && arg.type == ArgType::settings_change) return R"(["showTray",true])";
  switch (arg.type) {
    case ArgType::flag:
      return "true";
    case ArgType::whole_number:
    case ArgType::optional_whole_number:
      return "1";
    case ArgType::text:
    case ArgType::optional_text:
      return "\"" + std::string(existing_name(arg.key)) + "\"";
    case ArgType::text_list:
    case ArgType::optional_text_list:
      if (spec.name == "grant_extension" || spec.name == "commit_extension_install") {
        return "[\"" +
               std::string(extension_runtime::permission_name(extension_runtime::Permission{})) +
               "\"]";
      }
      return R"(["x"])";
    case ArgType::path:
      return R"("@ROOT@/out/path")";
    case ArgType::enumeration:
      return "\"" + std::string(enumeration_variants(arg.type_name).front()) + "\"";
    case ArgType::record:
      return valid_record(arg.type_name);
    case ArgType::settings_change:
      return R"({"setting":"theme","value":"dark"})";
    case ArgType::mapping_object:
      return R"({"s":"@ROOT@/mapped"})";
    case ArgType::source_input:
      return R"({"path":"@ROOT@/source"})";
    case ArgType::source_input_list:
      return R"([{"path":"@ROOT@/source"}])";
    case ArgType::decision_change_list:
      return R"([{"item_id":"i","decision":"managed"}])";
    case ArgType::conflict_resolution_list:
      return "[" + conflict_resolution() + "]";
  }
  return "";
}

bool is_optional(ArgType type) {
  return type == ArgType::optional_text || type == ArgType::optional_whole_number ||
         type == ArgType::optional_text_list;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

// Every argument of the command with a value its reader accepts, in reading order.
json::Object valid_arguments(const CommandSpec& spec, const fs::path& root, bool array_forms) {
  std::string text = "{";
  for (const ArgSpec& arg : spec.args) {
    // Exactly one selection: the other two are left out.
    if (spec.name == "refresh_sources" && arg.key != "sourceIds") continue;
    if (text.size() > 1) text += ",";
    text += "\"" + std::string(arg.key) + "\":" + valid_value(spec, arg, array_forms);
  }
  text += "}";
  replace_all(text, k_root, root.string());
  auto parsed = json::parse_value(text);
  EXPECT_TRUE(parsed.has_value()) << spec.name << ": " << text;
  return parsed && parsed->is_object() ? parsed->as_object() : json::Object{};
}

// Where a value sits inside the arguments: member keys and element positions.
using Step = std::variant<std::string, std::size_t>;
using Location = std::vector<Step>;

std::string describe(const Location& location) {
  std::string text;
  for (const Step& step : location) {
    if (const auto* key = std::get_if<std::string>(&step)) {
      text += (text.empty() ? "" : ".") + *key;
    } else {
      text += "[" + std::to_string(std::get<std::size_t>(step)) + "]";
    }
  }
  return text;
}

// Every value below `value`, depth first, each with where it is.
void locations_below(const json::Value& value, Location& at,
                     std::vector<std::pair<Location, const json::Value*>>& out) {
  if (const json::Object* object = value.if_object()) {
    for (const json::Member& member : *object) {
      at.push_back(member.key);
      out.emplace_back(at, &member.value);
      locations_below(member.value, at, out);
      at.pop_back();
    }
  } else if (const json::Array* array = value.if_array()) {
    for (std::size_t i = 0; i < array->size(); ++i) {
      at.push_back(i);
      out.emplace_back(at, &(*array)[i]);
      locations_below((*array)[i], at, out);
      at.pop_back();
    }
  }
}

constexpr std::string_view k_hole = "\x01hole\x01";

// The arguments' text with the value at `location` replaced by the JSON text `raw`, which may
// be anything the page could post, valid JSON or not.
std::string arguments_with(const json::Object& arguments, const Location& location,
                           std::string_view raw) {
  json::Value copy{arguments};
  json::Value* target = &copy;
  for (const Step& step : location) {
    if (const auto* key = std::get_if<std::string>(&step)) {
      target = target->if_object()->find(*key);
    } else {
      target = &(*target->if_array())[std::get<std::size_t>(step)];
    }
  }
  *target = json::Value(std::string(k_hole));
  std::string text = json::to_compact_string(copy);
  const std::string hole = json::to_compact_string(json::Value(std::string(k_hole)));
  text.replace(text.find(hole), hole.size(), raw);
  return text;
}

enum class Expect {
  // The message is refused as a whole: it is not JSON the window reads.
  envelope_refusal,
  // The argument reading refuses the argument at the top of the location.
  argument_refusal,
  // A refusal: the argument reading's, or the command's own error value.
  refusal,
};

struct Attempt {
  std::string label;
  // The arguments' text, spliced into the page's message; empty for a message without them.
  std::string arguments;
  Expect expect;
  // The argument a reading refusal must name.
  std::string key;
};

std::string json_kind(const json::Value& value) {
  if (value.is_null()) return "null";
  if (value.is_bool()) return "boolean";
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  if (value.is_array()) return "array";
  return "object";
}

struct Replacement {
  std::string label;
  std::string raw;
  std::string kind;
};

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

const std::vector<Replacement>& wrong_kinds() {
  static const std::vector<Replacement> replacements = {
      {"a number", "7", "number"},
      {"a string", "\"x\"", "string"},
      {"an array", "[]", "array"},
      {"an object", "{}", "object"},
      {"null", "null", "null"},
      {"a boolean", "true", "boolean"},
      {"nesting 100 deep", nested(100), "array"},
  };
  return replacements;
}

// Numbers no whole number of the requests can be.
const std::vector<Replacement>& bad_numbers() {
  static const std::vector<Replacement> replacements = {
      {"a negative number", "-1", "number"},
      {"2^64", "18446744073709551616", "number"},
      {"minus zero", "-0", "number"},
      {"a fraction", "1.5", "number"},
  };
  return replacements;
}

// Texts of the right kind that no identifier, name or path of a request is.
const std::vector<Replacement>& hostile_texts() {
  static const std::vector<Replacement> replacements = {
      {"a 1 MiB text", "\"" + std::string(1 << 20, 'x') + "\"", "string"},
      {"a text with NUL", R"("a\u0000b")", "string"},
      {"a text ending in NUL", R"("x\u0000")", "string"},
  };
  return replacements;
}

// What the window's JSON cannot carry to a command at all.
const std::vector<Replacement>& unreadable() {
  static const std::vector<Replacement> replacements = {
      {"1e400", "1e400", ""},
      {"nesting 10,000 deep", nested(10'000), ""},
      {"bytes that are not UTF-8",
       "\"a\xff\xfe"
       "b\"",
       ""},
      {"an overlong NUL",
       "\"a\xc0\x80"
       "b\"",
       ""},
      {"a lone surrogate", R"("a\ud800b")", ""},
  };
  return replacements;
}

// Values that the command's reading takes at this location whatever their kind, or that may be
// null there: the optional arguments and free JSON values.
bool takes_any_kind(const Location& location) {
  return describe(location).find("change.value") != std::string::npos;
}

// Fields of the requests that may be null.
constexpr std::array<std::string_view, 5> k_nullable_fields = {
    "request.candidateItemId",      "request[2]",  // AgentConflictRequest, SubagentRequest
    "request.confirmation",                        // SubagentRequest
    "preview.manifest.description", "preview[0][2]",
};

bool takes_null(const CommandSpec& spec, const Location& location) {
  if (std::ranges::find(k_nullable_fields, describe(location)) != k_nullable_fields.end()) {
    return true;
  }
  if (location.size() == 1) {
    const auto& key = std::get<std::string>(location.front());
    for (const ArgSpec& arg : spec.args) {
      if (arg.key == key) return is_optional(arg.type);
    }
  }
  return false;
}

// The commands that only look something up, and answer a name that names nothing with
// nothing found: no operation (null), nothing cancelled (false), or a view without it.
constexpr std::array<std::string_view, 10> k_lookups = {
    "source_operation_status",
    "source_operation_preview",
    "source_update_results",
    "description_translation_operation",
    "source_description_operation",
    "cancel_description_translation",
    "cancel_source_description",
    "cancel_subagent_description_draft",
    "skills_snapshot",
    // A preview of no changes at all.
    "preview_discovery_decisions",
};

bool answers_unknown_names(std::string_view command) {
  return std::ranges::find(k_lookups, command) != k_lookups.end();
}

// Where the arguments name a file or folder of the desktop (the mappings' values too), in the
// object and the array forms.
bool is_path(const CommandSpec& spec, const Location& location) {
  const std::string where = describe(location);
  if (location.size() == 1) {
    for (const ArgSpec& arg : spec.args) {
      if (arg.key == where) return arg.type == ArgType::path;
    }
  }
  if (where.ends_with("folder.parent") || where == "folder[0]" || where == "request.source" ||
      where.starts_with("mappings.") || where.starts_with("request.mappings.")) {
    return true;
  }
  if (spec.name == "import_account_backup") return where == "request[0]" || where == "request[1].s";
  if (spec.name == "apply_account_sync_review" || spec.name == "apply_account_history_restore") {
    return where == "request[1].s";
  }
  if (spec.name == "apply_account_sync_conflicts") return where == "request[2].s";
  return false;
}

// A batch's answer in which every element failed.
bool refuses_every_element(const json::Value& value) {
  const json::Value* succeeded = value.is_object() ? value.find("succeeded") : nullptr;
  const json::Value* failed = value.is_object() ? value.find("failed") : nullptr;
  return succeeded && succeeded->is_array() && succeeded->as_array().empty() && failed &&
         failed->is_array() && !failed->as_array().empty();
}

std::vector<Attempt> attempts_for(const CommandSpec& spec, const json::Object& valid,
                                  bool whole_call_cases) {
  std::vector<Attempt> attempts;
  // The first argument the reading cannot do without.
  std::string first_required;
  for (const ArgSpec& arg : spec.args) {
    if (!is_optional(arg.type)) {
      first_required = std::string(arg.key);
      break;
    }
  }
  if (whole_call_cases && !first_required.empty()) {
    for (const auto& [label, arguments] : std::vector<std::pair<std::string, std::string>>{
             {"no arguments", ""},
             {"an empty object", "{}"},
             {"null arguments", "null"},
             {"arguments as an array", "[1,2]"},
             {"arguments as a number", "5"},
             {"arguments as a text", "\"x\""},
             {"only unknown keys", R"({"zzUnknown":{"a":[1]},"":null,"__proto__":{}})"},
         }) {
      attempts.push_back({label, arguments, Expect::argument_refusal, first_required});
    }
  }

  std::vector<std::pair<Location, const json::Value*>> locations;
  Location at;
  const json::Value whole{valid};
  locations_below(whole, at, locations);
  for (const auto& [location, value] : locations) {
    const std::string key = std::get<std::string>(location.front());
    const std::string where = describe(location);
    const std::string kind = json_kind(*value);
    auto add = [&](const Replacement& replacement, Expect expect) {
      attempts.push_back({where + " as " + replacement.label,
                          arguments_with(valid, location, replacement.raw), expect, key});
    };
    if (!takes_any_kind(location)) {
      for (const Replacement& replacement : wrong_kinds()) {
        if (replacement.kind == kind && replacement.raw != nested(100)) continue;
        if (replacement.kind == "null" && takes_null(spec, location)) continue;
        add(replacement, Expect::argument_refusal);
      }
      // An empty container where a filled one is read.
      if (kind == "object") {
        add({"an empty object", "{}", "object"}, Expect::refusal);
        // An unknown key whose name alone is a megabyte, where the record may refuse it.
        std::string more = json::to_compact_string(*value);
        more.insert(1, "\"" + std::string(1 << 20, 'k') + "\":1" + (more.size() > 2 ? "," : ""));
        add({"an object with an unknown key of 1 MiB", more, "object"}, Expect::refusal);
      }
      if (kind == "array") {
        add({"an empty array", "[]", "array"}, Expect::refusal);
        // One element more, and the last one left out.
        std::string more = json::to_compact_string(*value);
        more.insert(more.size() - 1, more.size() > 2 ? ",7" : "7");
        add({"one element more", more, "array"}, Expect::argument_refusal);
        if (value->as_array().size() > 1) {
          json::Value fewer = *value;
          fewer.if_array()->pop_back();
          add({"the last element left out", json::to_compact_string(fewer), "array"},
              Expect::refusal);
        }
      }
      if (kind == "number") {
        for (const Replacement& replacement : bad_numbers())
          add(replacement, Expect::argument_refusal);
      }
    }
    if (kind == "string") {
      // A path holding NUL names no file: its reading refuses it.
      const Expect nul = is_path(spec, location) ? Expect::argument_refusal : Expect::refusal;
      for (const Replacement& replacement : hostile_texts()) {
        add(replacement,
            replacement.raw.find("\\u0000") != std::string::npos ? nul : Expect::refusal);
      }
      // The valid text with a NUL and more after it: a reading that stopped at the NUL would
      // take it for the valid one.
      const std::string text = value->as_string();
      for (const std::string& suffix : {std::string(), std::string("/../spoiled")}) {
        add({"the valid text, NUL and " + (suffix.empty() ? "nothing" : suffix),
             json::to_compact_string(json::Value(text + '\0' + suffix)), "string"},
            nul);
      }
    } else if (!takes_any_kind(location)) {
      add(hostile_texts().front(), Expect::argument_refusal);
    }
    if (location.size() == 1) {
      for (const Replacement& replacement : unreadable())
        add(replacement, Expect::envelope_refusal);
      // Unknown keys beside a value the reading refuses change nothing of the refusal.
      if (!takes_null(spec, location)) {
        std::string arguments = arguments_with(valid, location, "null");
        arguments.insert(1, R"("zzUnknown":{"deep":[1,{"x":null}]},"":7,")" +
                                std::string(1 << 20, 'k') + R"(":"a\u0000b",)");
        attempts.push_back(
            {where + " as null beside unknown keys", arguments, Expect::argument_refusal, key});
      }
    }
  }
  return attempts;
}

std::string page_message(std::string_view command, const std::string& arguments) {
  std::string message = "{\"command\":\"" + std::string(command) + "\"";
  if (!arguments.empty()) message += ",\"args\":" + arguments;
  return message + "}";
}

// The files below `root`: each with its content.
std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const auto status = it->symlink_status();
    // Locks come and go with any use of what they guard; the store and the record of the
    // source operations, which note an operation that was started and failed, are compared
    // through the views the page reads of them.
    const std::string name = it->path().filename().string();
    if (it->path().extension() == ".lock" || name.starts_with("state.sqlite3") ||
        name.starts_with("refresh.")) {
      continue;
    }
    std::string content;
    if (fs::is_regular_file(status)) {
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream read;
      read << in.rdbuf();
      content = read.str();
    } else if (fs::is_directory(status)) {
      content = "<folder>";
    } else {
      content = "<other>";
    }
    files[fs::relative(it->path(), root).string()] = std::move(content);
  }
  return files;
}

std::string changed_files(const std::map<std::string, std::string>& before,
                          const std::map<std::string, std::string>& after) {
  std::string changes;
  for (const auto& [path, content] : after) {
    auto found = before.find(path);
    if (found == before.end()) {
      changes += " added " + path;
    } else if (found->second != content) {
      changes += " changed " + path;
    }
  }
  for (const auto& [path, content] : before) {
    if (!after.contains(path)) changes += " removed " + path;
  }
  return changes;
}

std::string shown(std::string_view text) {
  return std::string(text.substr(0, 300)) + (text.size() > 300 ? "…" : "");
}

// A view without the source operations that failed: a source operation reads its input itself,
// and one it refuses is listed as failed, under the id its refusal gave.
std::string without_failed_operations(const std::string& view) {
  auto value = json::parse_value(view);
  if (!value || !value->is_object()) return view;
  json::Value* operations = value->if_object()->find("operations");
  if (operations == nullptr || !operations->is_array()) return view;
  std::erase_if(*operations->if_array(), [](const json::Value& operation) {
    const json::Value* state = operation.is_object() ? operation.find("state") : nullptr;
    return state && state->is_string() && state->as_string() == "failed";
  });
  return json::to_compact_string(*value);
}

class MalformedArguments : public ::testing::Test {
 protected:
  // Waits for an answer while standing in for the window thread; bounded only against a call
  // that is never answered.
  std::optional<CallRecord> wait(std::future<CallRecord>& answered) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (answered.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      harness.platform().run_posted();
      if (std::chrono::steady_clock::now() > limit) return std::nullopt;
    }
    return answered.get();
  }

  // What the page sees of the library, the sources, the settings, the extensions, the
  // subagents and the account.
  std::map<std::string, std::string> views() {
    std::map<std::string, std::string> seen;
    for (std::string_view view :
         {"skills_snapshot", "discovery_snapshot", "settings_snapshot", "extension_snapshot",
          "subagents_snapshot", "account_view", "desktop_presentation_context"}) {
      auto answered = harness.send(view, "{}");
      auto answer = wait(answered);
      seen[std::string(view)] = answer ? without_failed_operations(answer->json) : "<not answered>";
    }
    return seen;
  }

  CommandHarness harness;
};

TEST_F(MalformedArguments, EveryCommandRefusesWhatCannotBeItsRequest) {
  harness.world().add_skill("center-pdf", "pdf");
  ASSERT_TRUE(harness.build_runtime());
  // The home, the data folder and the folders the arguments name.
  const fs::path world = harness.world().data().parent_path();
  const fs::path root = world / "elsewhere";
  fs::create_directories(root / "out");
  fs::create_directories(root / "source");

  std::size_t sent = 0;
  for (const CommandSpec& spec : command_table()) {
    // The attacks start from arguments the command reads; records also in their array form.
    std::vector<Attempt> attempts;
    for (const bool array_forms : {false, true}) {
      if (array_forms && std::ranges::none_of(spec.args, has_array_form)) continue;
      const json::Object valid = valid_arguments(spec, root, array_forms);
      CommandPayload payload{json::Value(valid), false};
      auto decoded = spec.decode(CommandArgs(spec.name, payload));
      ASSERT_TRUE(decoded.has_value()) << spec.name << ": " << decoded.error();
      for (Attempt& attempt : attempts_for(spec, valid, !array_forms)) {
        if (array_forms) attempt.label = "(array form) " + attempt.label;
        attempts.push_back(std::move(attempt));
      }
    }
    const auto before = files_below(world);
    const auto views_before = views();
    const std::size_t opened = harness.platform().opened.size();

    // One call at a time: a refusal must not be owed to another attempt still running.
    for (const Attempt& attempt : attempts) {
      const std::string what = std::string(spec.name) + ", " + attempt.label;
      auto call = PageCall::parse(page_message(spec.name, attempt.arguments));
      if (attempt.expect == Expect::envelope_refusal) {
        ASSERT_FALSE(call.has_value()) << what;
        EXPECT_TRUE(call.error().starts_with(k_call_not_json))
            << what << ": " << shown(call.error());
        EXPECT_LT(call.error().size(), k_refusal_limit + 100)
            << what << ": " << shown(call.error());
        continue;
      }
      ASSERT_TRUE(call.has_value()) << what << ": " << call.error();
      ASSERT_EQ(call->command, spec.name);
      ++sent;
      auto answered = harness.send(spec.name, json::to_compact_string(call->payload.arguments));
      const std::optional<CallRecord> answer = wait(answered);
      ASSERT_TRUE(answer.has_value()) << what << ": not answered within a minute";
      EXPECT_LT(answer->json.size(), k_refusal_limit + 200) << what << ": " << shown(answer->json);
      const json::Value value = answer->value();
      if (answer->resolved) {
        EXPECT_TRUE(attempt.expect == Expect::refusal &&
                    (answers_unknown_names(spec.name) || refuses_every_element(value)))
            << what << ": answered " << shown(answer->json);
      } else if (value.is_string()) {
        const std::string prefix =
            "invalid args `" + attempt.key + "` for command `" + std::string(spec.name) + "`: ";
        EXPECT_TRUE(value.as_string().starts_with(prefix))
            << what << ": refused with " << shown(answer->json);
      } else {
        EXPECT_TRUE(attempt.expect == Expect::refusal && !answer->code().empty())
            << what << ": refused with " << shown(answer->json);
      }
    }
    EXPECT_EQ(changed_files(before, files_below(world)), "") << spec.name;
    for (const auto& [view, after] : views()) {
      const std::string& seen = views_before.at(view);
      if (after == seen) continue;
      const auto differ = std::ranges::mismatch(seen, after).in1 - seen.begin();
      const std::size_t from = differ > 80 ? static_cast<std::size_t>(differ) - 80 : 0;
      ADD_FAILURE() << spec.name << " changed " << view << ": …" << seen.substr(from, 200)
                    << "\nto …" << after.substr(from, 200);
    }
    EXPECT_EQ(harness.platform().opened.size(), opened)
        << spec.name << " opened " << harness.platform().opened.back();
  }
  // Every command was attacked.
  EXPECT_GT(sent, command_table().size() * 7);
}

}  // namespace malformed_arguments_test
}  // namespace corvane::shell

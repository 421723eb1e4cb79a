/*
 * Turns the text of a page's call into a command name and arguments, then hands those arguments
 * out as typed values. PageCall::parse splits the envelope, while CommandPayload::parse reads
 * arguments that come alone. The typed readers of CommandArgs look their key up through
 * command_argument_value, which tells apart a refusal, an absent key (a null pointer) and a value.
 * Their refusals are worded by reject, which cuts the values echoed in the reason so that a long
 * argument can't flood the message.
 */
#include "corvane/shell/command_args.hpp"

#include <algorithm>
#include <array>

#include "corvane/json/describe.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/shell/wire/argument_reading.hpp"
#include "corvane/shell/wire/skill_requests.hpp"

namespace corvane::shell {
namespace {

std::string wrong_type(const json::Value& value, std::string_view expected) {
  return "invalid type: " + describe_found(value) + ", expected " + std::string(expected);
}

constexpr std::array<std::string_view, 2> k_conflict_resolution{"use_current", "rename"};
constexpr std::array<std::string_view, 2> k_resolved_language{"zh-CN", "en"};
constexpr std::array<std::string_view, 1> k_maintenance_target{"feedback"};

// Comes on top of the limit: a text cut at 10 characters goes out as 10 characters and this one.
constexpr std::string_view k_ellipsis = "…";

// A key an object gives more than once keeps only its last value, at every depth: the readers
// never meet a repeated key. The members are in ascending key order, equal keys in text order.
void keep_last_values(json::Value& value) {
  if (json::Array* elements = value.if_array()) {
    for (json::Value& element : *elements) keep_last_values(element);
    return;
  }
  json::Object* object = value.if_object();
  if (object == nullptr) return;
  auto& members = object->members();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Equal keys are neighbours only because the parser sorted them, so one look ahead finds a
    // repeat. With a:1, a:2, b:3 the first is skipped, a:2 moves to slot 0 and b:3 to slot 1, and
    // the resize drops the third slot.
    if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
    // The check avoids moving a member onto itself, which could leave its value emptied.
    if (kept != i) members[kept] = std::move(members[i]);
    keep_last_values(members[kept].value);
    ++kept;
  }
  members.resize(kept);
}

// The length in bytes of the character (or, in `escaped` text, the escape) at `at`.
std::size_t unit_length(std::string_view text, std::size_t at, bool escaped) {
  if (escaped && text[at] == '\\' && at + 1 < text.size()) {
    if (text[at + 1] == 'u' && at + 2 < text.size() && text[at + 2] == '{') {
      const std::size_t close = text.find('}', at + 3);
      return close == std::string_view::npos ? text.size() - at : close + 1 - at;
    }
    return 2;
  }
  // Bytes of the form 10xxxxxx continue a UTF-8 character: "é" is C3 A9, so its length is 2. The
  // result is at least 1 even on a stray continuation byte, which keeps the callers' loops moving.
  std::size_t length = 1;
  while (at + length < text.size() &&
         (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80) {
    ++length;
  }
  return length;
}

// `text` cut after `limit` characters, with the ellipsis when anything was cut.
void append_shortened(std::string& out, std::string_view text, std::size_t limit, bool escaped) {
  // Counts units but advances in bytes: for "héllo" and a limit of 2, `at` goes 0, 1, 3 and the
  // result is "hé…". A text of exactly `limit` units ends the loop at its size and gets no
  // ellipsis.
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < limit; ++count) {
    at += unit_length(text, at, escaped);
  }
  out.append(text.substr(0, at));
  if (at < text.size()) out.append(k_ellipsis);
}

// Where the double-quoted text that starts after `open` ends: its first unescaped quote, or
// the end of the text.
std::size_t quoted_end(std::string_view text, std::size_t open) {
  // Stepping by whole escapes is what skips an inner quote: in a\"b" the backslash and its quote
  // are passed as one step, and the scan stops at the last quote.
  std::size_t at = open + 1;
  while (at < text.size() && text[at] != '"') at += unit_length(text, at, true);
  return std::min(at, text.size());
}

}  // namespace

std::string shorten_echoed_value(std::string_view value) {
  return shorten_text(value, k_echoed_value_limit);
}

// The limit is in characters, not bytes, and a backslash counts as an ordinary character here.
std::string shorten_text(std::string_view value, std::size_t limit) {
  std::string out;
  append_shortened(out, value, limit, false);
  return out;
}

// Copies the words between values whole and cuts just what stands inside double quotes or
// backquotes, keeping the delimiters. Escapes are honoured within double quotes but not within
// backquotes.
std::string shorten_echoed_values(std::string_view reason) {
  std::string out;
  std::size_t at = 0;
  while (at < reason.size()) {
    // Whichever delimiter comes first decides how the stretch ends, so a double quote inside
    // backquotes is plain text.
    const std::size_t open = reason.find_first_of("\"`", at);
    if (open == std::string_view::npos) {
      out.append(reason.substr(at));
      break;
    }
    out.append(reason.substr(at, open - at + 1));
    const bool quoted = reason[open] == '"';
    const std::size_t close = quoted ? quoted_end(reason, open) : reason.find('`', open + 1);
    // A value that is never closed runs to the end of the reason; it is still cut, and no closing
    // delimiter is added.
    const std::size_t end = close == std::string_view::npos ? reason.size() : close;
    append_shortened(out, reason.substr(open + 1, end - open - 1), k_echoed_value_limit, quoted);
    if (end < reason.size()) out.push_back(reason[end]);
    // May step one past the size after an unclosed value; the loop condition then ends the walk
    // before `at` is used again.
    at = end + 1;
  }
  // A value that itself holds quotes or backquotes can still leave long stretches between
  // them; the whole refusal stays bounded all the same.
  if (out.size() > k_refusal_limit) {
    std::string whole;
    append_shortened(whole, out, k_refusal_limit, false);
    return whole;
  }
  return out;
}

base::MessageResult<CommandPayload> CommandPayload::parse(std::string_view text) {
  auto value = json::parse_value(text, {json::DuplicateKeys::last_wins, json::KeyOrder::sorted});
  if (!value) return std::unexpected(value.error().to_string());
  return CommandPayload{std::move(*value), false};
}

base::MessageResult<PageCall> PageCall::parse(std::string_view message) {
  // Every member kept, so that a call naming its command or giving its arguments twice is told.
  auto parsed = json::parse_value(message, {json::DuplicateKeys::keep_all, json::KeyOrder::sorted});
  if (!parsed) {
    // The parser's message may quote parts of the call, so it is shortened like any other refusal.
    return std::unexpected(std::string(k_call_not_json) +
                           shorten_echoed_values(parsed.error().to_string()));
  }
  json::Object* envelope = parsed->if_object();
  if (envelope == nullptr) return std::unexpected(std::string(k_unnamed_call));
  const json::Value* command = nullptr;
  json::Value* arguments = nullptr;
  // Members other than these two are ignored. The loop goes through the whole envelope rather than
  // stopping at the first match, since a repeat can only be told that way.
  for (json::Member& member : *envelope) {
    if (member.key == "command") {
      if (command != nullptr) return std::unexpected(std::string(k_repeated_call_command));
      command = &member.value;
    } else if (member.key == "args") {
      if (arguments != nullptr) return std::unexpected(std::string(k_repeated_call_arguments));
      arguments = &member.value;
    }
  }
  if (command == nullptr || !command->is_string()) {
    return std::unexpected(std::string(k_unnamed_call));
  }
  PageCall call;
  call.command = command->as_string();
  if (arguments != nullptr) {
    // Inside the arguments a repeated key is no error, unlike in the envelope: the last value
    // wins, as in CommandPayload::parse. This must come before the move, as `arguments` points
    // into the parsed envelope.
    keep_last_values(*arguments);
    call.payload.arguments = std::move(*arguments);
  }
  return call;
}

std::string describe_found(const json::Value& value) { return json::detail::describe_value(value); }

// An unknown type name gives an empty span, not an error.
std::span<const std::string_view> enumeration_variants(std::string_view type_name) {
  if (type_name == "SkillApplicationCommand") return wire::k_skill_application_commands;
  if (type_name == "ConflictResolution") return k_conflict_resolution;
  if (type_name == "ResolvedLanguage") return k_resolved_language;
  if (type_name == "MaintenanceTarget") return k_maintenance_target;
  return {};
}

std::string CommandArgs::reject(std::string_view key, std::string_view reason) const {
  std::string text = "invalid args `";
  text.append(key)
      .append("` for command `")
      .append(command_)
      .append("`: ")
      .append(shorten_echoed_values(reason));
  return text;
}

// The pointer leads into the payload, so it is good only while the payload stays unchanged. A JSON
// null is returned as a found value; whether it counts as absent is left to each reader.
base::MessageResult<const json::Value*> CommandArgs::command_argument_value(
    std::string_view key) const {
  if (payload_.bytes) {
    std::string reason = "command ";
    reason.append(command_)
        .append(" expected a value for key ")
        .append(key)
        .append(" but the IPC call used a bytes payload");
    return std::unexpected(reject(key, reason));
  }
  const json::Object* arguments = payload_.arguments.if_object();
  // Arguments that are not an object, such as an array, read as having no keys: a required key is
  // then reported missing and an optional one is simply absent.
  if (arguments == nullptr) return nullptr;
  const json::Value* found = nullptr;
  for (const json::Member& member : *arguments) {
    if (member.key != key) continue;
    if (found != nullptr) {
      return std::unexpected(reject(key, json::detail::duplicate_field(key).message));
    }
    found = &member.value;
  }
  return found;
}

// A key given as null passes here and is then refused by the typed reader as a wrong type, whereas
// the optional readers take null as absent.
base::MessageResult<const json::Value*> CommandArgs::required(std::string_view key) const {
  const json::Value* value = CORVANE_TRY(command_argument_value(key));
  if (value == nullptr) {
    std::string reason = "command ";
    reason.append(command_).append(" missing required key ").append(key);
    return std::unexpected(reject(key, reason));
  }
  return value;
}

base::MessageResult<bool> CommandArgs::flag(std::string_view key) const {
  const json::Value* value = CORVANE_TRY(required(key));
  if (!value->is_bool()) return std::unexpected(reject(key, wrong_type(*value, "a boolean")));
  return value->as_bool();
}

base::MessageResult<std::optional<bool>> CommandArgs::optional_flag(std::string_view key) const {
  const json::Value* value = CORVANE_TRY(command_argument_value(key));
  if (value == nullptr || value->is_null()) return std::nullopt;
  // Reading again through the required reader keeps the wording of a wrong type the same for both.
  return CORVANE_TRY(flag(key));
}

base::MessageResult<std::uint64_t> CommandArgs::whole_number(std::string_view key) const {
  const json::Value* value = CORVANE_TRY(required(key));
  if (value->is_unsigned()) return value->as_unsigned();
  // A number held as signed, such as -1, has the right kind but not the range, so it is refused as
  // an invalid value; a string or a fraction is an invalid type.
  if (value->is_signed()) {
    return std::unexpected(
        reject(key, "invalid value: " + describe_found(*value) + ", expected u64"));
  }
  return std::unexpected(reject(key, wrong_type(*value, "u64")));
}

base::MessageResult<std::optional<std::uint64_t>> CommandArgs::optional_whole_number(
    std::string_view key) const {
  const json::Value* value = CORVANE_TRY(command_argument_value(key));
  if (value == nullptr || value->is_null()) return std::nullopt;
  return CORVANE_TRY(whole_number(key));
}

base::MessageResult<std::string> CommandArgs::text(std::string_view key) const {
  const json::Value* value = CORVANE_TRY(required(key));
  if (!value->is_string()) return std::unexpected(reject(key, wrong_type(*value, "a string")));
  return value->as_string();
}

// An empty string is a value here, distinct from an absent key.
base::MessageResult<std::optional<std::string>> CommandArgs::optional_text(
    std::string_view key) const {
  const json::Value* value = CORVANE_TRY(command_argument_value(key));
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) return std::unexpected(reject(key, wrong_type(*value, "a string")));
  return value->as_string();
}

base::MessageResult<std::vector<std::string>> CommandArgs::text_list(std::string_view key) const {
  const json::Value* value = CORVANE_TRY(required(key));
  const json::Array* array = value->if_array();
  if (array == nullptr) return std::unexpected(reject(key, wrong_type(*value, "a sequence")));
  std::vector<std::string> texts;
  texts.reserve(array->size());
  for (const auto& element : *array) {
    // One wrong element refuses the whole list, and the refusal describes that element rather than
    // the array.
    if (!element.is_string()) return std::unexpected(reject(key, wrong_type(element, "a string")));
    texts.push_back(element.as_string());
  }
  return texts;
}

// An absent or null key gives no list, while an empty array gives an empty one; callers can tell
// the two apart.
base::MessageResult<std::optional<std::vector<std::string>>> CommandArgs::optional_text_list(
    std::string_view key) const {
  const json::Value* value = CORVANE_TRY(command_argument_value(key));
  if (value == nullptr || value->is_null()) return std::nullopt;
  return CORVANE_TRY(text_list(key));
}

base::MessageResult<std::filesystem::path> CommandArgs::path(std::string_view key) const {
  const json::Value* value = CORVANE_TRY(required(key));
  if (!value->is_string()) return std::unexpected(reject(key, wrong_type(*value, "path string")));
  const std::string& text = value->as_string();
  // The system's calls end a path at its first NUL, which would name another file.
  if (text.find('\0') != std::string::npos) {
    return std::unexpected(reject(key, "invalid value: " + describe_found(*value) + ", expected " +
                                           std::string(wire::k_path_without_nul)));
  }
  return std::filesystem::path(text);
}

base::MessageResult<json::Value> CommandArgs::record(std::string_view key,
                                                     std::string_view record_name) const {
  const json::Value* value = CORVANE_TRY(required(key));
  // Checks the outer shape alone, object or array; the fields are left to the caller, who gets a
  // copy independent of the payload.
  if (!value->is_object() && !value->is_array()) {
    return std::unexpected(
        reject(key, wrong_type(*value, json::detail::struct_expected(record_name))));
  }
  return *value;
}

base::MessageResult<std::string> CommandArgs::enumeration(
    std::string_view key, std::span<const std::string_view> variants) const {
  const json::Value* value = CORVANE_TRY(required(key));
  auto index = wire::unit_variant_of(*value, variants);
  if (!index) return std::unexpected(reject(key, index.error().message));
  // The text returned comes from `variants`, not from the payload, so it is exactly one of the
  // listed spellings.
  return std::string(variants[*index]);
}

}  // namespace corvane::shell

/*
 * Decodes an extension's TOML manifest and checks it against the rules for a package. These are
 * separate steps: parse_extension_manifest settles syntax, value types and required keys, while
 * validate_extension_manifest judges what the values mean, so a parsed manifest is not yet a valid
 * one. Decoding failures travel as a Failure until render turns them into a report that points
 * into the text; rule failures are plain messages without a position. Source extensions also carry
 * a JSON descriptor inside the manifest, which is decoded and checked during validation.
 */
#include "corvane/extension_runtime/contracts/extension_manifest.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <set>

#include "corvane/base/utf8.hpp"
#include "corvane/extension_runtime/contracts/semver.hpp"
#include "corvane/extension_runtime/contracts/source_provider_descriptor.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/value.hpp"
#include "corvane/json/write.hpp"
#include "toml_nesting.hpp"

namespace corvane::extension_runtime {
namespace {

// A decoding failure before it is rendered: the message and, when known, where it points.
struct Failure {
  std::string message;
  std::optional<toml::source_region> region;
};

using Decoded = std::expected<void, Failure>;

Failure at(const toml::node& node, std::string message) {
  return Failure{std::move(message), node.source()};
}

// Quotes a met string for a one-line message: quotes and backslashes get a backslash in front, and
// newline and tab become \n and \t. A raw newline would break the layout that render builds.
std::string quote_debug(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Only the escaping backslash is added here; the character itself follows at the end of the
    // loop body.
    if (c == '"' || c == '\\') out.push_back('\\');
    if (c == '\n') {
      out.append("\\n");
      continue;
    }
    if (c == '\t') {
      out.append("\\t");
      continue;
    }
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// How a met value is named in "invalid type" messages.
std::string describe_found(const toml::node& node) {
  if (auto* s = node.as_string()) return "string " + quote_debug(s->get());
  if (auto* i = node.as_integer()) return fmt::format("integer `{}`", i->get());
  if (auto* f = node.as_floating_point()) {
    return fmt::format("floating point `{}`", json::format_double(f->get(), false));
  }
  if (auto* b = node.as_boolean()) return fmt::format("boolean `{}`", b->get() ? "true" : "false");
  if (node.is_array()) return "sequence";
  return "map";  // tables and every kind of date-time
}

// For id = 5 this gives "invalid type: integer `5`, expected a string", located at the value and
// not at the key.
Failure invalid_type(const toml::node& node, std::string_view expected) {
  return at(node, fmt::format("invalid type: {}, expected {}", describe_found(node), expected));
}

Decoded read_text(const toml::node& node, std::string& out) {
  auto* s = node.as_string();
  if (s == nullptr) return std::unexpected(invalid_type(node, "a string"));
  out = s->get();
  return {};
}

// The optional is set only when the key exists, so an empty string in the manifest remains
// distinct from a missing key. Validation relies on this to tell whether provider_id was declared
// at all.
Decoded read_optional_text(const toml::node& node, std::optional<std::string>& out) {
  std::string text;
  if (auto ok = read_text(node, text); !ok) return ok;
  out = std::move(text);
  return {};
}

// One element that is not a string fails the whole list, and the error points at that element. The
// output is replaced only once every element has been read.
Decoded read_text_list(const toml::node& node, std::vector<std::string>& out) {
  auto* array = node.as_array();
  if (array == nullptr) return std::unexpected(invalid_type(node, "a sequence"));
  std::vector<std::string> list;
  for (const toml::node& element : *array) {
    std::string text;
    if (auto ok = read_text(element, text); !ok) return ok;
    list.push_back(std::move(text));
  }
  out = std::move(list);
  return {};
}

Decoded read_u32(const toml::node& node, std::uint32_t& out) {
  auto* integer = node.as_integer();
  if (integer == nullptr) return std::unexpected(invalid_type(node, "u32"));
  std::int64_t value = integer->get();
  // The range is checked on the 64-bit value before the cast, which would otherwise wrap:
  // 4294967296 would turn into 0. Here 4294967295 is the largest value accepted.
  if (value < 0 || value > 4294967295LL) {
    return std::unexpected(
        at(node, fmt::format("invalid value: integer `{}`, expected u32", value)));
  }
  out = static_cast<std::uint32_t>(value);
  return {};
}

// The node serves only to locate the error; the name comes separately because it may be a string
// value or the key of a table.
Decoded read_permission_name(const toml::node& node, std::string_view name, Permission& out) {
  auto permission = permission_from_name(name);
  if (!permission) return std::unexpected(at(node, permission.error()));
  out = *permission;
  return {};
}

// An element may be a plain string or a table with one entry, and both forms can be mixed in a
// list. Order and repeats are kept.
Decoded read_permissions(const toml::node& node, std::vector<Permission>& out) {
  auto* array = node.as_array();
  if (array == nullptr) return std::unexpected(invalid_type(node, "a sequence"));
  std::vector<Permission> list;
  for (const toml::node& element : *array) {
    Permission permission{};
    if (auto* s = element.as_string()) {
      if (auto ok = read_permission_name(element, s->get(), permission); !ok) return ok;
    } else if (auto* table = element.as_table()) {
      // The single-entry form of an enumeration value: { name = {} }.
      if (table->empty()) {
        return std::unexpected(at(element, "wanted exactly 1 element, found 0 elements"));
      }
      if (table->size() > 1) {
        return std::unexpected(at(element, "wanted exactly 1 element, more than 1 element"));
      }
      auto entry = table->cbegin();
      const toml::key& key = entry->first;
      const toml::node& value = entry->second;
      if (auto ok = read_permission_name(element, key.str(), permission); !ok) return ok;
      // The name carries no data, so its value must be empty: { name = {} } and { name = [] }
      // pass, while { name = 1 } fails as an invalid type.
      bool empty_table = value.is_table() && value.as_table()->empty();
      bool empty_array = value.is_array() && value.as_array()->empty();
      if (!empty_table && !empty_array) return std::unexpected(invalid_type(value, "unit"));
    } else {
      return std::unexpected(at(element, "wanted string or table"));
    }
    list.push_back(permission);
  }
  out = std::move(list);
  return {};
}

Decoded read_shared_config(const toml::node& node,
                           std::map<std::string, std::vector<std::string>>& out) {
  auto* table = node.as_table();
  if (table == nullptr) return std::unexpected(invalid_type(node, "a map"));
  std::map<std::string, std::vector<std::string>> config;
  for (const auto& [key, value] : *table) {
    std::vector<std::string> list;
    if (auto ok = read_text_list(value, list); !ok) return ok;
    config.insert_or_assign(std::string(key.str()), std::move(list));
  }
  out = std::move(config);
  return {};
}

// Splits at '\n' and drops one '\r' before it, so both line endings give the same lines. The views
// point into text and must not outlive it. "a\n" gives "a" and an empty last line, and empty text
// gives one empty line, so a position at the very end still has a line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. A two-byte
// letter counts once, which keeps columns and carets in step with characters and not bytes.
std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// The reader's report: a header with the position, a gutter, the offending line, carets under
// the span and then the message.
std::string render(std::string_view text, const Failure& failure) {
  // Line numbers start at 1, so a line of 0 means that there is no position, and the message is
  // returned without the frame.
  if (!failure.region || failure.region->begin.line == 0) return failure.message;
  const auto& begin = failure.region->begin;
  const auto& end = failure.region->end;
  auto lines = split_lines(text);
  std::size_t line_number = begin.line;
  // A position past the last line shows an empty line, which avoids an out-of-range index.
  std::string_view line = line_number <= lines.size() ? lines[line_number - 1] : "";
  std::size_t column = std::max<std::size_t>(begin.column, 1);
  std::size_t line_chars = count_chars(line);
  std::size_t carets = 1;
  // On one line the end column is exclusive: columns 6 to 9 give 3 carets. A span that runs on to
  // later lines is marked to the end of its first line, so column 4 of a 10-character line gives
  // 7. In other cases a single caret remains.
  if (end.line == begin.line && end.column > begin.column) {
    carets = end.column - begin.column;
  } else if (end.line > begin.line && line_chars >= column) {
    carets = line_chars - column + 1;
  }
  std::string number = std::to_string(line_number);
  // The padding is as wide as the line number, so the gutter bars line up for numbers of any
  // length.
  std::string pad(number.size(), ' ');
  std::string out = fmt::format("TOML parse error at line {}, column {}\n", line_number, column);
  out += fmt::format("{} |\n", pad);
  out += fmt::format("{} | {}\n", number, line);
  out += fmt::format("{} | {}{}\n", pad, std::string(column - 1, ' '), std::string(carets, '^'));
  out += failure.message;
  out += "\n";
  return out;
}

// toml++ words a repeated key as "cannot redefine existing <kind> '<key>'"; the report names the
// key and the table it belongs to.
std::optional<Failure> duplicate_key_failure(std::string_view text, const toml::parse_error& e) {
  std::string_view description = e.description();
  // This depends on the wording of toml++. If the word or the quoted key is not found, the empty
  // result makes the caller report the library's own description.
  if (description.find("redefine") == std::string_view::npos) return std::nullopt;
  std::size_t close = description.rfind('\'');
  if (close == std::string_view::npos || close == 0) return std::nullopt;
  // Searching back from the last quote takes the last quoted part of the description: "cannot
  // redefine existing string 'id'" gives id.
  std::size_t open = description.rfind('\'', close - 1);
  if (open == std::string_view::npos) return std::nullopt;
  std::string key(description.substr(open + 1, close - open - 1));
  auto lines = split_lines(text);
  std::size_t line_number = e.source().begin.line;
  std::string table;
  // Walks upward from the failing line to the nearest [table] header, skipping the failing line
  // itself. If none is found, the table name stays empty and the message speaks of the document
  // root.
  for (std::size_t i = std::min(line_number, lines.size()); i-- > 0;) {
    std::string_view line = base::trim_unicode_white_space(lines[i]);
    if (i + 1 == line_number) continue;
    if (line.starts_with("[") && !line.starts_with("[[")) {
      std::size_t end = line.find(']');
      if (end != std::string_view::npos) {
        table = std::string(base::trim_unicode_white_space(line.substr(1, end - 1)));
      }
      break;
    }
  }
  Failure failure;
  failure.message = table.empty() ? fmt::format("duplicate key `{}` in document root", key)
                                  : fmt::format("duplicate key `{}` in table `{}`", key, table);
  toml::source_region region = e.source();
  if (line_number >= 1 && line_number <= lines.size()) {
    std::string_view line = lines[line_number - 1];
    // Moves the span onto the key as written in the line, so that the carets cover its name. If
    // the key text is not there, the position given by toml++ stays.
    std::size_t found = line.find(key);
    if (found != std::string_view::npos) {
      region.begin.column = static_cast<toml::source_index>(count_chars(line.substr(0, found)) + 1);
      region.end = region.begin;
      region.end.column = static_cast<toml::source_index>(region.begin.column + count_chars(key));
    }
  }
  failure.region = region;
  return failure;
}

// Keys needed by just one kind of extension, such as agent_id or provider_id, are not listed,
// since that depends on the capability and is checked in validation. The order decides which
// missing key is reported first.
constexpr std::array<std::string_view, 8> k_required = {
    "id", "name", "version", "publisher", "api_major", "platforms", "capabilities", "permissions",
};

// Matches one top-level key to its field and reader. A new manifest field needs a line here, or
// its key is silently ignored as unknown.
Decoded decode_entry(std::string_view key, const toml::node& value, ExtensionManifest& m) {
  if (key == "id") return read_text(value, m.id);
  if (key == "name") return read_text(value, m.name);
  if (key == "description") return read_optional_text(value, m.description);
  if (key == "version") return read_text(value, m.version);
  if (key == "publisher") return read_text(value, m.publisher);
  if (key == "api_major") return read_u32(value, m.api_major);
  if (key == "platforms") return read_text_list(value, m.platforms);
  if (key == "capabilities") return read_text_list(value, m.capabilities);
  if (key == "permissions") return read_permissions(value, m.permissions);
  if (key == "agent_id") return read_text(value, m.agent_id);
  if (key == "cli_program") return read_text(value, m.cli_program);
  if (key == "skill_root") return read_text(value, m.skill_root);
  if (key == "subagent_roots") return read_text_list(value, m.subagent_roots);
  if (key == "subagent_shared_config") return read_shared_config(value, m.subagent_shared_config);
  if (key == "provider_id") return read_optional_text(value, m.provider_id);
  if (key == "source_descriptor_json") return read_optional_text(value, m.source_descriptor_json);
  if (key == "file_source_roots") return read_text_list(value, m.file_source_roots);
  if (key == "history_file_roots") return read_text_list(value, m.history_file_roots);
  if (key == "history_sqlite_roots") return read_text_list(value, m.history_sqlite_roots);
  return {};  // unknown keys are ignored with their values
}

// Manifests nest a few levels; the reader recurses once per level, so deeper documents are
// refused before it sees them.
constexpr std::size_t k_max_manifest_nesting = 64;

// The region of the one character at `offset`.
toml::source_region region_at(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::string_view before = text.substr(0, offset);
  std::size_t line_start = before.rfind('\n');
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  toml::source_region region;
  region.begin.line =
      static_cast<toml::source_index>(std::count(before.begin(), before.end(), '\n') + 1);
  region.begin.column = static_cast<toml::source_index>(count_chars(before.substr(line_start)) + 1);
  region.end = region.begin;
  region.end.column = static_cast<toml::source_index>(region.begin.column + 1);
  return region;
}

bool source_before(const toml::source_region& a, const toml::source_region& b) {
  if (a.begin.line != b.begin.line) return a.begin.line < b.begin.line;
  return a.begin.column < b.begin.column;
}

}  // namespace

// Runs in a fixed order: nesting check, TOML parse, decoding of entries, then required keys. The
// first failure ends the work, and the error carries both the bare message and the rendered
// report.
std::expected<ExtensionManifest, TomlDecodeError> parse_extension_manifest(std::string_view text) {
  // The UTF-8 byte order mark is removed before anything is measured, so offsets and columns count
  // from the first real character.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (auto offset = toml_nesting_past(text, k_max_manifest_nesting)) {
    Failure failure{fmt::format("nested deeper than {} levels", k_max_manifest_nesting),
                    region_at(text, *offset)};
    return std::unexpected(TomlDecodeError{failure.message, render(text, failure)});
  }
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    Failure failure;
    if (auto duplicate = duplicate_key_failure(text, e)) {
      failure = std::move(*duplicate);
    } else {
      failure = Failure{std::string(e.description()), e.source()};
    }
    return std::unexpected(TomlDecodeError{failure.message, render(text, failure)});
  }

  // toml++ does not keep document order; visit the entries by where they stand in the text so
  // that the value failure nearest the start wins.
  std::vector<std::pair<std::string, const toml::node*>> entries;
  // The entries point at nodes owned by root, which must stay alive and unchanged until decoding
  // is done.
  for (const auto& [key, value] : root) entries.emplace_back(std::string(key.str()), &value);
  std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
    return source_before(a.second->source(), b.second->source());
  });

  ExtensionManifest manifest;
  std::set<std::string> present;
  for (const auto& [key, value] : entries) {
    if (auto ok = decode_entry(key, *value, manifest); !ok) {
      return std::unexpected(TomlDecodeError{ok.error().message, render(text, ok.error())});
    }
    // Presence is recorded apart from the value, because a key given as an empty string is present
    // and must not be reported as missing.
    present.insert(key);
  }
  for (std::string_view key : k_required) {
    if (!present.contains(std::string(key))) {
      std::string message = fmt::format("missing field `{}`", key);
      // A missing key has no place in the text, so the message also serves as the report.
      return std::unexpected(TomlDecodeError{message, message});
    }
  }
  return manifest;
}

PermissionSet permission_set_from_manifest(const ExtensionManifest& manifest) {
  return permission_set_from_slice(manifest.permissions);
}

namespace {

// Both slashes separate parts on every platform, so a manifest path is judged the same way
// wherever it is read.
bool is_separator(char c) { return c == '/' || c == '\\'; }

// The meaningful parts of a path: empty parts and "." parts after the first are dropped.
std::vector<std::string_view> path_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  bool first = true;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || is_separator(path[i])) {
      std::string_view part = path.substr(start, i - start);
      // The first part is kept even if empty or ".", so callers can recognise "/a", "./a" and the
      // empty path. "a//./b" gives a and b, and "" gives one empty part, so the list is never
      // empty.
      if (first || (!part.empty() && part != ".")) parts.push_back(part);
      first = false;
      start = i + 1;
    }
  }
  return parts;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Accepts paths that stay below the folder they are joined to, judging by the text alone without
// touching the file system. "a/./b" passes; "/a", "./a", "a/../b" and "C:a" do not.
bool is_plain_relative_path(std::string_view path) {
  if (path.empty()) return false;
  if (is_separator(path.front())) return false;  // also rules out a share prefix
  // A drive prefix is refused even without a slash after it, since "C:a" does not start from the
  // joined folder on Windows.
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return false;
  auto parts = path_parts(path);
  if (parts.front() == ".") return false;
  for (std::string_view part : parts) {
    if (part == "..") return false;
  }
  return true;
}

// Compares whole parts and not characters: "a/bc" does not start with "a/b", but "a//b/c" does.
// The comparison is case-sensitive.
bool path_starts_with(std::string_view path, std::string_view prefix) {
  auto parts = path_parts(path);
  auto prefix_parts = path_parts(prefix);
  // An empty prefix has one empty part and matches every path. validate_extension_manifest meets
  // this case when skill_root is empty.
  if (prefix_parts.size() == 1 && prefix_parts.front().empty()) return true;
  if (prefix_parts.size() > parts.size()) return false;
  for (std::size_t i = 0; i < prefix_parts.size(); ++i) {
    if (parts[i] != prefix_parts[i]) return false;
  }
  return true;
}

// Accepts dot-separated parts of lower-case letters, digits and hyphens, up to 128 bytes in all.
// "a.b-1" passes, while "a..b", "a." and "A.b" fail.
bool is_valid_extension_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = id.find('.', start);
    std::string_view part =
        id.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A trailing dot leaves start at the end of the text, where substr gives an empty part, so
    // that case ends here too.
    if (part.empty()) return false;
    for (char c : part) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

namespace {

// Separators and spaces are outside the allowed set, so the value is a single name and not a path
// or a command line.
bool is_valid_cli_program(std::string_view program) {
  if (program.empty()) return false;
  for (char c : program) {
    bool ok = is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Stricter than an extension ID: it must begin with a lower-case letter and has no dots. "git-2"
// passes, "2git" and "a.b" do not.
bool is_valid_provider_id(std::string_view id) {
  if (id.empty() || !(id.front() >= 'a' && id.front() <= 'z')) return false;
  for (char c : id.substr(1)) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// The limit of 300 counts decoded characters, not bytes, so 300 two-byte letters pass with 600
// bytes. Text of white space alone and text that is not valid UTF-8 are refused.
bool is_plain_description(std::string_view text) {
  if (base::trim_unicode_white_space(text).empty()) return false;
  std::size_t count = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    auto c = base::decode_utf8_at(text, position);
    if (!c) return false;
    // Refuses the control ranges below 0x20 and from 0x7F to 0x9F, which also keeps out tabs and
    // line breaks, so the description stays on one line.
    if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) return false;
    ++count;
  }
  return count <= 300;
}

base::MessageResult<void> fail_rule(std::string_view message) {
  return std::unexpected(std::string(message));
}

// The descriptor's identity and form checks that a package must pass on top of decoding.
base::MessageResult<void> check_source_descriptor(const ExtensionManifest& manifest) {
  // The caller must have checked that provider_id is set, since it is dereferenced below.
  // validate_extension_manifest does so before it calls this.
  auto descriptor = validate_source_descriptor(manifest);
  if (!descriptor) return std::unexpected(descriptor.error());
  // The ID is written twice, in the manifest and in the descriptor, and the two must agree.
  // Exactly one supported kind is allowed.
  if (descriptor->id != *manifest.provider_id || descriptor->supported_kinds.size() != 1) {
    return fail_rule("source descriptor identity or kinds are invalid");
  }
  if (descriptor->add_form) {
    std::set<std::string> keys;
    std::size_t multiple = 0;
    for (const auto& field : descriptor->add_form->fields) {
      // The insert both records the key and detects a repeat: its second member is false when the
      // key was already there.
      if (base::trim_unicode_white_space(field.key).empty() || !keys.insert(field.key).second) {
        return fail_rule("invalid or duplicate source field key");
      }
      if (field.cardinality == SourceInputFieldCardinality::multiple) ++multiple;
    }
    if (multiple >= 2) return fail_rule("more than one multiple source field");
  }
  return {};
}

}  // namespace

base::MessageResult<SourceProviderDescriptor> validate_source_descriptor(
    const ExtensionManifest& manifest) {
  if (!manifest.source_descriptor_json) {
    return std::unexpected(std::string("missing source descriptor"));
  }
  auto value = json::json_value_from_slice(*manifest.source_descriptor_json);
  if (!value) return std::unexpected(value.error().to_string());
  json::Object* object = value->if_object();
  // A JSON array or scalar can be well formed and still has no keys to check, so it is refused
  // before the lookups.
  if (object == nullptr) return std::unexpected(std::string("source descriptor must be an object"));
  // Availability is decided by the host at run time, never by the extension.
  if (object->find("availability") != nullptr) {
    return std::unexpected(std::string("source availability is host-owned"));
  }
  // Added only after the check above, so the decoder sees this value and not one chosen by the
  // extension. The object belongs to value, which is decoded next.
  object->insert_or_assign("availability", json::Value(json::Object{{"state", "available"}}));
  return source_provider_descriptor_from_value(*value);
}

// An installed version is kept in a folder named "<version>-<component hash>", which must fit
// in one file name of 255 bytes beside the 65 of the hash.
constexpr std::size_t k_max_version_bytes = 190;

// Stops at the first broken rule, so the order of the checks decides which message a manifest with
// several faults gets. The kind of extension is settled first, because later rules depend on it.
base::MessageResult<void> validate_extension_manifest(const ExtensionManifest& m) {
  if (!is_valid_extension_id(m.id)) return fail_rule("invalid extension ID");
  if (m.version.size() > k_max_version_bytes) {
    return std::unexpected(fmt::format("version longer than {} bytes", k_max_version_bytes));
  }
  if (auto version = parse_semantic_version(m.version); !version) {
    return std::unexpected(version.error());
  }
  if (m.api_major != 1) return fail_rule("unsupported Extension API major version");
  // Exactly one capability is allowed. A list with both known names makes agent and source false
  // and is refused like an unknown one.
  bool agent = m.capabilities.size() == 1 && m.capabilities.front() == k_capability_agent;
  bool source =
      m.capabilities.size() == 1 && m.capabilities.front() == k_capability_source_provider;
  if (!agent && !source) return fail_rule("unknown or missing capability");
  if (agent) {
    if (!is_valid_extension_id(m.agent_id)) return fail_rule("invalid Agent identity");
    // Tests presence, so even an empty provider_id or source_descriptor_json is refused for an
    // Agent.
    if (m.provider_id || m.source_descriptor_json) return fail_rule("invalid Agent identity");
    if (!is_valid_cli_program(m.cli_program)) return fail_rule("invalid CLI program");
    if (!is_plain_relative_path(m.skill_root)) return fail_rule("invalid Skill root");
  } else {
    if (!m.provider_id) return fail_rule("missing Provider ID");
    if (!is_valid_provider_id(*m.provider_id)) return fail_rule("invalid Provider ID");
    // Stays true for an empty list, so a source extension may declare no permissions at all.
    bool only_source_permissions = true;
    for (Permission p : m.permissions) {
      if (p != Permission::file_sources && p != Permission::git_sources) {
        only_source_permissions = false;
      }
    }
    if (!m.agent_id.empty() || !m.cli_program.empty() || !m.skill_root.empty() ||
        !only_source_permissions) {
      return fail_rule("source extension declares Agent-only fields or permissions");
    }
    if (auto ok = check_source_descriptor(m); !ok) return ok;
  }
  bool platform = false;
  // One entry equal to k_supported_platform is enough; other names may stand beside it, but an
  // empty list fails.
  for (const auto& p : m.platforms) platform = platform || p == k_supported_platform;
  if (!platform) return fail_rule("platform is not supported");
  if (base::trim_unicode_white_space(m.name).empty() ||
      base::trim_unicode_white_space(m.publisher).empty()) {
    return fail_rule("name and publisher are required");
  }
  if (m.description && !is_plain_description(*m.description)) {
    return fail_rule("description must be plain text of at most 300 characters");
  }
  // Subagent paths must stay out of the shared skills folder and the extension's own skill root.
  // For a source extension skill_root is empty, which path_starts_with treats as a prefix of
  // everything, so any subagent path is refused there.
  auto in_write_scope = [&](const std::string& path) {
    return is_plain_relative_path(path) && !path_starts_with(path, ".agents/skills") &&
           !path_starts_with(path, m.skill_root);
  };
  for (const auto& root : m.subagent_roots) {
    if (!in_write_scope(root)) return fail_rule("invalid subagent write scope");
  }
  for (const auto& [path, keys] : m.subagent_shared_config) {
    if (!in_write_scope(path)) return fail_rule("invalid subagent write scope");
  }
  // Each shared file must name at least one key and no empty ones, so the manifest states which
  // parts of the file it covers.
  for (const auto& [path, keys] : m.subagent_shared_config) {
    bool ok = !keys.empty();
    for (const auto& key : keys) ok = ok && !key.empty();
    if (!ok) return fail_rule("invalid subagent shared configuration scope");
  }
  PermissionSet declared = permission_set_from_manifest(m);
  struct ReadRoots {
    Permission permission;
    const std::vector<std::string>* roots;
    std::string_view label;
  };
  // Ties each read permission to its list of roots. The entries point into m, which outlives this
  // array.
  const std::array<ReadRoots, 3> read_roots = {{
      {Permission::file_sources, &m.file_source_roots, "FileSources"},
      {Permission::history_files, &m.history_file_roots, "HistoryFiles"},
      {Permission::history_sqlite, &m.history_sqlite_roots, "HistorySqlite"},
  }};
  for (const auto& entry : read_roots) {
    // A declared permission needs at least one root. Roots without the permission are not an
    // error, but their paths are still checked below.
    if (declared.contains(entry.permission) && entry.roots->empty()) {
      return std::unexpected(fmt::format("missing read roots for {}", entry.label));
    }
    for (const auto& root : *entry.roots) {
      if (!is_plain_relative_path(root)) {
        return fail_rule("read roots must be relative paths below home");
      }
    }
  }
  return {};
}

}  // namespace corvane::extension_runtime

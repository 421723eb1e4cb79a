/*
 * Sets or removes one value in JSON5 text by editing only the bytes concerned, so comments and
 * layout elsewhere stay as they were. The full JSON5 parser checks the text first; the tokenizer
 * and SpanParser then turn it into a tree of byte offsets. json5_set_value follows the key path
 * through that tree, collects edits, applies them from the back and parses the result again to
 * confirm the change. Each refusal gives the same error text.
 */
#include "corvane/lifecycle/native_config/json5_editor.hpp"

#include <algorithm>
#include <utility>

#include "corvane/base/try.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/json/json5.hpp"
#include "corvane/json/write.hpp"
#include "corvane/lifecycle/native_config/native_config_files.hpp"

namespace corvane::lifecycle::native_config {
namespace {

std::unexpected<std::string> invalid() {
  return std::unexpected(std::string(k_native_config_invalid));
}

// A half-open byte range into the text; for a string it includes both quotes.
struct Token {
  std::size_t start = 0;
  std::size_t end = 0;
};

// The length of the White_Space character at `position`, 0 when there is none. A byte order
// mark is not White_Space, so it is left to become part of a bare token.
std::size_t white_space_length(std::string_view text, std::size_t position) {
  std::size_t next = position;
  const auto code_point = base::decode_utf8_at(text, next);
  if (!code_point || !base::is_unicode_white_space(*code_point)) return 0;
  return next - position;
}

bool is_bare_stop(char c) {
  switch (c) {
    case ',':
    case '/':
    case ':':
    case '[':
    case ']':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

bool is_punctuation(char c) { return c != '/' && is_bare_stop(c); }

base::MessageResult<std::vector<Token>> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const auto length = white_space_length(text, i); length > 0) {
      i += length;
      continue;
    }
    // compare cuts the length at the end of the text, so a slash as the last byte is handled
    // without reading past it.
    if (text.compare(i, 2, "//") == 0) {
      i += 2;
      while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
      continue;
    }
    if (text.compare(i, 2, "/*") == 0) {
      const auto close = text.find("*/", i + 2);
      if (close == std::string_view::npos) return invalid();
      i = close + 2;
      continue;
    }
    const char c = text[i];
    if (c == '"' || c == '\'') {
      std::size_t j = i + 1;
      bool closed = false;
      while (j < text.size()) {
        // Skips the escaped byte too, so an escaped quote does not close the string. A backslash
        // at the very end moves j past the text, and the string counts as unclosed.
        if (text[j] == '\\') {
          j += 2;
          continue;
        }
        if (text[j] == c) {
          closed = true;
          break;
        }
        ++j;
      }
      if (!closed) return invalid();
      tokens.push_back({i, j + 1});
      i = j + 1;
      continue;
    }
    if (is_punctuation(c)) {
      tokens.push_back({i, i + 1});
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && !is_bare_stop(text[j]) && white_space_length(text, j) == 0) ++j;
    // Reached by a slash that opens no comment; without this exit the loop would never advance.
    if (j == i) return invalid();
    tokens.push_back({i, j});
    i = j;
  }
  return tokens;
}

// Records where values and members lie and leaves most grammar checks to the full parser, which
// must have accepted the text beforehand. It holds only a view and a reference, so text and tokens
// must outlive it.
class SpanParser {
 public:
  SpanParser(std::string_view text, const std::vector<Token>& tokens)
      : text_(text), tokens_(tokens) {}

  base::MessageResult<Json5Node> parse_node() {
    const Token token = CORVANE_TRY(take());
    // A string token still has its quotes here, so the string "[" is not mistaken for an opening
    // bracket.
    const std::string_view word = text_.substr(token.start, token.end - token.start);
    if (word == "[") return parse_array(token);
    if (word == "{") return parse_object(token);
    Json5Node node;
    node.start = token.start;
    node.end = token.end;
    return node;
  }

  bool at_end() const { return next_ == tokens_.size(); }

 private:
  base::MessageResult<Token> take() {
    if (next_ >= tokens_.size()) return invalid();
    return tokens_[next_++];
  }

  std::optional<std::string_view> peek() const {
    if (next_ >= tokens_.size()) return std::nullopt;
    return text_.substr(tokens_[next_].start, tokens_[next_].end - tokens_[next_].start);
  }

  base::MessageResult<Json5Node> parse_array(Token open) {
    Json5Node node;
    node.start = open.start;
    while (true) {
      const auto word = peek();
      if (!word) return invalid();
      if (*word == "]") break;
      // Elements are parsed only to move past them; their nodes are dropped because key paths lead
      // through objects alone.
      CORVANE_TRY(parse_node());
      if (peek() == std::optional<std::string_view>(",")) ++next_;
    }
    node.end = CORVANE_TRY(take()).end;
    return node;
  }

  // Lets the JSON5 parser decode the key by wrapping it in a one-member object: 'a' becomes
  // {'a':0}, which yields a. Quoted, bare and escaped spellings thus compare equal.
  base::MessageResult<std::string> decode_key(Token token) {
    std::string probe = "{";
    probe.append(text_.substr(token.start, token.end - token.start));
    probe.append(":0}");
    auto value = json::parse_json5(probe);
    if (!value || !value->is_object() || value->as_object().empty()) return invalid();
    return value->as_object().begin()->key;
  }

  base::MessageResult<Json5Node> parse_object(Token open) {
    Json5Node node;
    node.is_object = true;
    node.start = open.start;
    while (true) {
      const auto word = peek();
      if (!word) return invalid();
      if (*word == "}") break;
      Json5Member member;
      const Token key = CORVANE_TRY(take());
      member.key_start = key.start;
      member.key = CORVANE_TRY(decode_key(key));
      // A repeated key is refused, since an edit could not tell which of the members is meant.
      for (const auto& earlier : node.members) {
        if (earlier.key == member.key) return invalid();
      }
      if (peek() != std::optional<std::string_view>(":")) return invalid();
      ++next_;
      member.value = CORVANE_TRY(parse_node());
      if (peek() == std::optional<std::string_view>(",")) {
        member.has_comma = true;
        member.comma_pos = tokens_[next_].start;
        ++next_;
      }
      node.members.push_back(std::move(member));
    }
    node.end = CORVANE_TRY(take()).end;
    return node;
  }

  std::string_view text_;
  const std::vector<Token>& tokens_;
  std::size_t next_ = 0;
};

// Checks strings and keys at every depth for valid UTF-8, before any of them is written into the
// text.
bool writable_as_json(const json::Value& value) {
  if (value.is_string()) return base::is_valid_utf8(value.as_string());
  if (value.is_array()) {
    return std::all_of(value.as_array().begin(), value.as_array().end(), writable_as_json);
  }
  if (value.is_object()) {
    for (const auto& member : value.as_object()) {
      if (!base::is_valid_utf8(member.key) || !writable_as_json(member.value)) return false;
    }
  }
  return true;
}

std::string compact(const json::Value& value) { return json::to_compact_string(value); }

}  // namespace

// An empty value means removal. Removing a path whose last or any earlier key is missing makes no
// edit and returns the text unchanged, but an existing non-object on the way is an error.
base::MessageResult<std::string> json5_set_value(std::string_view text,
                                                 std::span<const std::string> keys,
                                                 const std::optional<json::Value>& value) {
  if (keys.empty()) return invalid();
  for (const auto& key : keys) {
    if (!base::is_valid_utf8(key)) return invalid();
  }
  if (value && !writable_as_json(*value)) return invalid();
  if (!json::parse_json5(text)) return invalid();
  const auto tokens = CORVANE_TRY(tokenize(text));
  SpanParser parser(text, tokens);
  const Json5Node root = CORVANE_TRY(parser.parse_node());
  if (!parser.at_end() || !root.is_object) return invalid();

  std::vector<TextEdit> edits;
  const Json5Node* current = &root;
  for (std::size_t level = 0; level < keys.size(); ++level) {
    const bool last = level + 1 == keys.size();
    const auto found =
        std::find_if(current->members.begin(), current->members.end(),
                     [&](const Json5Member& member) { return member.key == keys[level]; });
    if (found != current->members.end()) {
      if (!last) {
        if (!found->value.is_object) return invalid();
        current = &found->value;
        continue;
      }
      if (value) {
        edits.push_back({found->value.start, found->value.end, compact(*value)});
      } else {
        edits.push_back({found->key_start, found->value.end, {}});
        // One comma goes with the member, its own if it has one, else the one before it. In
        // {a:1,b:2}, removing b cuts bytes 5 to 8 and the comma at 4, leaving {a:1}; removing a
        // takes its own comma and leaves {b:2}.
        if (found->has_comma) {
          edits.push_back({found->comma_pos, found->comma_pos + 1, {}});
        } else if (found != current->members.begin() && std::prev(found)->has_comma) {
          const auto comma = std::prev(found)->comma_pos;
          edits.push_back({comma, comma + 1, {}});
        }
      }
      break;
    }
    if (!value) break;
    // The missing key and everything below it come in as one new member.
    json::Value inserted = *value;
    // Wraps from the innermost key outwards. For keys a, b, c where only a exists, level is 1, so
    // the value is wrapped once as {"c": value} and b becomes the new member's key.
    for (std::size_t inner = keys.size() - 1; inner > level; --inner) {
      json::Object wrapper;
      wrapper.push_back(keys[inner], std::move(inserted));
      inserted = json::Value(std::move(wrapper));
    }
    std::string addition;
    if (!current->members.empty() && !current->members.back().has_comma) addition += ",";
    addition += "\n";
    json::write_string(addition, keys[level]);
    addition += ": ";
    addition += compact(inserted);
    addition += "\n";
    // The node's end lies one past its closing brace, so this is the brace itself and the new
    // member goes in just before it; for {} that is offset 1.
    const std::size_t closing = current->end - 1;
    edits.push_back({closing, closing, std::move(addition)});
    break;
  }

  std::string result(text);
  // Applied from the highest offset down, so a replacement never shifts the offsets of edits still
  // to come.
  std::stable_sort(edits.begin(), edits.end(),
                   [](const TextEdit& a, const TextEdit& b) { return a.start > b.start; });
  for (const auto& edit : edits) {
    result.replace(edit.start, edit.end - edit.start, edit.text);
  }

  // Nothing is returned unless the edited text parses and the path reads back as the wanted value,
  // or as absent after a removal.
  if (!json::parse_json5(result)) return invalid();
  auto entry = json::read_json5_entry(result, keys);
  if (!entry) return invalid();
  if (value) {
    if (!*entry || !json::equivalent(**entry, *value)) return invalid();
  } else if (*entry) {
    return invalid();
  }
  return result;
}

}  // namespace corvane::lifecycle::native_config

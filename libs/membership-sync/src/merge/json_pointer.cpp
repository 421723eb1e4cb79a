/*
 * Finds a value in a document by its JSON pointer, and converts keys to and from pointer tokens.
 * Both lookups share one walk, which splits at each "/" before unescaping, so an escaped slash
 * stays within its key.
 */
#include "corvane/membership_sync/merge/json_pointer.hpp"

#include <charconv>
#include <optional>

namespace corvane::membership_sync {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Steps past the text put in; otherwise the "~" of a new "~0" would match again without end.
    at += to.size();
  }
}

// An array index token: "0", or digits without a leading zero.
std::optional<std::size_t> array_index(std::string_view token) {
  if (token.empty() || (token.size() > 1 && token.front() == '0')) return std::nullopt;
  std::size_t index = 0;
  auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), index);
  // Refuses "12x", where parsing stops early, and numbers too large for the index type.
  if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return index;
}

template <typename Value>
Value* walk(Value& document, std::string_view pointer) {
  // The empty pointer names the whole document, while "/" names the member whose key is empty.
  if (pointer.empty()) return &document;
  if (pointer.front() != '/') return nullptr;
  Value* at = &document;
  std::size_t start = 1;
  for (;;) {
    const std::size_t end = pointer.find('/', start);
    const std::string key = unescape_pointer_token(pointer.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (auto* object = at->if_object()) {
      at = object->find(key);
    } else if (auto* array = at->if_array()) {
      const auto index = array_index(key);
      at = index && *index < array->size() ? &(*array)[*index] : nullptr;
    } else {
      at = nullptr;
    }
    if (at == nullptr || end == std::string_view::npos) return at;
    start = end + 1;
  }
}

}  // namespace

std::string escape_pointer_token(std::string_view key) {
  std::string token(key);
  // "~" goes first, or the "~1" made from a slash would become "~01".
  replace_all(token, "~", "~0");
  replace_all(token, "/", "~1");
  return token;
}

std::string unescape_pointer_token(std::string_view token) {
  std::string key(token);
  // The reverse order would turn "~01" into "~1" and then wrongly into "/".
  replace_all(key, "~1", "/");
  replace_all(key, "~0", "~");
  return key;
}

const json::Value* find_json_pointer(const json::Value& document, std::string_view pointer) {
  return walk(document, pointer);
}

json::Value* find_json_pointer(json::Value& document, std::string_view pointer) {
  return walk(document, pointer);
}

}  // namespace corvane::membership_sync

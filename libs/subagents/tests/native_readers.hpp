// The agents' own file formats read back with their own readers: YAML front matter (Claude Code
// and OpenCode role files), TOML (Codex role files) and JSON5 (OpenClaw's configuration).
#pragma once

#include <gtest/gtest.h>
#include <toml++/toml.h>
#include <yaml-cpp/yaml.h>

#include <optional>
#include <string>

#include "corvane/json/json5.hpp"
#include "corvane/json/value.hpp"

namespace corvane::subagents::testing {

struct FrontMatterFile {
  YAML::Node front_matter;
  std::string body;
};

// A Markdown file that opens with a "---" block of YAML.
inline std::optional<FrontMatterFile> read_front_matter_file(const std::string& text) {
  if (!text.starts_with("---\n")) return std::nullopt;
  const auto end = text.find("\n---\n", 3);
  if (end == std::string::npos) return std::nullopt;
  try {
    return FrontMatterFile{YAML::Load(text.substr(4, end - 4)), text.substr(end + 5)};
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
}

inline std::optional<toml::table> read_toml(const std::string& text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

inline std::optional<json::Value> read_json5(const std::string& text) {
  auto parsed = json::parse_json5(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The value at a path of object keys.
inline const json::Value* json_at(const json::Value& root,
                                  std::initializer_list<std::string> keys) {
  const json::Value* at = &root;
  for (const auto& key : keys) {
    if (!at->is_object()) return nullptr;
    at = at->find(key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

}  // namespace corvane::subagents::testing

// The description of a skill, read from the YAML front matter of its SKILL.md.
//
// Every part of the system that asks whether a manifest has a description asks here, so they
// all agree. Pure function; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::content_contracts {

inline constexpr std::size_t k_description_max_bytes = 65536;
// Front matter longer than this is not parsed: a manifest's header has no business being this
// large, and the cap keeps a hostile manifest from costing the reader time or memory.
inline constexpr std::size_t k_front_matter_max_bytes = 1024 * 1024;

// The "description" string of the front matter, exactly as YAML gives it; nothing when the
// manifest has no front matter, the YAML cannot be read (front matter holding characters YAML
// does not allow, or bytes that are not UTF-8, cannot), or the value is not a non-blank string
// of at most 65536 bytes. Never fails.
std::optional<std::string> describe_skill_front_matter(std::string_view manifest);

// Why a manifest's front matter could not be read, and the line of SKILL.md where reading
// stopped (1 for the opening line; 0 when no line can be named).
struct FrontMatterIssue {
  std::uint32_t line = 0;
  friend bool operator==(const FrontMatterIssue&, const FrontMatterIssue&) = default;
};

// An issue when the manifest opens a front matter block that is not a readable YAML mapping:
// the block never closes or is too large, holds characters YAML does not allow, or does not
// parse as a mapping. Nothing for a manifest without front matter or with a readable one
// (whether or not it has a description). Never fails.
std::optional<FrontMatterIssue> front_matter_issue(std::string_view manifest);

}  // namespace corvane::content_contracts

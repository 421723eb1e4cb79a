/*
 * Checks relative paths segment by segment, so that a path stored in a snapshot can be created on
 * Windows as well as on other systems. validate_safe_relative_path cuts the path at its slashes,
 * and the first segment that breaks a rule refuses the whole path. validate_source_path follows
 * another rule: the path must already stand in its normalized form. The functions share no state,
 * and the device name test also serves callers that escape names instead of refusing them.
 */
#include "corvane/snapshot_format/safe_paths.hpp"

#include <algorithm>
#include <array>

#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/snapshot_format/snapshot_codes.hpp"
#include "text_rules.hpp"

namespace corvane::snapshot_format {
namespace {

constexpr std::size_t k_segment_limit = 255;
constexpr std::string_view k_windows_reserved_characters = "<>:\"|?*";

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether the segment's name key is ".git". The key of an ASCII name is the name trimmed of
// white space and lowered, which needs neither the tables nor a copy.
bool is_git_folder_name(std::string_view segment) {
  if (!std::all_of(segment.begin(), segment.end(),
                   [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return content_contracts::name_key(segment) == ".git";
  }
  const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!segment.empty() && is_space(segment.front())) segment.remove_prefix(1);
  while (!segment.empty() && is_space(segment.back())) segment.remove_suffix(1);
  return segment.size() == 4 && segment[0] == '.' && ascii_upper(segment[1]) == 'G' &&
         ascii_upper(segment[2]) == 'I' && ascii_upper(segment[3]) == 'T';
}

bool is_safe_segment(std::string_view segment) {
  // The limit counts bytes, not characters: 100 characters of three UTF-8 bytes each make 300 and
  // are refused. Empty segments come from a leading, trailing or doubled slash, as in "a//b".
  if (segment.empty() || segment.size() > k_segment_limit) return false;
  if (segment == "." || segment == "..") return false;
  // Windows drops a space or dot at the end of a name, so "notes." and "notes" would become one
  // file there.
  if (segment.back() == ' ' || segment.back() == '.') return false;
  if (is_reserved_device_name(segment)) return false;
  if (detail::has_control_character(segment)) return false;
  if (segment.find_first_of(k_windows_reserved_characters) != std::string_view::npos) return false;
  return !is_git_folder_name(segment);
}

}  // namespace

FormatResult<void> validate_safe_relative_path(std::string_view path) {
  if (path.empty() || path.find('\\') != std::string_view::npos) {
    return invalid_snapshot(codes::unsafe_path);
  }
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('/', start);
    std::string_view segment =
        path.substr(start, end == std::string_view::npos ? end : end - start);
    if (!is_safe_segment(segment)) return invalid_snapshot(codes::unsafe_path);
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

FormatResult<void> validate_source_path(std::string_view path) {
  // A path that normalization would change is refused, not corrected, so the stored text is the
  // one spelling that keys are later computed from.
  auto normalized = content_contracts::normalize_source_relative_path(path);
  if (!normalized || *normalized != path || detail::has_control_character(path)) {
    return invalid_snapshot(codes::invalid_source_path);
  }
  return {};
}

bool is_reserved_device_name(std::string_view text) {
  // Windows reserves the name whatever its extension, so only the part before the first dot
  // counts: "con.txt" gives "con" and is reserved, "console" is not.
  std::string_view stem = text.substr(0, text.find('.'));
  // Every reserved stem is three letters, with a digit or a superscript digit after some.
  if (stem.size() < 3 || stem.size() > 5) return false;
  std::string upper;
  upper.reserve(stem.size());
  for (char c : stem) upper.push_back(ascii_upper(c));
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  std::string_view name(upper);
  if (!name.starts_with("COM") && !name.starts_with("LPT")) return false;
  std::string_view number = name.substr(3);
  // "COM1" to "COM9" are reserved; "COM0" is not, and a bare "COM" leaves an empty number that
  // matches nothing below.
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  // Superscript one, two and three take two bytes each in UTF-8, which is why a stem may be five
  // bytes long.
  constexpr std::array<std::string_view, 3> superscripts = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  for (std::string_view superscript : superscripts) {
    if (number == superscript) return true;
  }
  return false;
}

}  // namespace corvane::snapshot_format

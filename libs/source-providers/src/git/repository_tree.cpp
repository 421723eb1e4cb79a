/*
 * Turns the output of git's tree and blob commands into typed entries, file contents and skill
 * descriptions. A listing is cut at NUL bytes, and each record is checked and rewritten relative
 * to a base path before other code sees it. The object ids and sizes from those entries then drive
 * the blob reads, and the batch reader checks git's answers against them. Malformed output is
 * refused as unsafe content rather than skipped. The last two functions build the names and paths
 * under which a skill folder is presented.
 */
#include "corvane/source_providers/git/repository_tree.hpp"

#include <limits>

#include "corvane/base/utf8.hpp"
#include "corvane/content_contracts/front_matter.hpp"
#include "unsafe_content.hpp"

namespace corvane::source_providers {
namespace {

// An unsigned decimal with an optional leading "+"; none for anything else or an overflow.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  // One sign is dropped, so "+12" gives 12, while "+" alone and "++1" give none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, because unsigned arithmetic would wrap silently. With the value at
    // 1844674407370955161, a next digit of 5 just reaches the 64-bit maximum and passes; a 6 is
    // refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Splits at runs of Unicode white space. The text is valid UTF-8.
std::vector<std::string_view> white_space_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t position = 0;
  std::optional<std::size_t> start;
  while (position < text.size()) {
    // Decoding moves `position` past the character, which is also what drives the loop forward.
    // The old position is kept so that a token ends before the white space and not after it.
    const std::size_t at = position;
    const auto code_point = base::decode_utf8_at(text, position);
    const bool space = code_point && base::is_unicode_white_space(*code_point);
    if (space) {
      if (start) tokens.push_back(text.substr(*start, at - *start));
      start.reset();
    } else if (!start) {
      start = at;
    }
  }
  if (start) tokens.push_back(text.substr(*start));
  return tokens;
}

// Tells whether a path could lead out of the tree it is listed in: a backslash, a leading slash or
// a ".." component. Whole components are compared, so "a/../b" is caught and "a..b" is allowed.
bool escapes_source(std::string_view path) {
  if (path.find('\\') != std::string_view::npos || path.starts_with('/')) return true;
  std::size_t start = 0;
  // With `<=`, the empty part after a trailing slash is still visited, and the loop ends through
  // the break.
  while (start <= path.size()) {
    const std::size_t end = path.find('/', start);
    const std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "..") return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

// Adds without wrapping: a sum beyond the 64-bit maximum becomes that maximum, so a sum of large
// sizes cannot turn into a small limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Parses one record such as "100644 blob <object> 12<tab>skills/a/SKILL.md". With the base
// "skills" this gives the path "a/SKILL.md" and the size 12. The UTF-8 check comes first because
// the tokenizer relies on it, and the path is checked for escapes before it is made relative.
GitResult<RepositoryTreeEntry> parse_ls_tree_entry(std::string_view record, std::string_view base) {
  if (!base::is_valid_utf8(record)) return unsafe(std::string(k_repository_path_not_utf8));
  // The first tab ends the fixed fields. Later tabs belong to the path, which git leaves unquoted
  // in NUL-separated output.
  const std::size_t tab = record.find('\t');
  if (tab == std::string_view::npos) return unsafe(std::string(k_tree_entry_incomplete));
  const std::string_view path = record.substr(tab + 1);
  const std::vector<std::string_view> tokens = white_space_tokens(record.substr(0, tab));
  // Mode, type, object and size: a long listing prints "-" for an entry without a size.
  if (tokens.size() != 4) {
    return unsafe(std::string(k_tree_entry_incomplete) + ": " + std::string(record));
  }
  if (escapes_source(path)) return unsafe(std::string(k_path_escapes_source));

  RepositoryTreeEntry entry;
  if (base.empty()) {
    entry.path = path;
  } else if (path == base) {
    // The base names this very entry, for instance a file, so nothing is left of the path.
    entry.path.clear();
  } else if (path.size() > base.size() && path.starts_with(base) && path[base.size()] == '/') {
    entry.path = path.substr(base.size() + 1);
  } else {
    return unsafe(std::string(k_path_escapes_subpath));
  }
  const std::string_view mode = tokens[0];
  const std::string_view type = tokens[1];
  // A "-" does not parse, so an entry without a size ends up with no size rather than zero.
  entry.size = parse_decimal(tokens[3]);
  entry.object = tokens[2];
  entry.kind = std::string(mode) + " " + std::string(type);
  entry.executable = mode == "100755";
  // A symbolic link is also a blob, but with mode 120000, so the type alone is not enough to call
  // an entry a regular file.
  entry.regular = type == "blob" && (mode == "100644" || mode == "100755");
  return entry;
}

// Parses a complete listing. Empty records are skipped, a last record without its NUL is still
// parsed, and the first bad record fails the whole listing.
GitResult<std::vector<RepositoryTreeEntry>> parse_ls_tree_output(std::string_view output,
                                                                 std::string_view base) {
  std::vector<RepositoryTreeEntry> entries;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\0', start);
    if (end == std::string_view::npos) end = output.size();
    if (end > start) {
      auto entry = parse_ls_tree_entry(output.substr(start, end - start), base);
      if (!entry) return std::unexpected(std::move(entry.error()));
      entries.push_back(std::move(*entry));
    }
    start = end + 1;
  }
  return entries;
}

// Lists the tree recursively, with sizes and NUL separators. The paths count from the repository
// root, which is what the base check in parse_ls_tree_entry expects. An empty base lists the whole
// revision.
GitResult<std::vector<RepositoryTreeEntry>> list_repository_path(const GitRepositoryCache& cache,
                                                                 std::string_view revision,
                                                                 std::string_view base) {
  platform::GitCommand command = git_cache_command(cache);
  command.args({"ls-tree", "-rlz", "--full-tree"}).value(revision);
  if (!base.empty()) command.end_of_options().operand(base);
  auto output = run_git_operation(cache.owner, command, k_read_repository_tree, nullptr);
  if (!output) return std::unexpected(std::move(output.error()));
  return parse_ls_tree_output(output->stdout, base);
}

GitResult<std::string> read_repository_blob(const GitRepositoryCache& cache,
                                            std::string_view object) {
  platform::GitCommand command = git_cache_command(cache);
  command.args({"cat-file", "blob"}).value(object);
  auto output = run_git_operation(cache.owner, command, k_read_repository_blob, nullptr);
  if (!output) return std::unexpected(std::move(output.error()));
  return std::move(output->stdout);
}

// Same read as read_repository_blob, but it can be cancelled and runs under its own operation
// name.
GitResult<std::string> read_saved_source_blob(const GitRepositoryCache& cache,
                                              std::string_view object,
                                              const CancellationFlag& cancellation) {
  platform::GitCommand command = git_cache_command(cache);
  command.args({"cat-file", "blob"}).value(object);
  auto output = run_git_operation(cache.owner, command, k_read_saved_source_content, &cancellation);
  if (!output) return std::unexpected(std::move(output.error()));
  return std::move(output->stdout);
}

// Reads many manifests through one git process: the object ids go in on standard input, one per
// line, and the answers are matched to the requests by position. One answer out of step fails the
// whole batch. A manifest that is not valid UTF-8 still gets its place in the result, with no
// description.
GitResult<ManifestDescriptions> read_repository_manifests(
    const GitRepositoryCache& cache, const std::vector<ManifestRequest>& requests,
    const CancellationFlag& cancellation) {
  if (requests.empty()) return ManifestDescriptions{};
  std::string input;
  std::uint64_t cap = 0;
  for (const ManifestRequest& request : requests) {
    input.append(request.object).push_back('\n');
    // The 128 extra bytes per request leave room for git's header line and the newline after the
    // content.
    cap = saturating_add(saturating_add(cap, request.size), 128);
  }
  platform::GitCommand command = git_cache_command(cache);
  command.args({"cat-file", "--batch"}).stdin(std::move(input));
  command.output_limit(cap > std::numeric_limits<std::size_t>::max()
                           ? std::numeric_limits<std::size_t>::max()
                           : static_cast<std::size_t>(cap));
  auto output = run_git_operation(cache.owner, command, k_read_repository_manifests, &cancellation);
  if (!output) return std::unexpected(std::move(output.error()));

  const std::string_view out = output->stdout;
  std::size_t cursor = 0;
  ManifestDescriptions descriptions;
  descriptions.reserve(requests.size());
  for (const ManifestRequest& request : requests) {
    const std::size_t line_end = cursor < out.size() ? out.find('\n', cursor) : std::string::npos;
    if (line_end == std::string_view::npos) return unsafe(std::string(k_manifest_batch_incomplete));
    const std::string_view header = out.substr(cursor, line_end - cursor);
    if (!base::is_valid_utf8(header)) return unsafe(std::string(k_manifest_header_not_utf8));
    // Single blanks: "<object> <type> <size>".
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    while (true) {
      const std::size_t blank = header.find(' ', start);
      tokens.push_back(
          header.substr(start, blank == std::string_view::npos ? blank : blank - start));
      if (blank == std::string_view::npos) break;
      start = blank + 1;
    }
    // Git answers an unknown object with "<object> missing", which has two tokens and is refused
    // here.
    if (tokens.size() < 3) return unsafe(std::string(k_manifest_size_invalid));
    const auto size = parse_decimal(tokens[2]);
    if (!size) return unsafe(std::string(k_manifest_size_invalid));
    // The answer must name the requested object and have the size the tree listing gave. Otherwise
    // the following content could be credited to the wrong skill.
    if (tokens.size() > 3 || tokens[0] != request.object || tokens[1] != "blob" ||
        *size > k_manifest_read_limit || *size != request.size) {
      return unsafe(std::string(k_manifest_batch_mismatch));
    }
    const std::size_t content_start = line_end + 1;
    // The content may hold newlines itself, so its end is found by the size and then confirmed by
    // the newline git adds. The subtraction cannot wrap, since a newline was found just before
    // `content_start`.
    if (out.size() - content_start < *size + 1 || out[content_start + *size] != '\n') {
      return unsafe(std::string(k_manifest_batch_incomplete));
    }
    const std::string_view content = out.substr(content_start, *size);
    std::optional<std::string> description;
    if (base::is_valid_utf8(content)) {
      description = content_contracts::describe_skill_front_matter(content);
    }
    descriptions.emplace_back(request.candidate_index, std::move(description));
    cursor = content_start + *size + 1;
  }
  // Bytes left over after the last answer mean that output and requests do not line up.
  if (cursor != out.size()) return unsafe(std::string(k_manifest_batch_unexpected));
  return descriptions;
}

// Gives a folder a label that is never taken from an empty directory name: for an empty directory
// and the base "tools/pdf" the label is "pdf", and without a usable base it is the default label.
std::string skill_directory_label(std::string_view directory, std::string_view base) {
  if (!directory.empty()) return std::string(directory);
  const std::string_view last = last_component(base);
  if (!last.empty() && base::is_valid_utf8(last)) return std::string(last);
  return std::string(k_default_skill_label);
}

// For the directory "x/pdf" below the base "skills", the name is "pdf", the relative path "x/pdf"
// and the content path "skills/x/pdf".
RepositorySkillCandidate new_skill_candidate(std::string_view directory, std::string_view base) {
  RepositorySkillCandidate candidate;
  const std::string_view own = last_component(directory);
  candidate.name =
      !own.empty() && base::is_valid_utf8(own) ? std::string(own) : skill_directory_label("", base);
  candidate.relative_path = skill_directory_label(directory, base);
  if (base.empty()) {
    candidate.content_path = directory;
  } else if (directory.empty()) {
    candidate.content_path = base;
  } else {
    candidate.content_path = std::string(base) + "/" + std::string(directory);
  }
  return candidate;
}

}  // namespace corvane::source_providers

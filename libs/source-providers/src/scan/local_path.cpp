/*
 * Resolves paths and turns them into text, either strictly, refusing bytes that are not UTF-8, or
 * for display, replacing them.
 */
#include "corvane/source_providers/scan/local_path.hpp"

#include "corvane/base/utf8.hpp"
#include "corvane/extension_runtime/adapter/agent_paths.hpp"
#include "corvane/platform/fs/entry_status.hpp"

namespace corvane::source_providers {

using content_contracts::IoError;

std::expected<std::filesystem::path, IoError> canonicalize_path(const std::filesystem::path& path) {
  auto resolved = platform::real_path(path);
  if (!resolved) return std::unexpected(IoError::from_errno(resolved.error().code));
  return std::move(*resolved);
}

// A failed resolution is hidden: the caller gets its own path back and cannot tell the difference.
std::filesystem::path canonical_or_unchanged(const std::filesystem::path& path) {
  auto canonical = canonicalize_path(path);
  return canonical ? std::move(*canonical) : path;
}

std::string canonical_path_text(const std::filesystem::path& path) {
  auto canonical = extension_runtime::adapter::canonicalize_with_missing_tail(path);
  return display_path(canonical ? *canonical : path);
}

std::optional<std::string> utf8_path_text(const std::filesystem::path& path) {
  if (!base::is_valid_utf8(path.native())) return std::nullopt;
  return path.native();
}

std::string display_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t position = 0;
  while (position < bytes.size()) {
    const std::size_t start = position;
    if (base::decode_utf8_at(bytes, position)) {
      out.append(bytes.substr(start, position - start));
    } else {
      base::append_utf8(out, U'\uFFFD');
      // Restarts one byte after the failed position, so a bad byte costs one replacement character
      // and valid text after it survives.
      position = start + 1;
    }
  }
  return out;
}

// Trailing slashes are ignored: for "/a/b//" end is 4 and start is 3, which gives "b". A path made
// only of slashes gives an empty string.
std::string last_component(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '/') --end;
  const std::size_t slash = text.rfind('/', end == 0 ? 0 : end - 1);
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  return start >= end ? std::string() : text.substr(start, end - start);
}

IoError to_io_error(const platform::FsError& error) {
  // Code 0 means there is no system error number, so only the message is kept.
  return error.code != 0 ? IoError{error.code, error.message} : IoError::other(error.message);
}

}  // namespace corvane::source_providers

#include "corvane/extension_runtime/registry/load_guard.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace corvane::extension_runtime {

namespace fs = std::filesystem;

namespace {

fs::path mark_path(const fs::path& extensions_dir, std::string_view id) {
  return extensions_dir / "loading" / std::string(id);
}

// The version and component hash being loaded: the first lines of a mark.
std::string mark_identity(const ExtensionRecord& record) {
  return record.version + "\n" + record.wasm_hash + "\n";
}

}  // namespace

int interrupted_load_count(const fs::path& extensions_dir, const ExtensionRecord& record) {
  std::ifstream in(mark_path(extensions_dir, record.id), std::ios::binary);
  if (!in) return 0;
  const std::string text(std::istreambuf_iterator<char>(in), {});
  const std::string identity = mark_identity(record);
  if (!text.starts_with(identity)) return 0;
  // A mark without a count was left by one start; one cut short while written counts as one.
  std::string_view count(text);
  count.remove_prefix(identity.size());
  if (count.ends_with('\n')) count.remove_suffix(1);
  int starts = 1;
  auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), starts);
  if (error != std::errc() || end != count.data() + count.size() || starts < 1) return 1;
  return starts;
}

bool load_was_interrupted(const fs::path& extensions_dir, const ExtensionRecord& record) {
  return interrupted_load_count(extensions_dir, record) >= k_interrupted_loads_before_refusal;
}

LoadMark::LoadMark(const fs::path& extensions_dir, const ExtensionRecord& record,
                   int interrupted_before)
    : path_(mark_path(extensions_dir, record.id)) {
  // The mark must outlive a process that dies, not the machine: no sync is needed. A mark
  // that cannot be written only loses the guard for this load.
  std::error_code ignored;
  fs::create_directories(path_.parent_path(), ignored);
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out << mark_identity(record) << (interrupted_before + 1) << "\n";
}

LoadMark::~LoadMark() {
  std::error_code ignored;
  fs::remove(path_, ignored);
}

void clear_load_mark(const fs::path& extensions_dir, std::string_view id) {
  std::error_code ignored;
  fs::remove(mark_path(extensions_dir, id), ignored);
}

}  // namespace corvane::extension_runtime

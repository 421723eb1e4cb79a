#include "corvane/extension_runtime/registry/load_guard.hpp"

#include <fstream>
#include <iterator>
#include <string>

namespace corvane::extension_runtime {

namespace fs = std::filesystem;

namespace {

fs::path mark_path(const fs::path& extensions_dir, std::string_view id) {
  return extensions_dir / "loading" / std::string(id);
}

// What a mark holds: the version and the component hash being loaded.
std::string mark_text(const ExtensionRecord& record) {
  return record.version + "\n" + record.wasm_hash + "\n";
}

}  // namespace

bool load_was_interrupted(const fs::path& extensions_dir, const ExtensionRecord& record) {
  std::ifstream in(mark_path(extensions_dir, record.id), std::ios::binary);
  if (!in) return false;
  std::string text(std::istreambuf_iterator<char>(in), {});
  return text == mark_text(record);
}

LoadMark::LoadMark(const fs::path& extensions_dir, const ExtensionRecord& record)
    : path_(mark_path(extensions_dir, record.id)) {
  // The mark must outlive a process that dies, not the machine: no sync is needed. A mark
  // that cannot be written only loses the guard for this load.
  std::error_code ignored;
  fs::create_directories(path_.parent_path(), ignored);
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out << mark_text(record);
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

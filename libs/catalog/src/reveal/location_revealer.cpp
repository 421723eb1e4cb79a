#include "corvane/catalog/reveal/location_revealer.hpp"

#include <string_view>

namespace corvane::catalog {
namespace {

// The openers' own refusals are told apart by their code alone.
bool is_opener_code(std::string_view code) {
  return code == "reveal_failed" || code == "system_root_unavailable";
}

}  // namespace

base::MessageResult<void> DesktopLocationRevealer::reveal(
    const std::filesystem::path& place) const {
  auto shown = platform::reveal_in_explorer(owner_, place, tools_);
  if (shown) return {};
  const base::Error& error = shown.error();
  if (is_opener_code(error.code) || error.message.empty()) return std::unexpected(error.code);
  return std::unexpected(error.code + ": " + error.message);
}

}  // namespace corvane::catalog

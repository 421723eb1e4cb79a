/*
 * Checks an account import request before its source resolutions are used. The target snapshot
 * must be valid, its sources and the resolutions must pair up key by key, each resolution must be
 * well formed, and no two may claim the same identity. The checks run in that order and the first
 * failure is returned. Nothing is written or changed.
 */
#include "corvane/lifecycle/imports/account_import_request.hpp"

#include <set>

#include "corvane/base/utf8.hpp"
#include "corvane/json/write.hpp"
#include "corvane/snapshot_format/snapshot_validation.hpp"

namespace corvane::lifecycle {
namespace {

using Public = sync_contracts::AccountImportError;

constexpr std::uint64_t k_max_resolution_version = 4294967295ULL;
constexpr std::size_t k_max_resolution_json = 65536;

std::unexpected<AccountImportError> format_failure(std::string_view code) {
  return std::unexpected(AccountImportError::snapshot_format(
      snapshot_format::SnapshotFormatError::invalid(std::string(code))));
}

// An object whose "version" is an integer from 1 to 4294967295, at most 64 KiB compact.
bool is_versioned_state(const json::Value& value) {
  if (!value.is_object()) return false;
  const json::Value* version = value.find("version");
  if (version == nullptr) return false;
  if (version->is_unsigned()) {
    if (version->as_unsigned() < 1 || version->as_unsigned() > k_max_resolution_version) {
      return false;
    }
  } else if (version->is_signed()) {
    // A JSON integer may be held signed or unsigned, so both forms are tested. Here the test
    // against 1 comes first, so the cast only ever sees a positive number.
    if (version->as_signed() < 1 ||
        static_cast<std::uint64_t>(version->as_signed()) > k_max_resolution_version) {
      return false;
    }
  } else {
    return false;
  }
  // The limit counts bytes of the compact text and is inclusive: 65536 bytes pass, 65537 do not.
  return json::to_compact_string(value, json::KeyOrder::as_held).size() <= k_max_resolution_json;
}

bool holds_nul_byte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Neither empty nor holding U+0000 to U+001F or U+007F to U+009F (nor bytes that are not UTF-8).
bool is_deferral_code(std::string_view code) {
  if (code.empty()) return false;
  std::size_t position = 0;
  while (position < code.size()) {
    // Nothing else in the loop moves the position, so it ends only because the decoder steps past
    // each character it reads.
    const auto point = base::decode_utf8_at(code, position);
    if (!point) return false;
    if (*point < 0x20 || (*point >= 0x7F && *point <= 0x9F)) return false;
  }
  return true;
}

}  // namespace

AccountImportResult<void> verify_import_source_resolutions(const AccountImportRequest& request) {
  if (auto valid = snapshot_format::validate_snapshot(request.target); !valid) {
    return std::unexpected(AccountImportError::snapshot_format(valid.error()));
  }
  const auto& sources = request.target.sources;
  // Equal sizes are needed before the walk below, which steps through both containers together and
  // would otherwise run past the last source. With sources a, b and resolutions a, c, the sizes
  // agree and the second step fails.
  if (sources.size() != request.resolutions.size()) {
    return format_failure(k_incomplete_source_resolution);
  }
  auto source = sources.begin();
  for (const auto& [key, resolution] : request.resolutions) {
    if (source->first != key) return format_failure(k_incomplete_source_resolution);
    ++source;
  }

  std::set<std::string> identities;
  for (const auto& [key, resolution] : request.resolutions) {
    std::string identity;
    if (const RestoredSourceConfiguration* restored = resolution.if_resolved()) {
      if (restored->provider_key.empty() || holds_nul_byte(restored->provider_key) ||
          restored->locator.empty() || holds_nul_byte(restored->locator) ||
          !is_versioned_state(restored->provider_state) ||
          !is_versioned_state(restored->metadata)) {
        return format_failure(k_invalid_source_resolution);
      }
      identity = restored->provider_key;
    } else {
      if (!is_deferral_code(resolution.if_deferred()->code)) {
        return format_failure(k_invalid_source_resolution);
      }
      // A deferred source has no provider key, so the prefix and its own key stand in. Two sources
      // resolved to one provider key collide in the set, as does a provider key that equals a
      // deferred source's prefixed name.
      identity = std::string(k_portable_source_prefix) + key;
    }
    if (!identities.insert(std::move(identity)).second) {
      return std::unexpected(
          AccountImportError::snapshot_import(Public(Public::Kind::SourceMappingConflict)));
    }
  }
  return {};
}

}  // namespace corvane::lifecycle

// The update manifest, `<website origin>/desktop/latest.json`: one JSON object with exactly the
// key "version" (or the one-element array form of it), fetched over HTTPS only, once, with a
// time-out of 5 seconds and a cap of 4096 bytes. Anything else (another status than 2xx, a
// larger body or declared length, a redirect to plain HTTP, an untrusted certificate, a body that
// is not exactly such a document) gives no manifest.
//
// Blocking; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::settings {

inline constexpr std::string_view k_update_manifest_path = "/desktop/latest.json";
inline constexpr std::size_t k_update_manifest_max_bytes = 4096;
inline constexpr std::chrono::seconds k_update_manifest_timeout{5};

// The manifest's address on the web site of `website_origin` (a trailing "/" is dropped).
std::string update_manifest_address(std::string_view website_origin);

// The version text of a manifest document; none for anything but exactly one "version" text.
std::optional<std::string> read_version_manifest(std::string_view document);

struct ManifestFetchOptions {
  std::chrono::milliseconds timeout = k_update_manifest_timeout;
  std::size_t max_bytes = k_update_manifest_max_bytes;
  // A certificate file trusted instead of the system's authorities (tests, staging servers).
  std::optional<std::filesystem::path> trust_certificate;
};

// The manifest's version text, or none.
std::optional<std::string> fetch_update_manifest(std::string_view address,
                                                 const ManifestFetchOptions& options = {});

}  // namespace corvane::settings

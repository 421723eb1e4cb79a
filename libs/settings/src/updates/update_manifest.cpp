/*
 * Fetches a small JSON document over HTTPS and takes a version text out of it.
 * fetch_update_manifest sets up a curl handle, collects the reply through take_body into a capped
 * Body and, on a 2xx status, hands the bytes to read_version_manifest. Failures from curl setup to
 * an unexpected document shape come back as std::nullopt, so a caller cannot tell them apart. The
 * text is returned as it stands, without a check that it is a version.
 */
#include "corvane/settings/updates/update_manifest.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "corvane/json/reader.hpp"

namespace corvane::settings {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// The global setup has to come before the first handle, and call_once keeps threads that fetch at
// the same time from running it twice.
void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Body {
  std::string bytes;
  std::size_t cap = 0;
  bool too_large = false;
};

// Curl treats a returned count other than the delivered one as a write error, so returning 0 ends
// the transfer. A body of exactly cap bytes still passes.
std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t length = size * count;
  // One byte past the cap is enough to know the body is too large.
  if (body->bytes.size() + length > body->cap) {
    body->too_large = true;
    return 0;
  }
  body->bytes.append(data, length);
  return length;
}

}  // namespace

// Strips all trailing slashes, so an origin written with none, one or two gives the same address.
std::string update_manifest_address(std::string_view website_origin) {
  while (website_origin.ends_with('/')) website_origin.remove_suffix(1);
  return std::string(website_origin) + std::string(k_update_manifest_path);
}

// Takes exactly two shapes, {"version": "1.2.3"} and ["1.2.3"]. A further member or element, or a
// value that is not a string, gives std::nullopt.
std::optional<std::string> read_version_manifest(std::string_view document) {
  auto value = json::parse_value(document, json::ValueOptions::strict());
  if (!value) return std::nullopt;
  if (const json::Object* object = value->if_object()) {
    if (object->size() != 1) return std::nullopt;
    const json::Value* version = object->find("version");
    if (version == nullptr || !version->is_string()) return std::nullopt;
    return version->as_string();
  }
  if (const json::Array* array = value->if_array()) {
    if (array->size() != 1 || !array->front().is_string()) return std::nullopt;
    return array->front().as_string();
  }
  return std::nullopt;
}

std::optional<std::string> fetch_update_manifest(std::string_view address,
                                                 const ManifestFetchOptions& options) {
  initialise_curl_once();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return std::nullopt;
  CURL* curl = handle.get();
  const std::string url(address);
  Body body;
  body.cap = options.max_bytes;
  bool ready = curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
               // A redirect is not followed: its status is outside 2xx, so it is no manifest.
               curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                                static_cast<long>(options.timeout.count())) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                                static_cast<curl_off_t>(options.max_bytes)) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take_body) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body) == CURLE_OK;
  std::string certificate;
  if (ready && options.trust_certificate) {
    certificate = options.trust_certificate->string();
    ready = curl_easy_setopt(curl, CURLOPT_CAINFO, certificate.c_str()) == CURLE_OK;
  }
  if (!ready) return std::nullopt;
  // A declared length over the cap ends the transfer before the body is read
  // (CURLOPT_MAXFILESIZE); a body that keeps coming ends it at the cap.
  if (curl_easy_perform(curl) != CURLE_OK || body.too_large) return std::nullopt;
  // Stays 0 if no status was received, which the range check refuses as well.
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return std::nullopt;
  return read_version_manifest(body.bytes);
}

}  // namespace corvane::settings

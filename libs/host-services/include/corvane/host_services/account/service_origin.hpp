// The origins of the account service, its web site and its sync service: "https://", a host and
// an optional port, nothing else. Every endpoint and page address is resolved against one.
// Values; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "corvane/host_services/account/account_error.hpp"
#include "corvane/host_services/account/url.hpp"

namespace corvane::host_services {

class ServiceOrigin {
 public:
  // Written as "https://host/" or "https://host:port/".
  const Url& url() const { return url_; }

  friend bool operator==(const ServiceOrigin&, const ServiceOrigin&) = default;

 private:
  friend std::expected<ServiceOrigin, AccountError> parse_https_origin(std::string_view text);
  explicit ServiceOrigin(Url url) : url_(std::move(url)) {}

  Url url_;
};

// An https URL with a host, no user name or password, the path "/" (or none) and no query or
// fragment, not even empty ones; else "account_invalid_response".
std::expected<ServiceOrigin, AccountError> parse_https_origin(std::string_view text);

// "https://" and the host, with ":" and the port only when it is not 443; no final "/".
std::string service_origin_text(const ServiceOrigin& origin);

// `path` (relative, such as "device-auth/start" or "device-auth/session?cloud_usage=1")
// resolved against the origin; "account_invalid_response" when it does not resolve.
std::expected<Url, AccountError> endpoint_url(const ServiceOrigin& origin, std::string_view path);

}  // namespace corvane::host_services

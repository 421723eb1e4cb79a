/*
 * Turns text into a ServiceOrigin that holds nothing but https, a host and an optional port, and
 * builds endpoint addresses by resolving paths against it.
 */
#include "corvane/host_services/account/service_origin.hpp"

namespace corvane::host_services {

std::expected<ServiceOrigin, AccountError> parse_https_origin(std::string_view text) {
  auto url = Url::parse(text);
  // Extra parts are refused, not dropped: a user name, password, query, fragment or any path but
  // "/" gives InvalidResponse.
  if (!url || url->scheme() != "https" || url->host().empty() || !url->username().empty() ||
      url->password() || url->path() != "/" || url->query() || url->fragment()) {
    return std::unexpected(AccountError::InvalidResponse);
  }
  return ServiceOrigin(std::move(*url));
}

std::string service_origin_text(const ServiceOrigin& origin) {
  std::string text = "https://" + origin.url().host();
  if (origin.url().port()) text += ":" + std::to_string(*origin.url().port());
  return text;
}

std::expected<Url, AccountError> endpoint_url(const ServiceOrigin& origin, std::string_view path) {
  auto url = Url::parse(path, origin.url());
  if (!url) return std::unexpected(AccountError::InvalidResponse);
  return std::move(*url);
}

}  // namespace corvane::host_services

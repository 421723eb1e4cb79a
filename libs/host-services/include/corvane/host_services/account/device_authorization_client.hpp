// The account service's device-authorization endpoints as the sign-in flow and the session
// operations see them: start a sign-in, exchange its code for tokens, renew the tokens, read the
// account profile, ask whether this device may sync, and end the session at the service.
//
// `HttpAccountServiceClient` is the one implementation, over the HTTPS transport: every
// operation is one request and one reply, checked before anything is returned (the approval
// address of a started sign-in, the token type and the form of both tokens of a grant), and
// every reply body is wiped on every path. Stateless and immutable: any number of threads may
// call at once.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/host_services/account/account_error.hpp"
#include "corvane/host_services/account/account_profile.hpp"
#include "corvane/host_services/account/device_auth_records.hpp"
#include "corvane/host_services/account/http_client.hpp"
#include "corvane/host_services/account/service_origin.hpp"

namespace corvane::host_services {

// A grant that passed `check_grant`, without its token type.
struct DeviceGrant {
  std::string account_id;
  std::string device_id;
  SecretText access_token;
  SecretText refresh_token;
  std::uint64_t expires_in = 0;
  std::uint64_t refresh_expires_in = 0;

  friend bool operator==(const DeviceGrant&, const DeviceGrant&) = default;
};

class AccountServiceClient {
 public:
  virtual ~AccountServiceClient() = default;

  // POST device-auth/start; the reply as read, once its approval address checked out.
  virtual std::expected<StartResponse, AccountError> start_login(
      const StartRequest& request) const = 0;
  // POST device-auth/exchange.
  virtual std::expected<DeviceGrant, AccountError> exchange_code(
      const ExchangeRequest& request) const = 0;
  // POST device-auth/refresh. A failure says whether the service can have seen the request,
  // and so whether it may have rotated the tokens.
  virtual std::expected<DeviceGrant, ServiceCallFailure> refresh_session(
      std::string_view refresh_token) const = 0;
  // GET device-auth/session?cloud_usage=1 with the bearer token.
  virtual std::expected<AccountProfile, AccountError> fetch_session(
      std::string_view access_token) const = 0;
  // POST device-auth/sync-access with the bearer token and "{}".
  virtual std::expected<SyncAccess, AccountError> fetch_sync_access(
      std::string_view access_token) const = 0;
  // POST device-auth/logout; the reply's body is not read.
  virtual std::expected<void, AccountError> logout(std::string_view refresh_token) const = 0;
};

class HttpAccountServiceClient final : public AccountServiceClient {
 public:
  HttpAccountServiceClient(ServiceOrigin service_origin, ServiceOrigin website_origin,
                           std::shared_ptr<const HttpClient> http)
      : service_origin_(std::move(service_origin)),
        website_origin_(std::move(website_origin)),
        http_(std::move(http)) {}

  std::expected<StartResponse, AccountError> start_login(
      const StartRequest& request) const override;
  std::expected<DeviceGrant, AccountError> exchange_code(
      const ExchangeRequest& request) const override;
  std::expected<DeviceGrant, ServiceCallFailure> refresh_session(
      std::string_view refresh_token) const override;
  std::expected<AccountProfile, AccountError> fetch_session(
      std::string_view access_token) const override;
  std::expected<SyncAccess, AccountError> fetch_sync_access(
      std::string_view access_token) const override;
  std::expected<void, AccountError> logout(std::string_view refresh_token) const override;

  const ServiceOrigin& service_origin() const { return service_origin_; }
  const ServiceOrigin& website_origin() const { return website_origin_; }
  const std::shared_ptr<const HttpClient>& http_client() const { return http_; }

 private:
  std::expected<platform::SecretBuffer, ServiceCallFailure> post_refresh_token(
      std::string_view path, std::string_view refresh_token) const;

  ServiceOrigin service_origin_;
  ServiceOrigin website_origin_;
  std::shared_ptr<const HttpClient> http_;
};

// The client for the two origins (service first, then website, then the HTTP client; the first
// failure is returned as it is).
std::expected<std::shared_ptr<HttpAccountServiceClient>, AccountError> new_account_service_client(
    std::string_view service_origin, std::string_view website_origin,
    std::optional<std::string_view> trust_certificate, HttpTimeouts timeouts = {});

// The account web page: the website origin, the language ("zh-CN" or "en", exactly; else
// "account_invalid_login_request") and "/account/".
std::expected<std::string, AccountError> account_website_url(const HttpAccountServiceClient& client,
                                                             std::string_view language);

// A grant body read and checked: the token type exactly "Bearer" and both tokens canonical;
// anything else is "account_invalid_response".
std::expected<DeviceGrant, AccountError> check_grant(std::string_view body);

}  // namespace corvane::host_services

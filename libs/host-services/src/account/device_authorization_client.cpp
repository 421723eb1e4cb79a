/*
 * Carries out the sign-in, refresh, session, sync access and logout calls against the account
 * service. Each call builds its address from the service origin, sends the request, passes the
 * reply through check_account_response and then parses the body into a record, turning a parse
 * failure into InvalidResponse. Calls that send a refresh token also report whether the request
 * can have reached the service, since the caller may need that to decide what the token is still
 * worth. The website origin is kept apart from the service origin and is used only for pages that
 * a person opens.
 */
#include "corvane/host_services/account/device_authorization_client.hpp"

#include "corvane/host_services/account/base64url.hpp"

namespace corvane::host_services {
namespace {

// The paths have no leading slash and are joined to the service origin by endpoint_url.
constexpr std::string_view k_start_path = "device-auth/start";
constexpr std::string_view k_exchange_path = "device-auth/exchange";
constexpr std::string_view k_refresh_path = "device-auth/refresh";
constexpr std::string_view k_session_path = "device-auth/session?cloud_usage=1";
constexpr std::string_view k_sync_access_path = "device-auth/sync-access";
constexpr std::string_view k_logout_path = "device-auth/logout";

// Compared exactly, so a reply saying "bearer" in lower case is refused.
constexpr std::string_view k_token_type = "Bearer";
// Starts with a slash because the language is put in front: "en" gives "en/account/device/".
constexpr std::string_view k_approval_page = "/account/device/";
constexpr std::string_view k_account_page = "/account/";

std::unexpected<AccountError> invalid_response() {
  return std::unexpected(AccountError::InvalidResponse);
}

// A failure to send returns at once; only a reply that arrived is checked for its status and body.
std::expected<platform::SecretBuffer, AccountError> exchange(const HttpClient& http,
                                                             const ServiceRequest& request) {
  auto reply = CORVANE_TRY(http.send(request));
  return check_account_response(std::move(reply));
}

// The same exchange, telling whether a failed one can have reached the service: any answer did.
std::expected<platform::SecretBuffer, ServiceCallFailure> delivered_exchange(
    const HttpClient& http, const ServiceRequest& request) {
  auto reply = http.deliver(request);
  // This failure already carries the client's own word on whether the request got out, so it is
  // passed on unchanged.
  if (!reply) return std::unexpected(reply.error());
  auto body = check_account_response(std::move(*reply));
  // An answer came back, so the request was delivered even though the answer is an error.
  if (!body) return std::unexpected(ServiceCallFailure{body.error(), true});
  return std::move(*body);
}

// For failures that come before anything is sent, which leave the refresh token unused.
std::unexpected<ServiceCallFailure> unsent(AccountError error) {
  return std::unexpected(ServiceCallFailure{error, false});
}

// The address the approval page must have: the website origin, the language, the page and one
// query pair naming the sign-in.
std::expected<std::string, AccountError> expected_approval_address(const ServiceOrigin& website,
                                                                   const StartRequest& request,
                                                                   const StartResponse& response) {
  // Resolved as a relative address, so the scheme and host come from the website origin.
  auto address = Url::parse(request.language + std::string(k_approval_page), website.url());
  if (!address) return invalid_response();
  // The sign-in is named by its request id in browser mode and by the user code otherwise. For
  // language "en" and id "r1" the address ends in "/en/account/device/?request=r1".
  if (request.mode == AuthorizationMode::browser) {
    address->append_query_pair("request", response.request_id);
  } else {
    // The code is optional in the record but needed in this mode; the check must precede the
    // dereference below.
    if (!response.user_code) return invalid_response();
    address->append_query_pair("user_code", *response.user_code);
  }
  return address->serialize();
}

}  // namespace

// Shared by first sign-in and refresh, so both accept a grant on the same terms. Parsing is tested
// first because the later conditions read the parsed record.
std::expected<DeviceGrant, AccountError> check_grant(std::string_view body) {
  auto grant = parse_grant_response(body);
  if (!grant || grant->token_type != k_token_type ||
      !is_canonical_token(grant->access_token.view()) ||
      !is_canonical_token(grant->refresh_token.view())) {
    return invalid_response();
  }
  return DeviceGrant{
      std::move(grant->account_id),    std::move(grant->device_id), std::move(grant->access_token),
      std::move(grant->refresh_token), grant->expires_in,           grant->refresh_expires_in};
}

// The approval address in the reply is not taken on its word: it is rebuilt from the request and
// the website origin, and the reply is returned only if the two agree. The user therefore cannot
// be sent to a different page or host.
std::expected<StartResponse, AccountError> HttpAccountServiceClient::start_login(
    const StartRequest& request) const {
  const Url url = CORVANE_TRY(endpoint_url(service_origin_, k_start_path));
  const auto body =
      CORVANE_TRY(exchange(*http_, ServiceRequest(HttpMethod::post, url).with_json_body(request)));
  auto response = parse_start_response(body.view());
  if (!response) return invalid_response();
  const std::string expected =
      CORVANE_TRY(expected_approval_address(website_origin_, request, *response));
  // Both sides are compared in serialised form, so differences in spelling that parsing evens out
  // do not count, while an extra query pair does.
  auto given = Url::parse(response->authorization_uri);
  if (!given || given->serialize() != expected) return invalid_response();
  return std::move(*response);
}

std::expected<DeviceGrant, AccountError> HttpAccountServiceClient::exchange_code(
    const ExchangeRequest& request) const {
  const Url url = CORVANE_TRY(endpoint_url(service_origin_, k_exchange_path));
  const auto body =
      CORVANE_TRY(exchange(*http_, ServiceRequest(HttpMethod::post, url).with_json_body(request)));
  return check_grant(body.view());
}

// Shared by refresh and logout, which differ only in the path and in what they do with the reply
// body.
std::expected<platform::SecretBuffer, ServiceCallFailure>
HttpAccountServiceClient::post_refresh_token(std::string_view path,
                                             std::string_view refresh_token) const {
  auto url = endpoint_url(service_origin_, path);
  // Without an address nothing was sent, hence the undelivered failure.
  if (!url) return unsent(url.error());
  const RefreshTokenRequest request{SecretText(std::string(refresh_token))};
  return delivered_exchange(*http_, ServiceRequest(HttpMethod::post, *url).with_json_body(request));
}

std::expected<DeviceGrant, ServiceCallFailure> HttpAccountServiceClient::refresh_session(
    std::string_view refresh_token) const {
  const auto body = CORVANE_TRY(post_refresh_token(k_refresh_path, refresh_token));
  auto grant = check_grant(body.view());
  // Marked as delivered: the service answered, so it may have acted on the token although the
  // grant is unusable.
  if (!grant) return std::unexpected(ServiceCallFailure{grant.error(), true});
  return std::move(*grant);
}

std::expected<AccountProfile, AccountError> HttpAccountServiceClient::fetch_session(
    std::string_view access_token) const {
  const Url url = CORVANE_TRY(endpoint_url(service_origin_, k_session_path));
  const auto body = CORVANE_TRY(
      exchange(*http_, ServiceRequest(HttpMethod::get, url).with_bearer_auth(access_token)));
  auto profile = parse_account_profile(body.view());
  if (!profile) return invalid_response();
  return std::move(*profile);
}

// A POST that has nothing to say in its body, so it sends "{}" and identifies the caller by the
// access token alone.
std::expected<SyncAccess, AccountError> HttpAccountServiceClient::fetch_sync_access(
    std::string_view access_token) const {
  const Url url = CORVANE_TRY(endpoint_url(service_origin_, k_sync_access_path));
  const auto body = CORVANE_TRY(exchange(*http_, ServiceRequest(HttpMethod::post, url)
                                                     .with_bearer_auth(access_token)
                                                     .with_json_body(EmptyBody{})));
  auto access = parse_sync_access(body.view());
  if (!access) return invalid_response();
  return *access;
}

std::expected<void, AccountError> HttpAccountServiceClient::logout(
    std::string_view refresh_token) const {
  // Whatever the service says on success is of no use; the buffer is wiped unread.
  auto ended = post_refresh_token(k_logout_path, refresh_token);
  // Only the error is kept; whether the request was delivered is dropped here, unlike in
  // refresh_session.
  if (!ended) return std::unexpected(ended.error().error);
  return {};
}

// Both origins must parse as https before the HTTP client is built, and the first failure is
// returned, so a client object exists only with all its parts.
std::expected<std::shared_ptr<HttpAccountServiceClient>, AccountError> new_account_service_client(
    std::string_view service_origin, std::string_view website_origin,
    std::optional<std::string_view> trust_certificate, HttpTimeouts timeouts) {
  ServiceOrigin service = CORVANE_TRY(parse_https_origin(service_origin));
  ServiceOrigin website = CORVANE_TRY(parse_https_origin(website_origin));
  auto http = CORVANE_TRY(build_http_client(trust_certificate, timeouts));
  return std::make_shared<HttpAccountServiceClient>(std::move(service), std::move(website),
                                                    std::move(http));
}

std::expected<std::string, AccountError> account_website_url(const HttpAccountServiceClient& client,
                                                             std::string_view language) {
  // The language becomes part of the path, so just these two exact spellings are let through; "EN"
  // or an empty text is refused.
  if (language != "zh-CN" && language != "en") {
    return std::unexpected(AccountError::InvalidLoginRequest);
  }
  auto address = Url::parse(std::string(language) + std::string(k_account_page),
                            client.website_origin().url());
  if (!address) return invalid_response();
  return address->serialize();
}

}  // namespace corvane::host_services

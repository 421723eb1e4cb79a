// The bodies of the account service's device-authorization endpoints: the three requests the
// client writes (start, exchange, refresh or sign-out), the two replies it reads (the started
// sign-in and the token grant) and `Problem`, the error body of every account and sync
// endpoint.
//
// Requests are written compact in declaration order, absent optional members left out. Replies
// are read whole (white space around the value and nothing else): the start and grant replies
// refuse any key they do not declare, `Problem` skips every key but "code". Tokens, the
// installation key, the code, the verifier and the state are `SecretText`s, wiped when the
// record goes away. Plain values; the functions keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/platform/credentials/secret_buffer.hpp"

namespace corvane::host_services {

using platform::SecretText;

// "browser" or "user_code".
enum class AuthorizationMode : std::uint8_t { browser, user_code };
std::string_view authorization_mode_name(AuthorizationMode mode);

struct StartRequest {
  AuthorizationMode mode = AuthorizationMode::browser;
  SecretText installation_key;
  std::string device_name;
  std::string platform;
  std::string language;
  std::optional<std::string> code_challenge;
  std::optional<std::string> redirect_uri;
  std::optional<SecretText> state;

  friend bool operator==(const StartRequest&, const StartRequest&) = default;
};

struct ExchangeRequest {
  AuthorizationMode mode = AuthorizationMode::browser;
  SecretText code;
  std::optional<SecretText> code_verifier;

  friend bool operator==(const ExchangeRequest&, const ExchangeRequest&) = default;
};

// The body of the refresh and the sign-out endpoints.
struct RefreshTokenRequest {
  SecretText refresh_token;

  friend bool operator==(const RefreshTokenRequest&, const RefreshTokenRequest&) = default;
};

// The body of the sync-access endpoint (and of the sync repository endpoints): "{}".
struct EmptyBody {
  friend bool operator==(const EmptyBody&, const EmptyBody&) = default;
};

struct StartResponse {
  std::string request_id;
  std::string authorization_uri;
  std::optional<std::string> device_code;
  std::optional<std::string> user_code;
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 0;  // 0 when the reply has none

  friend bool operator==(const StartResponse&, const StartResponse&) = default;
};

struct GrantResponse {
  std::string account_id;
  std::string device_id;
  SecretText access_token;
  SecretText refresh_token;
  std::string token_type;
  std::uint64_t expires_in = 0;
  std::uint64_t refresh_expires_in = 0;

  friend bool operator==(const GrantResponse&, const GrantResponse&) = default;
};

struct Problem {
  std::string code;

  friend bool operator==(const Problem&, const Problem&) = default;
};

json::Status write_json(std::string& out, const StartRequest& request);
json::Status write_json(std::string& out, const ExchangeRequest& request);
json::Status write_json(std::string& out, const RefreshTokenRequest& request);
json::Status write_json(std::string& out, const EmptyBody& body);
json::Status write_json(std::string& out, const StartResponse& response);
json::Status write_json(std::string& out, const GrantResponse& response);
json::Status write_json(std::string& out, const Problem& problem);

// Room enough for each request body's compact text (see `ServiceRequest::with_json_body`).
std::size_t json_size_bound(const StartRequest& request);
std::size_t json_size_bound(const ExchangeRequest& request);
std::size_t json_size_bound(const RefreshTokenRequest& request);
std::size_t json_size_bound(const EmptyBody& body);

// One record at the reader's position, object or array form. The request readers refuse
// undeclared keys, as the reply readers do.
json::Status read_json(json::Reader& reader, StartRequest& out);
json::Status read_json(json::Reader& reader, ExchangeRequest& out);
json::Status read_json(json::Reader& reader, RefreshTokenRequest& out);
json::Status read_json(json::Reader& reader, StartResponse& out);
json::Status read_json(json::Reader& reader, GrantResponse& out);
json::Status read_json(json::Reader& reader, Problem& out);

// A whole reply body as exactly one record.
json::Result<StartResponse> parse_start_response(std::string_view body);
json::Result<GrantResponse> parse_grant_response(std::string_view body);
json::Result<Problem> parse_problem(std::string_view body);

}  // namespace corvane::host_services

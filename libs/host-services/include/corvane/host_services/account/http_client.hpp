// The HTTPS layer under the account and sync service clients: one blocking client with fixed
// policies, requests with a JSON body and a bearer token, and replies read into a capped buffer.
//
// Policies: a connection must be made within 10 s, and each wait on the service (until the
// reply head, then each read of the body) lasts at most 20 s; every request is sent once, a
// redirect is returned as it is and never followed, only https is spoken. The system's trusted
// roots are used, plus an optional extra root. At most 16,385 bytes of a body are read: one past
// the 16,384-byte limit is enough to know a reply is too large.
//
// Secrets: the "Authorization" value and the body of a request are held as wiped texts, a
// token that a header value may not carry makes the request fail instead of being sent, reply
// bodies live in `SecretBuffer`s, and nothing of a request or reply is written to any log or
// error text. The client is immutable and may serve several threads at once; a request and a
// reply belong to one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/host_services/account/account_error.hpp"
#include "corvane/host_services/account/url.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/platform/credentials/secret_buffer.hpp"

namespace corvane::host_services {

inline constexpr std::size_t k_reply_body_limit = 16384;

struct HttpTimeouts {
  std::chrono::milliseconds connect = std::chrono::seconds(10);
  // The longest silence while the request goes out and its answer comes in.
  std::chrono::milliseconds wait = std::chrono::seconds(20);
  // The whole request, connection included: an answer that trickles in a byte at a time is
  // never silent for long, and would otherwise hold its caller (and the quit) for hours.
  std::chrono::milliseconds total = std::chrono::seconds(60);
};

enum class HttpMethod : std::uint8_t { get, post };

class ServiceRequest {
 public:
  ServiceRequest(HttpMethod method, const Url& url) : method_(method), url_(url.serialize()) {}

  // Adds "Authorization: Bearer <token>".
  ServiceRequest& with_bearer_auth(std::string_view token);

  // Makes the record's compact JSON text the body and adds "Content-Type: application/json"
  // unless the request has one. `json_size_bound(record)` (found by argument lookup) gives room
  // for the whole text up front, so writing never reallocates a buffer that holds a secret.
  template <typename T>
  ServiceRequest& with_json_body(const T& record) {
    std::string text;
    text.reserve(json_size_bound(record));
    if (auto written = json::Encode<T>::write(text, record); !written) {
      platform::wipe_string(text);
      invalid_ = true;
      return *this;
    }
    body_ = platform::SecretText(std::move(text));
    return *this;
  }

  HttpMethod method() const { return method_; }
  const std::string& url() const { return url_; }
  const std::optional<platform::SecretText>& authorization() const { return authorization_; }
  const std::optional<platform::SecretText>& body() const { return body_; }
  // A request that could not be assembled fails when it is sent.
  bool invalid() const { return invalid_; }

 private:
  HttpMethod method_;
  std::string url_;
  std::optional<platform::SecretText> authorization_;
  std::optional<platform::SecretText> body_;
  bool invalid_ = false;
};

// What came back: the status and the body read so far.
struct HttpReply {
  std::uint16_t status = 0;
  platform::SecretBuffer body;
  // False when reading stopped because the body is longer than the limit.
  bool complete = true;
};

// A request that failed, and whether the service can have seen any of it.
struct ServiceCallFailure {
  AccountError error = AccountError::ServiceUnavailable;
  // False only when the call ended before a byte of the request left this device: the name did
  // not resolve, no connection was made, or the TLS handshake did not complete. Nothing the
  // service does can then depend on the request.
  bool may_have_reached_service = true;

  friend bool operator==(const ServiceCallFailure&, const ServiceCallFailure&) = default;
};

// A reply whose body was read within the limit.
struct ServiceResponse {
  std::uint16_t status = 0;
  platform::SecretBuffer body;
};

class HttpClient {
 public:
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends once. Any failure to connect, to send, to receive the head or to read the body
  // (time-outs included) is "account_service_unavailable".
  std::expected<HttpReply, AccountError> send(const ServiceRequest& request) const;
  // The same, telling a failure before anything was sent from one after.
  std::expected<HttpReply, ServiceCallFailure> deliver(const ServiceRequest& request) const;

  // The trusted roots: the configured ones, and the store of them with the system's.
  struct Roots;

 private:
  friend std::expected<std::shared_ptr<const HttpClient>, AccountError> build_http_client(
      std::optional<std::string_view> trust_certificate, HttpTimeouts timeouts);
  HttpClient(std::unique_ptr<Roots> roots, HttpTimeouts timeouts);
  friend bool trusts_root(const HttpClient& client, std::string_view certificate_pem);

  std::unique_ptr<Roots> roots_;
  HttpTimeouts timeouts_;
};

// The client, trusting the system's roots and the PEM certificates of `trust_certificate`:
// "account_invalid_response" when that text is refused (no certificate in it, or one that does
// not parse), "account_service_unavailable" when the client cannot be made.
std::expected<std::shared_ptr<const HttpClient>, AccountError> build_http_client(
    std::optional<std::string_view> trust_certificate, HttpTimeouts timeouts = {});

// Whether the client's requests trust the root certificate `certificate_pem` (one PEM
// certificate) as given, without looking further: a system root or a configured one.
bool trusts_root(const HttpClient& client, std::string_view certificate_pem);

// The reply within the limit: "account_invalid_response" (wiped) when it is longer.
std::expected<ServiceResponse, AccountError> read_service_response(HttpReply reply);

// The body of a device-authorization reply with a status from 200 to 299; any other status
// gives the error that the reply's problem code maps to, and the body is wiped.
std::expected<platform::SecretBuffer, AccountError> check_account_response(HttpReply reply);

}  // namespace corvane::host_services

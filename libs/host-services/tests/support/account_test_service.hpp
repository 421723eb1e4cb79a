// A loopback HTTPS stand-in for the account service, for tests only: cpp-httplib on 127.0.0.1
// with a certificate made at start (trusted only by clients handed `certificate_pem()`).
//
// It speaks the endpoints and bodies of the real service: the device-authorization endpoints
// (start, exchange, refresh, session, sync-access, logout) and the sync endpoints (repository
// provision and status, history pages and version lookup), checking bearer tokens and request
// bodies, with a small account state behind them. A browser sign-in is checked as the real
// service checks it: the approval page under the website origin (when that is this service)
// sends the browser to the redirect address with the state and a one-time code, and the
// exchange of that code needs the verifier whose S256 challenge the start carried. It can also
// serve the account's snapshot Git
// repositories ("/m-…/center-library.git") from a folder through `git http-backend`, behind the
// same bearer check. Any path can be scripted to answer otherwise:
// another status or body, slowly, with a body too large, or not at all. Every request is
// recorded. Thread-safe: requests arrive on the server's threads while the test reads and
// scripts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_certificate.hpp"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace corvane::host_services::testing {

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // the raw query text, without "?"
  std::string authorization;
  std::string content_type;
  std::string body;
};

struct ScriptedReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Waited before anything is sent.
  std::chrono::milliseconds delay{0};
  // Sends the first half of the body, then waits this long before the rest.
  std::chrono::milliseconds stall_body{0};
  // Accepts the request and never answers, until the service stops.
  bool silent = false;
  // Sends the body one byte at a time, this long apart.
  std::chrono::milliseconds trickle{0};

  ScriptedReply& with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  ScriptedReply& after(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
  }
  ScriptedReply& stalling(std::chrono::milliseconds wait) {
    stall_body = wait;
    return *this;
  }
  ScriptedReply& trickling(std::chrono::milliseconds every) {
    trickle = every;
    return *this;
  }
};

inline ScriptedReply reply(int status, std::string body = {}) {
  ScriptedReply out;
  out.status = status;
  out.body = std::move(body);
  return out;
}

inline ScriptedReply no_reply() {
  ScriptedReply out;
  out.silent = true;
  return out;
}

// One version of the account's cloud history, as the service keeps it.
struct TestHistoryVersion {
  std::string revision;
  std::string snapshot_digest;
  std::string accepted_at;  // RFC 3339 text, as sent
  bool current = false;
};

class AccountTestService {
 public:
  AccountTestService();
  ~AccountTestService();
  AccountTestService(const AccountTestService&) = delete;
  AccountTestService& operator=(const AccountTestService&) = delete;

  bool running() const { return port_ > 0; }
  // "https://127.0.0.1:<port>".
  std::string origin() const;
  const std::string& certificate_pem() const { return certificate_.pem(); }

  // Every later request to `path` is answered with `reply` instead of the service's own answer.
  void script(const std::string& path, ScriptedReply reply);
  void clear_script(const std::string& path);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count(const std::string& path) const;
  // Requests whose path starts with `prefix`.
  std::size_t request_count_below(const std::string& prefix) const;

  // Serves Git's smart HTTP protocol for every path that starts with "/m-" from the bare
  // repositories below `project_root`, to requests that carry the current access token.
  void serve_git(std::filesystem::path project_root);
  // While held, Git requests wait (after being recorded) until the hold is lifted.
  void hold_git(bool held);

  // ---- The account behind the endpoints ----
  struct State {
    std::string website_origin = "https://www.example.test";
    std::string sync_origin = "https://git.example.test";
    std::string account_id = std::string(64, 'a');
    std::string device_id = std::string(32, 'd');
    std::string email = "user@example.test";
    std::string display_name = "Test User";
    std::uint64_t expires_in = 900;
    std::uint64_t refresh_expires_in = 2592000;
    std::string access_token;  // the tokens of the last grant
    std::string refresh_token;
    std::string profile_json;  // extra members of the session reply, appended verbatim
    std::string sync_access_state = "ready";
    std::uint32_t occupied_seats = 1;
    std::uint64_t sync_access_verified_at = 1700000000000;
    std::uint64_t generation = 7;
    std::vector<TestHistoryVersion> history;  // newest first
    std::string last_request_id;
    // The browser sign-in started last: what the approval page and the exchange check it by.
    std::string pending_challenge;
    std::string pending_redirect;
    std::string pending_state;
    std::string issued_code;  // set when the approval page approved
    // What the approval page answers: "approve" or "deny".
    std::string approval = "approve";
  };
  State state() const;
  void update(const std::function<void(State&)>& change);

 private:
  void handle(const httplib::Request& request, httplib::Response& response);
  void answer(const std::string& path, const httplib::Request& request,
              httplib::Response& response);
  void send_scripted(const ScriptedReply& reply, httplib::Response& response);
  void answer_git(const httplib::Request& request, httplib::Response& response);
  bool bearer_ok(const httplib::Request& request) const;
  std::string new_grant();

  TestCertificate certificate_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool stopping_ = false;
  std::map<std::string, ScriptedReply> scripts_;
  std::vector<RecordedRequest> requests_;
  State state_;
  std::uint64_t requests_started_ = 0;
  std::filesystem::path git_root_;
  bool git_held_ = false;
};

// A canonical 43-character token of fresh random bytes.
std::string random_token();

}  // namespace corvane::host_services::testing

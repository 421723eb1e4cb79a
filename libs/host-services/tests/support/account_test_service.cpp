/*
 * Plays the account, sync and Git server for tests over HTTPS on the loopback address. Each
 * request goes through handle, which records it and then picks one of three answers: a scripted
 * reply for that path, Git's http-backend for repository paths, or the built-in account logic in
 * answer. The server runs on its own thread, so scripts, recorded requests and State are shared
 * with the test under mutex_. Replies that wait on purpose sleep on released_, which the
 * destructor wakes after setting stopping_, so shutdown does not hang on them.
 */
#include "account_test_service.hpp"

#include <httplib.h>
#include <openssl/rand.h>

#include <cstdlib>

#include "corvane/base/sha256.hpp"
#include "corvane/host_services/account/base64url.hpp"
#include "corvane/host_services/account/device_auth_records.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/json/value.hpp"
#include "corvane/platform/process/run_owned_process.hpp"

namespace corvane::host_services::testing {
namespace {

// The code goes into the JSON without escaping, so it must hold no quotes or backslashes.
std::string problem(const std::string& code) { return R"({"code":")" + code + R"("})"; }

void reply_json(httplib::Response& response, int status, const std::string& body) {
  response.status = status;
  response.set_content(body, "application/json");
}

// Gives nothing when the body cannot be read as a T; the callers answer that with 400
// invalid_request.
template <typename T>
std::optional<T> read_body(const std::string& body) {
  auto read = json::read_stored_record<T>(body);
  if (!read) return std::nullopt;
  return std::move(*read);
}

// A JSON object body with exactly the one string member `key`.
std::optional<std::string> single_string_member(const std::string& body, const std::string& key) {
  auto value = json::parse_value(body);
  if (!value) return std::nullopt;
  const json::Object* object = value->if_object();
  if (object == nullptr || object->size() != 1) return std::nullopt;
  // Reading the first member is valid only because the size was checked to be exactly 1 above.
  const json::Member& member = *object->begin();
  const std::string* text = member.value.if_string();
  if (member.key != key || text == nullptr) return std::nullopt;
  return *text;
}

}  // namespace

// 32 random bytes as base64url text, usable in a URL or a header without escaping. If the
// generator fails the process ends, since going on would hand out a token of zero bytes.
std::string random_token() {
  std::vector<std::uint8_t> bytes(32);
  if (RAND_bytes(bytes.data(), 32) != 1) std::abort();
  return base64url_encode(bytes);
}

// The order matters: the routes are set before the server listens, and the port is bound before
// the thread starts, so origin() is right once construction ends. An early return leaves no thread
// running, which the destructor allows for. The closing loop waits until the server is running, so
// the first request of a test finds it ready.
AccountTestService::AccountTestService() {
  if (!certificate_.valid()) return;
  server_ = std::make_unique<httplib::SSLServer>(certificate_.certificate_path().c_str(),
                                                 certificate_.key_path().c_str());
  if (!server_->is_valid()) return;
  // An answer's head and body go out in separate writes; without this the body waits for the
  // client's delayed acknowledgement, about 40 ms an answer, twice for every Git command.
  server_->set_tcp_nodelay(true);
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response);
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  // The system picks a free port, so several services can run at once; zero or less means that
  // binding failed.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Waiting handlers must be released before the server is stopped and its thread joined. Without
// stopping_ and the wake-up, a silent reply or held Git request would keep its handler waiting and
// the join would not return. The lock is let go before notifying, so the woken handlers can take
// it.
AccountTestService::~AccountTestService() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  released_.notify_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string AccountTestService::origin() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

// A script answers each request for its path, whatever the method, until it is replaced or
// cleared. It also takes precedence over Git and the built-in answers.
void AccountTestService::script(const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  scripts_[path] = std::move(reply);
}

void AccountTestService::clear_script(const std::string& path) {
  std::lock_guard lock(mutex_);
  scripts_.erase(path);
}

// Returns a copy, so the caller can walk through it while further requests are being recorded.
std::vector<RecordedRequest> AccountTestService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Compares the whole path without its query, so the same path with different parameters counts
// together.
std::size_t AccountTestService::request_count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& request : requests_) count += request.path == path ? 1 : 0;
  return count;
}

std::size_t AccountTestService::request_count_below(const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  // rfind with position 0 can match only at the start, so this is a prefix test that does not
  // search the rest of the path.
  for (const auto& request : requests_) count += request.path.rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

// While the root is empty, Git paths are not routed to http-backend and fall through to the
// built-in answers.
void AccountTestService::serve_git(std::filesystem::path project_root) {
  std::lock_guard lock(mutex_);
  git_root_ = std::move(project_root);
}

// Holding stops Git requests before their credentials are checked; letting go wakes those waiting.
// They are already recorded by then, so a test can wait for the count to rise before it releases
// them.
void AccountTestService::hold_git(bool held) {
  {
    std::lock_guard lock(mutex_);
    git_held_ = held;
  }
  released_.notify_all();
}

// Runs one Git request as a CGI program: the request becomes environment variables and standard
// input, and the output is split into head and body and copied into the response. It blocks its
// handler thread until Git ends or the timeout passes.
void AccountTestService::answer_git(const httplib::Request& request, httplib::Response& response) {
  std::filesystem::path root;
  {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return !git_held_ || stopping_; });
    // The root is copied under the lock so that the lock is free while Git runs; otherwise other
    // requests would stall behind it.
    root = git_root_;
  }
  if (!bearer_ok(request)) {
    response.status = 401;
    response.set_header("WWW-Authenticate", "Bearer");
    return;
  }
  // CGI as Git's own http-backend expects it.
  platform::ProcessCommand command("/usr/bin/git");
  command.arg("http-backend");
  // The query is cut from the raw target to keep its escapes:
  // "/m-x/info/refs?service=git-upload-pack" gives "service=git-upload-pack".
  const std::size_t query = request.target.find('?');
  // http-backend finds the repository by joining GIT_PROJECT_ROOT and PATH_INFO.
  // GIT_HTTP_EXPORT_ALL serves it without a marker file, and REMOTE_USER lets pushes through,
  // which are refused by default for unnamed users. An inherited GIT_DIR would point Git at
  // another repository, so it is removed.
  command.env("GIT_PROJECT_ROOT", root.native())
      .env("GIT_HTTP_EXPORT_ALL", "1")
      .env("REMOTE_USER", "device")
      .env("REMOTE_ADDR", "127.0.0.1")
      .env("REQUEST_METHOD", request.method)
      .env("PATH_INFO", request.path)
      .env("QUERY_STRING", query == std::string::npos ? "" : request.target.substr(query + 1))
      .env("CONTENT_TYPE", request.get_header_value("Content-Type"))
      .env("CONTENT_LENGTH", std::to_string(request.body.size()))
      .env("GIT_PROTOCOL", request.get_header_value("Git-Protocol"))
      .env_remove("GIT_DIR")
      .env_remove("GIT_CONFIG_COUNT")
      .stdin(request.body)
      .timeout(std::chrono::seconds(60));
  // Created by the first Git request and shared by later ones; initialising a local static is
  // thread-safe, so parallel handlers do not create two.
  static const platform::ProcessOwner owner = platform::create_process_host();
  auto output = platform::run_owned_process(owner, command);
  if (!output) {
    response.status = 500;
    return;
  }
  const std::string& text = output->stdout;
  // The head ends at the first blank line, looked for with CR LF endings and then with bare line
  // feeds. For "Status: 404 Not Found\r\n\r\nbody" head_end is 21 and body_start 25.
  std::size_t head_end = text.find("\r\n\r\n");
  std::size_t body_start = head_end == std::string::npos ? std::string::npos : head_end + 4;
  if (head_end == std::string::npos) {
    head_end = text.find("\n\n");
    body_start = head_end == std::string::npos ? std::string::npos : head_end + 2;
  }
  if (head_end == std::string::npos) {
    response.status = 500;
    return;
  }
  // A CGI answer without a Status line means success, so 200 stands unless the head says
  // otherwise.
  response.status = 200;
  std::string content_type = "application/octet-stream";
  std::size_t start = 0;
  while (start < head_end) {
    std::size_t end = text.find('\n', start);
    // The last header line has no line feed before head_end, so its end is clamped there and the
    // body is not read as headers.
    if (end == std::string::npos || end > head_end) end = head_end;
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // Status sets the response code: stoi reads the leading number, so "404 Not Found" gives 404.
    // Content-Type is kept back for set_content, and Content-Length is dropped because the server
    // states the length of the body itself.
    if (name == "Status") {
      response.status = std::stoi(value);
    } else if (name == "Content-Type") {
      content_type = value;
    } else if (name != "Content-Length") {
      response.set_header(name, value);
    }
  }
  response.set_content(text.substr(body_start), content_type);
}

// A copy taken under the lock: later changes do not show in it, and changing it has no effect on
// the service.
AccountTestService::State AccountTestService::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// The change runs while mutex_ is held, so it should only touch the State it is given and not call
// members that lock the same mutex.
void AccountTestService::update(const std::function<void(State&)>& change) {
  std::lock_guard lock(mutex_);
  change(state_);
}

void AccountTestService::handle(const httplib::Request& request, httplib::Response& response) {
  std::string query;
  // The query is put together again from the parsed parameters, so escapes are already decoded and
  // the text can differ from the raw one.
  for (const auto& [name, value] : request.params) {
    if (!query.empty()) query += "&";
    query += name + "=" + value;
  }
  RecordedRequest recorded{request.method,
                           request.path,
                           query,
                           request.get_header_value("Authorization"),
                           request.get_header_value("Content-Type"),
                           request.body};
  std::optional<ScriptedReply> scripted;
  {
    std::lock_guard lock(mutex_);
    // Recorded before any answer is made, so a request that is then held, delayed or left silent
    // can already be seen by the test.
    requests_.push_back(recorded);
    if (auto found = scripts_.find(request.path); found != scripts_.end()) {
      // Copied, because the test may replace or clear the script while this reply is still being
      // sent.
      scripted = found->second;
    }
  }
  bool git = false;
  {
    std::lock_guard lock(mutex_);
    git = !git_root_.empty() && request.path.rfind("/m-", 0) == 0;
  }
  if (scripted) {
    send_scripted(*scripted, response);
  } else if (git) {
    answer_git(request, response);
  } else {
    answer(request.path, request, response);
  }
}

// Applies the waits first, then status and headers, then one of three bodies: byte by byte for
// trickle, in two halves for stall_body, or all at once. If both trickle and stall_body are set,
// trickle wins.
void AccountTestService::send_scripted(const ScriptedReply& reply, httplib::Response& response) {
  std::unique_lock lock(mutex_);
  // A silent reply sends nothing until the service shuts down; the 500 only lets the handler
  // finish.
  if (reply.silent) {
    released_.wait(lock, [this] { return stopping_; });
    response.status = 500;
    return;
  }
  if (reply.delay.count() > 0) {
    released_.wait_for(lock, reply.delay, [this] { return stopping_; });
  }
  lock.unlock();
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  if (reply.trickle.count() > 0) {
    // The provider runs after handle has returned and its copy of the script is gone, so it needs
    // a body of its own instead of a reference into reply.
    const std::string body = reply.body;
    const auto every = reply.trickle;
    response.set_content_provider(
        body.size(), reply.content_type,
        [this, body, every](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // One byte for each call, then a pause: a body of 3 bytes with a pause of 100 ms takes
          // about 300 ms. Returning false at shutdown breaks off the transfer.
          sink.write(body.data() + offset, 1);
          std::unique_lock inner(mutex_);
          released_.wait_for(inner, every, [this] { return stopping_; });
          return !stopping_;
        });
    return;
  }
  if (reply.stall_body.count() == 0) {
    // A 204 with an empty body gets no content or content type; other statuses get both, even when
    // the body is empty.
    if (!reply.body.empty() || reply.status != 204) {
      response.set_content(reply.body, reply.content_type);
    }
    return;
  }
  const std::string body = reply.body;
  const auto stall = reply.stall_body;
  response.set_content_provider(
      body.size(), reply.content_type,
      [this, body, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        // The first call sends half and stalls, the next sends the rest from its offset: "abcdef"
        // goes out as "abc", the pause, then "def". The full length is announced at the start, so
        // the client knows that more is due.
        const std::size_t half = body.size() / 2;
        if (offset == 0) {
          sink.write(body.data(), half);
          std::unique_lock inner(mutex_);
          released_.wait_for(inner, stall, [this] { return stopping_; });
          return !stopping_;
        }
        sink.write(body.data() + offset, body.size() - offset);
        return true;
      });
}

bool AccountTestService::bearer_ok(const httplib::Request& request) const {
  std::lock_guard lock(mutex_);
  // Before the first grant the token is empty, and without this check a bare "Bearer " header
  // would match it.
  return !state_.access_token.empty() &&
         request.get_header_value("Authorization") == "Bearer " + state_.access_token;
}

// Replaces both tokens at once, so the earlier access and refresh tokens stop working as soon as a
// new grant is made. It takes mutex_ itself, so callers must not hold it.
std::string AccountTestService::new_grant() {
  std::lock_guard lock(mutex_);
  state_.access_token = random_token();
  state_.refresh_token = random_token();
  std::string out;
  (void)json::ObjectWriter(out)
      .field("accountId", state_.account_id)
      .field("deviceId", state_.device_id)
      .field("accessToken", state_.access_token)
      .field("refreshToken", state_.refresh_token)
      .field("tokenType", "Bearer")
      .field("expiresIn", state_.expires_in)
      .field("refreshExpiresIn", state_.refresh_expires_in)
      .finish();
  return out;
}

// Built-in answers, tried from top to bottom; a request that fits no branch ends at the 404. Each
// branch reads a copy of the state and writes through update, so the lock is not held while a
// reply is built.
void AccountTestService::answer(const std::string& path, const httplib::Request& request,
                                httplib::Response& response) {
  const bool post = request.method == "POST";
  // The header must match exactly; a POST with another type, or with a charset added, skips the
  // JSON routes and gets 404.
  const bool json_body = request.get_header_value("Content-Type") == "application/json";
  if (path == "/device-auth/start" && post && json_body) {
    auto start = read_body<StartRequest>(request.body);
    if (!start || (start->language != "en" && start->language != "zh-CN")) {
      return reply_json(response, 400, problem("invalid_request"));
    }
    State state = this->state();
    const bool user_code = start->mode == AuthorizationMode::user_code;
    const std::string id =
        user_code ? "request-" + random_token().substr(0, 12) : base::sha256_hex(random_token());
    // Starting a sign-in overwrites the one before, so only the newest request id can be approved.
    // A user-code sign-in leaves the challenge and redirect empty, and the later steps tell the
    // two kinds apart by that.
    update([&](State& s) {
      s.last_request_id = id;
      s.pending_challenge = user_code ? "" : start->code_challenge.value_or("");
      s.pending_redirect = user_code ? "" : start->redirect_uri.value_or("");
      s.pending_state = user_code || !start->state ? "" : std::string(start->state->view());
      s.issued_code.clear();
    });
    std::string uri = state.website_origin + "/" + start->language + "/account/device/?" +
                      (user_code ? "user_code=WXYZ-1234" : "request=" + id);
    std::string out;
    json::ObjectWriter writer(out);
    writer.field("requestId", id).field("authorizationUri", uri);
    if (user_code) writer.field("deviceCode", "device-code").field("userCode", "WXYZ-1234");
    // A browser sign-in has no polling interval.
    (void)writer.field("expiresIn", 600).field("interval", user_code ? 5 : 0).finish();
    return reply_json(response, 200, out);
  }
  // Stands in for the approval page in the browser. Only the end of the path is compared, since it
  // begins with the language, as in "/en/account/device/".
  if (request.method == "GET" && path.ends_with("/account/device/") &&
      request.has_param("request")) {
    State state = this->state();
    // An empty redirect means the latest sign-in uses a user code, so there is nowhere to send the
    // browser.
    if (request.get_param_value("request") != state.last_request_id ||
        state.pending_redirect.empty()) {
      return reply_json(response, 404, problem("not_found"));
    }
    std::string location = state.pending_redirect + "?state=" + state.pending_state;
    if (state.approval == "approve") {
      const std::string code = random_token();
      // Stored before the redirect goes out, because the client may exchange the code as soon as
      // it sees it.
      update([&](State& s) { s.issued_code = code; });
      location += "&code=" + code;
    } else {
      location += "&error=access_denied";
    }
    response.status = 302;
    response.set_header("Location", location);
    return;
  }
  if (path == "/device-auth/exchange" && post && json_body) {
    auto exchange = read_body<ExchangeRequest>(request.body);
    if (!exchange) return reply_json(response, 400, problem("invalid_request"));
    State state = this->state();
    // Without a pending challenge, as after a user-code start, any well-formed exchange is granted
    // at once.
    if (!state.pending_challenge.empty()) {
      // PKCE (S256): the verifier must hash to the challenge of the started sign-in, and the
      // code must be the one its approval issued, once.
      const base::Sha256Digest digest =
          base::sha256(exchange->code_verifier ? exchange->code_verifier->view() : "");
      // The check for an empty issued code is needed: after an exchange it is cleared, and an
      // empty code would otherwise match it.
      if (state.issued_code.empty() || exchange->code.view() != state.issued_code ||
          base64url_encode(digest) != state.pending_challenge) {
        return reply_json(response, 400, problem("device_authorization_rejected"));
      }
      update([](State& s) { s.issued_code.clear(); });
    }
    return reply_json(response, 200, new_grant());
  }
  if (path == "/device-auth/refresh" && post && json_body) {
    auto refresh = read_body<RefreshTokenRequest>(request.body);
    if (!refresh) return reply_json(response, 400, problem("invalid_request"));
    // Each refresh token works once, since new_grant replaces it; a second refresh with the old
    // one gets 401.
    if (refresh->refresh_token.view() != state().refresh_token) {
      return reply_json(response, 401, problem("device_session_rejected"));
    }
    return reply_json(response, 200, new_grant());
  }
  if (path == "/device-auth/logout" && post && json_body) {
    auto logout = read_body<RefreshTokenRequest>(request.body);
    if (!logout) return reply_json(response, 400, problem("invalid_request"));
    // State is left as it is; a test sees the logout among the recorded requests.
    response.status = 204;
    return;
  }
  if (path == "/device-auth/session" && request.method == "GET" &&
      request.get_param_value("cloud_usage") == "1") {
    if (!bearer_ok(request)) return reply_json(response, 401, problem("device_session_rejected"));
    State state = this->state();
    std::string out;
    json::ObjectWriter writer(out);
    writer.field("accountId", state.account_id)
        .field("deviceId", state.device_id)
        .field("email", state.email)
        .field("displayName", state.display_name);
    (void)writer.finish();
    // profile_json holds bare members without braces. The closing brace is taken off, the members
    // are added after a comma and the brace is put back, so {"a":1} with "b":2 becomes
    // {"a":1,"b":2}.
    if (!state.profile_json.empty()) {
      out.pop_back();
      out += "," + state.profile_json + "}";
    }
    return reply_json(response, 200, out);
  }
  if (path == "/device-auth/sync-access" && post && json_body && request.body == "{}") {
    if (!bearer_ok(request)) return reply_json(response, 401, problem("device_session_rejected"));
    const State state = this->state();
    std::string out;
    (void)json::ObjectWriter(out)
        .field("state", state.sync_access_state)
        .field("deviceLimit", 3)
        .field("occupiedSeats", state.occupied_seats)
        .field("verifiedAtUnixMillis", state.sync_access_verified_at)
        .finish();
    return reply_json(response, 200, out);
  }
  if (path.rfind("/sync/", 0) == 0 && post && json_body) {
    // Checked once for all sync routes, so an unknown sync path gets 401 without a valid token and
    // 404 with one.
    if (!bearer_ok(request)) return reply_json(response, 401, problem("device_session_rejected"));
    State state = this->state();
    // The repository path begins with "/m-" and up to 32 characters of the account id, the prefix
    // by which handle sends requests on to Git.
    if (path == "/sync/repository/provision" && request.body == "{}") {
      std::string out;
      (void)json::ObjectWriter(out)
          .field("gitUri",
                 state.sync_origin + "/m-" + state.account_id.substr(0, 32) + "/center-library.git")
          .field("branch", "main")
          .field("generation", state.generation)
          .finish();
      return reply_json(response, 200, out);
    }
    if (path == "/sync/repository/status" && request.body == "{}") {
      return reply_json(response, 200,
                        R"({"generation":)" + std::to_string(state.generation) + "}");
    }
    // Pages hold up to 50 versions and the cursor carries the next index. With 120 versions, an
    // empty cursor gives 0 to 49 and "page-50", that gives 50 to 99 and "page-100", and the last
    // page has 20 and an empty cursor.
    if (path == "/sync/history") {
      auto cursor = single_string_member(request.body, "cursor");
      std::size_t start = 0;
      if (!cursor) return reply_json(response, 400, problem("sync_history_invalid"));
      if (!cursor->empty()) {
        if (cursor->rfind("page-", 0) != 0) {
          return reply_json(response, 400, problem("sync_history_invalid"));
        }
        start = std::stoul(cursor->substr(5));
      }
      std::string versions = "[";
      // A start beyond the history makes end smaller than start, so the loop does not run and the
      // page is empty.
      const std::size_t end = std::min(state.history.size(), start + 50);
      for (std::size_t i = start; i < end; ++i) {
        if (i != start) versions += ",";
        const auto& version = state.history[i];
        (void)json::ObjectWriter(versions)
            .field("revision", version.revision)
            .field("snapshotDigest", version.snapshot_digest)
            .field("acceptedAt", version.accepted_at)
            .field("current", version.current)
            .finish();
      }
      versions += "]";
      const std::string next = end < state.history.size() ? "page-" + std::to_string(end) : "";
      std::string out;
      json::ObjectWriter writer(out);
      writer.field("accountId", state.account_id).field("generation", state.generation);
      // The array is already finished JSON, so it is appended as it stands behind its key instead
      // of being written as a string field.
      writer.key("versions") += versions;
      (void)writer.field("nextCursor", next).finish();
      return reply_json(response, 200, out);
    }
    if (path == "/sync/history/version") {
      auto revision = single_string_member(request.body, "revision");
      if (!revision) return reply_json(response, 400, problem("sync_history_invalid"));
      for (const auto& version : state.history) {
        if (version.revision != *revision) continue;
        std::string out;
        json::ObjectWriter writer(out);
        // The version object is written into the same text as the outer one, so it must be
        // finished before the outer object is closed.
        writer.field("accountId", state.account_id).field("generation", state.generation);
        (void)json::ObjectWriter(writer.key("version"))
            .field("revision", version.revision)
            .field("snapshotDigest", version.snapshot_digest)
            .field("acceptedAt", version.accepted_at)
            .field("current", version.current)
            .finish();
        (void)writer.finish();
        return reply_json(response, 200, out);
      }
      return reply_json(response, 404, problem("sync_history_version_unavailable"));
    }
  }
  reply_json(response, 404, problem("not_found"));
}

}  // namespace corvane::host_services::testing

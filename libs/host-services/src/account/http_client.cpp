#include "corvane/host_services/account/http_client.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "corvane/host_services/account/account_problems.hpp"

namespace corvane::host_services {

struct HttpClient::Roots {
  // The configured roots.
  std::vector<X509*> certificates;
  // The system's roots and the configured ones, made once for every request of the client;
  // none when the system's could not be read, and then each request reads them itself.
  X509_STORE* store = nullptr;
  ~Roots() {
    for (X509* certificate : certificates) X509_free(certificate);
    if (store != nullptr) X509_STORE_free(store);
  }
};

namespace {

using Clock = std::chrono::steady_clock;

struct EasyHandle {
  CURL* handle = curl_easy_init();
  ~EasyHandle() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

// The system's roots, as the library would read them for a request: its default file of
// certificates, parsed, and its default folder of them, looked up when needed. Reading the file
// (some 400 certificates) took tens of milliseconds, and the library did it for every request,
// several a synchronization. Read once a process and again after a day, as long as the
// library's own cache of them would keep them.
struct SystemRoots {
  STACK_OF(X509) * certificates = nullptr;
  std::string folder;
  Clock::time_point read_at;
  ~SystemRoots() {
    if (certificates != nullptr) sk_X509_pop_free(certificates, X509_free);
  }
};

constexpr auto k_system_roots_life = std::chrono::hours(24);

std::shared_ptr<const SystemRoots> read_system_roots() {
  EasyHandle easy;
  if (easy.handle == nullptr) return nullptr;
  char* file = nullptr;
  char* folder = nullptr;
  if (curl_easy_getinfo(easy.handle, CURLINFO_CAINFO, &file) != CURLE_OK ||
      curl_easy_getinfo(easy.handle, CURLINFO_CAPATH, &folder) != CURLE_OK) {
    return nullptr;
  }
  auto roots = std::make_shared<SystemRoots>();
  roots->read_at = Clock::now();
  if (folder != nullptr) roots->folder = folder;
  X509_STORE* parsed = X509_STORE_new();
  if (parsed == nullptr) return nullptr;
  const bool loaded = file == nullptr || X509_STORE_load_file(parsed, file) == 1;
  roots->certificates = X509_STORE_get1_all_certs(parsed);
  X509_STORE_free(parsed);
  ERR_clear_error();
  if (!loaded || roots->certificates == nullptr) return nullptr;
  return roots;
}

std::shared_ptr<const SystemRoots> system_roots() {
  static std::mutex mutex;
  static std::shared_ptr<const SystemRoots> kept;
  std::lock_guard lock(mutex);
  if (!kept || Clock::now() - kept->read_at > k_system_roots_life) kept = read_system_roots();
  return kept;
}

// The store of the system's roots and `configured`, with the verification flags the library
// sets on its own; none when the system's cannot be read.
X509_STORE* trust_store(const std::vector<X509*>& configured) {
  const std::shared_ptr<const SystemRoots> system = system_roots();
  if (!system) return nullptr;
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  bool ok = X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN) == 1;
  for (int i = 0; ok && i < sk_X509_num(system->certificates); ++i) {
    ok = X509_STORE_add_cert(store, sk_X509_value(system->certificates, i)) == 1;
  }
  if (ok && !system->folder.empty()) {
    ok = X509_STORE_load_path(store, system->folder.c_str()) == 1;
  }
  for (X509* certificate : configured) {
    // A configured root that is a system root already is fine.
    if (ok) (void)X509_STORE_add_cert(store, certificate);
  }
  ERR_clear_error();
  if (!ok) {
    X509_STORE_free(store);
    return nullptr;
  }
  return store;
}

bool curl_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

// Header values may hold tabs but no other control character and no DEL.
bool is_header_value(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

struct Transfer {
  std::chrono::milliseconds wait;
  Clock::time_point deadline;
  platform::SecretBuffer body{k_reply_body_limit + 1};
  bool overflowed = false;

  void heard() { deadline = Clock::now() + wait; }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  transfer->heard();
  transfer->body.append(std::string_view(data, bytes));
  if (transfer->body.full()) {
    // One byte past the limit is known: the rest is never read.
    transfer->overflowed = true;
    return 0;
  }
  return bytes;
}

std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->heard();
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return Clock::now() > static_cast<Transfer*>(user)->deadline ? 1 : 0;
}

CURLcode use_store(CURL*, void* ssl_context, void* user) {
  // Shared, not copied: the context holds one more reference to the client's store.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), static_cast<X509_STORE*>(user));
  return CURLE_OK;
}

CURLcode add_roots(CURL*, void* ssl_context, void* user) {
  const auto* roots = static_cast<const std::vector<X509*>*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  for (X509* certificate : *roots) {
    // A root that is already in the store is fine.
    (void)X509_STORE_add_cert(store, certificate);
  }
  ERR_clear_error();
  return CURLE_OK;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() {
    for (curl_slist* node = list; node != nullptr; node = node->next) {
      platform::wipe_bytes(node->data, std::char_traits<char>::length(node->data));
    }
    curl_slist_free_all(list);
  }
  bool add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) return false;
    list = grown;
    return true;
  }
};

std::optional<std::unique_ptr<HttpClient::Roots>> parse_roots(std::string_view pem);

// Whether a failed transfer ended before any of its request was sent. Only https is spoken and
// every request has a handle of its own (no connection is reused), so nothing can be sent
// before this handle's own TLS handshake completed: a failure to resolve, to connect or to
// shake hands, or any failure while the handshake time is still unset, sent nothing.
bool ended_before_sending(CURL* curl, CURLcode performed) {
  switch (performed) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      break;
  }
  curl_off_t handshake_done = 0;
  if (curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &handshake_done) != CURLE_OK) {
    return false;
  }
  return handshake_done == 0;
}

}  // namespace

HttpClient::HttpClient(std::unique_ptr<Roots> roots, HttpTimeouts timeouts)
    : roots_(std::move(roots)), timeouts_(timeouts) {}

HttpClient::~HttpClient() = default;

std::expected<HttpReply, AccountError> HttpClient::send(const ServiceRequest& request) const {
  auto reply = deliver(request);
  if (!reply) return std::unexpected(reply.error().error);
  return std::move(*reply);
}

std::expected<HttpReply, ServiceCallFailure> HttpClient::deliver(
    const ServiceRequest& request) const {
  // Until the transfer starts nothing can have been sent.
  const auto unavailable =
      std::unexpected(ServiceCallFailure{AccountError::ServiceUnavailable, false});
  if (request.invalid() || !curl_ready()) return unavailable;
  EasyHandle easy;
  if (easy.handle == nullptr) return unavailable;
  CURL* curl = easy.handle;

  HeaderList headers;
  if (const auto& authorization = request.authorization()) {
    // Room for the whole line first, so the token is never left behind by a reallocation. The
    // library writes no header anywhere unless asked to trace, which this client never does.
    std::string line;
    line.reserve(16 + authorization->view().size());
    line += "Authorization: ";
    line += authorization->view();
    const bool added = headers.add(line);
    platform::wipe_string(line);
    if (!added) return unavailable;
  }
  if (request.body() && !headers.add("Content-Type: application/json")) return unavailable;

  Transfer transfer{timeouts_.wait, Clock::now() + timeouts_.wait};
  bool ok = curl_easy_setopt(curl, CURLOPT_URL, request.url().c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                              static_cast<long>(timeouts_.connect.count())) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                              static_cast<long>(timeouts_.total.count())) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list) == CURLE_OK;
  if (roots_ && roots_->store != nullptr) {
    // The client's store stands for the library's own reading of the system's roots.
    ok = ok && curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, use_store) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, roots_->store) == CURLE_OK;
  } else if (roots_ && !roots_->certificates.empty()) {
    ok = ok && curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, add_roots) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &roots_->certificates) == CURLE_OK;
  }
  if (request.method() == HttpMethod::post) {
    // Never a null body pointer: the library would then read the body from standard input.
    const std::string_view body = request.body() ? request.body()->view() : std::string_view("");
    ok = ok && curl_easy_setopt(curl, CURLOPT_POST, 1L) == CURLE_OK;
    // Not copied by the library: the request keeps the bytes, and wipes them.
    ok = ok && curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                                static_cast<curl_off_t>(body.size())) == CURLE_OK;
  } else {
    ok = ok && curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  }
  if (!ok) return unavailable;

  const CURLcode performed = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (transfer.overflowed) {
    return HttpReply{static_cast<std::uint16_t>(status), std::move(transfer.body), false};
  }
  if (performed != CURLE_OK || status < 100 || status > 999) {
    return std::unexpected(ServiceCallFailure{AccountError::ServiceUnavailable,
                                              !ended_before_sending(curl, performed)});
  }
  return HttpReply{static_cast<std::uint16_t>(status), std::move(transfer.body), true};
}

namespace {

std::optional<std::unique_ptr<HttpClient::Roots>> parse_roots(std::string_view pem) {
  auto roots = std::make_unique<HttpClient::Roots>();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return std::nullopt;
  ERR_clear_error();
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    roots->certificates.push_back(certificate);
  }
  BIO_free(bio);
  // The loop ends at the end of the text, or at a block that is not a certificate.
  const unsigned long last = ERR_peek_last_error();
  const bool clean_end =
      ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
  ERR_clear_error();
  if (roots->certificates.empty() || !clean_end) return std::nullopt;
  return roots;
}

}  // namespace

std::expected<std::shared_ptr<const HttpClient>, AccountError> build_http_client(
    std::optional<std::string_view> trust_certificate, HttpTimeouts timeouts) {
  auto roots = std::make_unique<HttpClient::Roots>();
  if (trust_certificate) {
    auto parsed = parse_roots(*trust_certificate);
    if (!parsed) return std::unexpected(AccountError::InvalidResponse);
    roots = std::move(*parsed);
  }
  if (!curl_ready()) return std::unexpected(AccountError::ServiceUnavailable);
  roots->store = trust_store(roots->certificates);
  return std::shared_ptr<const HttpClient>(new HttpClient(std::move(roots), timeouts));
}

bool trusts_root(const HttpClient& client, std::string_view certificate_pem) {
  auto parsed = parse_roots(certificate_pem);
  if (!parsed || (*parsed)->certificates.size() != 1) return false;
  X509* wanted = (*parsed)->certificates.front();
  const HttpClient::Roots* roots = client.roots_.get();
  if (roots == nullptr || roots->store == nullptr) {
    // Each request has the library read the system's roots; only the configured ones are known.
    if (roots == nullptr) return false;
    return std::any_of(roots->certificates.begin(), roots->certificates.end(),
                       [&](X509* root) { return X509_cmp(root, wanted) == 0; });
  }
  STACK_OF(X509)* held = X509_STORE_get1_all_certs(roots->store);
  if (held == nullptr) return false;
  bool found = false;
  for (int i = 0; !found && i < sk_X509_num(held); ++i) {
    found = X509_cmp(sk_X509_value(held, i), wanted) == 0;
  }
  sk_X509_pop_free(held, X509_free);
  return found;
}

ServiceRequest& ServiceRequest::with_bearer_auth(std::string_view token) {
  if (!is_header_value(token)) {
    invalid_ = true;
    return *this;
  }
  std::string value;
  value.reserve(8 + token.size());
  value += "Bearer ";
  value += token;
  authorization_ = platform::SecretText(std::move(value));
  return *this;
}

std::expected<ServiceResponse, AccountError> read_service_response(HttpReply reply) {
  if (!reply.complete || reply.body.size() > k_reply_body_limit) {
    return std::unexpected(AccountError::InvalidResponse);
  }
  return ServiceResponse{reply.status, std::move(reply.body)};
}

std::expected<platform::SecretBuffer, AccountError> check_account_response(HttpReply reply) {
  auto response = CORVANE_TRY(read_service_response(std::move(reply)));
  if (response.status >= 200 && response.status <= 299) return std::move(response.body);
  return std::unexpected(account_problem_error(response.body.view()));
}

}  // namespace corvane::host_services

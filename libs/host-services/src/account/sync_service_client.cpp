/*
 * Talks to the sync service over HTTPS to provision a repository, ask for its generation, and read
 * the history of accepted versions. The public calls share one path: post checks the credentials,
 * sends a JSON body and returns the body of a 200 reply, which the caller then parses and checks
 * against what it asked for. Transport, service and content failures all come back as a
 * SnapshotRemoteError. Clients are built by new_sync_service_client, which prepares the endpoint
 * that request paths are resolved against.
 */
#include "corvane/host_services/account/sync_service_client.hpp"

#include "account/json_support.hpp"
#include "corvane/base/hex.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/host_services/account/account_problems.hpp"
#include "corvane/host_services/account/base64url.hpp"
#include "corvane/host_services/account/device_auth_records.hpp"
#include "corvane/host_services/account/rfc3339.hpp"
#include "corvane/sync_contracts/sync_identity.hpp"

namespace corvane::host_services {
namespace {

using RemoteKind = SnapshotRemoteError::Kind;

// The request paths below are resolved against the provision endpoint. With an endpoint path of
// /sync/repository/provision, "status" replaces the last segment and gives
// /sync/repository/status, while the history paths begin with a slash and so start at the root.
constexpr std::string_view k_provision_path = "sync/repository/provision";
constexpr std::string_view k_provision = "provision";
constexpr std::string_view k_status = "status";
constexpr std::string_view k_history = "/sync/history";
constexpr std::string_view k_history_version = "/sync/history/version";
using sync_contracts::k_main_branch;
using sync_contracts::k_repository_name;
using sync_contracts::k_repository_namespace;
constexpr std::size_t k_namespace_bytes = 32;

std::unexpected<SnapshotRemoteError> failure(RemoteKind kind) {
  return std::unexpected(SnapshotRemoteError(kind));
}

std::unexpected<SnapshotRemoteError> account_failure(AccountError error) {
  return std::unexpected(SnapshotRemoteError::account(error));
}

// Holds a view, so the caller's text must outlive the request. The body lives as a temporary for
// the length of the post call, which is long enough.
struct CursorBody {
  std::string_view cursor;
};
json::Status write_json(std::string& out, const CursorBody& body) {
  return json::ObjectWriter(out).field("cursor", body.cursor).finish();
}
// The 16 covers the fixed text around the value: {"cursor":""} has 13 characters and
// {"revision":""} has 15. A longer member name would need a larger number.
std::size_t json_size_bound(const CursorBody& body) { return 16 + json_string_bound(body.cursor); }

struct RevisionBody {
  std::string_view revision;
};
json::Status write_json(std::string& out, const RevisionBody& body) {
  return json::ObjectWriter(out).field("revision", body.revision).finish();
}
std::size_t json_size_bound(const RevisionBody& body) {
  return 16 + json_string_bound(body.revision);
}

// The history checks' refusal as the client reports it: the remote error of the same name.
std::expected<void, SnapshotRemoteError> answer_checked(
    std::expected<void, sync_contracts::HistoryAnswerError> checked) {
  if (checked) return {};
  return failure(checked.error() == sync_contracts::HistoryAnswerError::BindingMismatch
                     ? RemoteKind::BindingMismatch
                     : RemoteKind::ResponseInvalid);
}

// Replaces the reply's time text with microseconds since the Unix epoch. A time that
// accepted_at_unix_micros refuses makes the reply invalid.
std::expected<SnapshotHistoryVersion, SnapshotRemoteError> converted(sync_reply::Version version) {
  auto micros = accepted_at_unix_micros(version.accepted_at);
  if (!micros) return failure(RemoteKind::ResponseInvalid);
  return SnapshotHistoryVersion{std::move(version.revision), std::move(version.snapshot_digest),
                                *micros, version.current};
}

}  // namespace

std::optional<std::uint64_t> accepted_at_unix_micros(std::string_view text) {
  auto instant = parse_rfc3339(text);
  // Finer fractions are refused, not rounded: 1500 nanoseconds leave a remainder of 500 and fail,
  // while 1000 nanoseconds become one microsecond.
  if (!instant || instant->nanoseconds % 1000 != 0) return std::nullopt;
  const std::int64_t micros = instant->unix_seconds * 1000000 + instant->nanoseconds / 1000;
  // The epoch itself gives 0 and is refused, as are earlier instants, so the smallest result is 1.
  // The lower bound is tested before the cast to an unsigned type.
  if (micros < 1 ||
      static_cast<std::uint64_t>(micros) > sync_contracts::k_latest_acceptance_micros) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(micros);
}

// The address is the sync origin, the namespace prefix, the first 32 characters of the account id
// and the repository name, joined without separators. Replies and stored access records are
// compared with it exactly.
std::string SyncServiceClient::expected_git_uri(std::string_view account_id) const {
  return sync_origin_text_ + std::string(k_repository_namespace) +
         std::string(account_id.substr(0, k_namespace_bytes)) + std::string(k_repository_name);
}

template <typename Body>
std::expected<platform::SecretBuffer, SnapshotRemoteError> SyncServiceClient::post(
    std::string_view account_id, std::string_view access_token, std::string_view path,
    const Body& body) const {
  // Nothing is sent unless the account id is 64 lower-case hex digits and the token is in
  // canonical form.
  if (!base::is_lower_hex(account_id, 64) || !is_canonical_token(access_token)) {
    return account_failure(AccountError::CredentialsInvalid);
  }
  auto url = Url::parse(path, provision_endpoint_);
  if (!url) return failure(RemoteKind::ResponseInvalid);
  auto reply = http_->send(
      ServiceRequest(HttpMethod::post, *url).with_bearer_auth(access_token).with_json_body(body));
  if (!reply) return failure(RemoteKind::Unavailable);
  auto response = read_service_response(std::move(*reply));
  if (!response) {
    // A malformed reply is told apart from a failure to read one, which is reported as Unavailable
    // just like a failed send.
    return failure(response.error() == AccountError::InvalidResponse ? RemoteKind::ResponseInvalid
                                                                     : RemoteKind::Unavailable);
  }
  // Only 200 is an answer here; the body of any other reply is only looked at for its problem.
  if (response->status != 200) {
    return std::unexpected(sync_problem_error(response->status, response->body.view()));
  }
  return std::move(response->body);
}

std::expected<SnapshotRepositoryAccess, SnapshotRemoteError>
SyncServiceClient::provision_repository(std::string_view account_id,
                                        std::string_view access_token) const {
  const auto body = CORVANE_TRY(post(account_id, access_token, k_provision, EmptyBody{}));
  auto prepared = parse_prepared_json(body.view());
  // By now post has accepted the account id, so it is long enough to cut. A reply that names
  // another repository or branch, or generation zero, is refused instead of being handed on.
  if (!prepared || prepared->git_uri != expected_git_uri(account_id) ||
      prepared->branch != k_main_branch || prepared->generation == 0) {
    return failure(RemoteKind::ResponseInvalid);
  }
  return SnapshotRepositoryAccess{std::string(account_id), std::move(prepared->git_uri),
                                  std::move(prepared->branch), prepared->generation};
}

std::expected<std::uint64_t, SnapshotRemoteError> SyncServiceClient::repository_status(
    const SnapshotRepositoryAccess& access, std::string_view access_token) const {
  // The namespace takes the identifier's first 32 bytes, which must end on a character boundary.
  const std::string_view account_id = access.account_id;
  // The length is tested first because substr throws when its start lies past the end of the text.
  const bool splits = account_id.size() >= k_namespace_bytes &&
                      base::is_valid_utf8(account_id.substr(0, k_namespace_bytes)) &&
                      base::is_valid_utf8(account_id.substr(k_namespace_bytes));
  // Checked before the request, so an access record made for another sync origin, account or
  // branch ends in BindingMismatch without any traffic.
  if (!splits || access.git_uri != expected_git_uri(account_id) || access.branch != k_main_branch ||
      access.generation == 0) {
    return failure(RemoteKind::BindingMismatch);
  }
  const auto body = CORVANE_TRY(post(account_id, access_token, k_status, EmptyBody{}));
  auto current = parse_current_json(body.view());
  if (!current || current->generation == 0) return failure(RemoteKind::ResponseInvalid);
  // The service's current generation is returned as it is; it is not compared with
  // access.generation here.
  return current->generation;
}

std::expected<SnapshotHistoryPage, SnapshotRemoteError> SyncServiceClient::list_history_page(
    std::string_view account_id, std::string_view access_token, std::string_view cursor) const {
  if (!sync_contracts::is_valid_history_cursor(cursor))
    return failure(RemoteKind::HistoryInvalidRequest);
  const auto body = CORVANE_TRY(post(account_id, access_token, k_history, CursorBody{cursor}));
  auto reply = parse_history_page_json(body.view());
  if (!reply) return failure(RemoteKind::ResponseInvalid);
  SnapshotHistoryPage page{
      std::move(reply->account_id), reply->generation, {}, std::move(reply->next_cursor)};
  page.versions.reserve(reply->versions.size());
  for (auto& version : reply->versions) {
    // One version with an unusable time fails the whole page, so a caller does not get a list with
    // silent gaps.
    page.versions.push_back(CORVANE_TRY(converted(std::move(version))));
  }
  // Runs on the converted page because the check works with the client's own types. It also
  // receives the account id that was asked for, and a mismatch stays distinct from an invalid
  // reply.
  CORVANE_TRY(answer_checked(sync_contracts::validate_history_page(page, account_id)));
  return page;
}

std::expected<SnapshotHistoryLookup, SnapshotRemoteError> SyncServiceClient::lookup_history_version(
    std::string_view account_id, std::string_view access_token, std::string_view revision) const {
  const auto body =
      CORVANE_TRY(post(account_id, access_token, k_history_version, RevisionBody{revision}));
  auto reply = parse_history_lookup_json(body.view());
  if (!reply) return failure(RemoteKind::ResponseInvalid);
  SnapshotHistoryLookup lookup{std::move(reply->account_id), reply->generation,
                               CORVANE_TRY(converted(std::move(reply->version)))};
  // The lookup is checked against both the account and the revision of the request before it is
  // returned.
  CORVANE_TRY(answer_checked(
      sync_contracts::verify_history_version_response(lookup, account_id, revision)));
  return lookup;
}

// Both origins must parse before the HTTP client is built. The service origin gives the endpoint
// for requests, while the sync origin is kept as text for expected_git_uri and is not contacted
// here.
std::expected<std::shared_ptr<SyncServiceClient>, SnapshotRemoteError> new_sync_service_client(
    std::string_view service_origin, std::string_view sync_origin,
    std::optional<std::string_view> trust_certificate, HttpTimeouts timeouts) {
  auto service = parse_https_origin(service_origin);
  if (!service) return account_failure(service.error());
  auto provision = endpoint_url(*service, k_provision_path);
  if (!provision) return failure(RemoteKind::ResponseInvalid);
  auto sync = parse_https_origin(sync_origin);
  if (!sync) return account_failure(sync.error());
  auto http = build_http_client(trust_certificate, timeouts);
  if (!http) return account_failure(http.error());
  return std::make_shared<SyncServiceClient>(std::move(*provision), service_origin_text(*sync),
                                             std::move(*http));
}

}  // namespace corvane::host_services

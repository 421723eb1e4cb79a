/*
 * Writes device sign-in records as JSON text and reads them back, with one pair of functions for
 * each record that travels both ways. A writer and its reader must agree on key names, and the
 * order of fields counts as well, because records may also arrive in array form. The size bounds
 * in the middle follow the request writers, so a new request field belongs in the writer, the
 * reader and the bound. Parsing a reply body ends in the matching reader here, which checks shape
 * and leaves meaning to the caller.
 */
#include "corvane/host_services/account/device_auth_records.hpp"

#include <array>

#include "account/json_support.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::host_services {
namespace {

// One table serves writing, reading and naming, so a mode added here is known to all three at
// once.
constexpr std::array<json::EnumName<AuthorizationMode>, 2> k_modes = {{
    {"browser", AuthorizationMode::browser},
    {"user_code", AuthorizationMode::user_code},
}};

json::Status read_mode(json::Reader& reader, AuthorizationMode& out) {
  return json::read_enum<AuthorizationMode>(reader, out, k_modes);
}

json::Status write_mode(std::string& out, AuthorizationMode mode) {
  return detail::write_enum<AuthorizationMode>(out, mode, k_modes);
}

}  // namespace

std::string_view authorization_mode_name(AuthorizationMode mode) {
  return json::enum_name<AuthorizationMode>(mode, k_modes);
}

json::Status write_json(std::string& out, const StartRequest& request) {
  json::ObjectWriter writer(out);
  // The key goes first: writer.key puts down the name and hands back the text to which the mode's
  // value is then appended.
  write_mode(writer.key("mode"), request.mode);
  return writer.field("installationKey", request.installation_key)
      .field("deviceName", request.device_name)
      .field("platform", request.platform)
      .field("language", request.language)
      .field_if_present("codeChallenge", request.code_challenge)
      .field_if_present("redirectUri", request.redirect_uri)
      .field_if_present("state", request.state)
      .finish();
}

json::Status write_json(std::string& out, const ExchangeRequest& request) {
  json::ObjectWriter writer(out);
  write_mode(writer.key("mode"), request.mode);
  return writer.field("code", request.code)
      .field_if_present("codeVerifier", request.code_verifier)
      .finish();
}

json::Status write_json(std::string& out, const RefreshTokenRequest& request) {
  return json::ObjectWriter(out).field("refreshToken", request.refresh_token).finish();
}

// Appends to whatever the text already holds, like the other writers. The two characters are what
// json_size_bound gives for this record.
json::Status write_json(std::string& out, const EmptyBody&) {
  out += "{}";
  return {};
}

namespace {

// Keys, punctuation and the mode's name.
constexpr std::size_t k_record_overhead = 256;

// These overloads let the sums below treat plain, secret and optional text alike. The secret one
// measures through a view, so no second copy of the secret is made.
std::size_t bound(std::string_view text) { return json_string_bound(text); }
std::size_t bound(const SecretText& text) { return json_string_bound(text.view()); }
template <typename T>
std::size_t bound(const std::optional<T>& value) {
  // An absent value costs nothing because the writer leaves out its key too.
  return value ? bound(*value) : 0;
}

}  // namespace

// An upper bound, not the exact length. The eight keys come to 74 letters, so they fit in the
// fixed overhead along with their punctuation and the mode's name; only the texts that vary are
// added. A text field missing from this sum could make the result too small.
std::size_t json_size_bound(const StartRequest& request) {
  return k_record_overhead + bound(request.installation_key) + bound(request.device_name) +
         bound(request.platform) + bound(request.language) + bound(request.code_challenge) +
         bound(request.redirect_uri) + bound(request.state);
}

// For a request without a verifier this is 256 plus the bound of the code, the last term being 0.
std::size_t json_size_bound(const ExchangeRequest& request) {
  return k_record_overhead + bound(request.code) + bound(request.code_verifier);
}

std::size_t json_size_bound(const RefreshTokenRequest& request) {
  return k_record_overhead + bound(request.refresh_token);
}

std::size_t json_size_bound(const EmptyBody&) { return 2; }

// A code that is absent is left out altogether rather than written as null, which the reader
// accepts since both are optional there.
json::Status write_json(std::string& out, const StartResponse& response) {
  return json::ObjectWriter(out)
      .field("requestId", response.request_id)
      .field("authorizationUri", response.authorization_uri)
      .field_if_present("deviceCode", response.device_code)
      .field_if_present("userCode", response.user_code)
      .field("expiresIn", response.expires_in)
      .field("interval", response.interval)
      .finish();
}

json::Status write_json(std::string& out, const GrantResponse& response) {
  return json::ObjectWriter(out)
      .field("accountId", response.account_id)
      .field("deviceId", response.device_id)
      .field("accessToken", response.access_token)
      .field("refreshToken", response.refresh_token)
      .field("tokenType", response.token_type)
      .field("expiresIn", response.expires_in)
      .field("refreshExpiresIn", response.refresh_expires_in)
      .finish();
}

json::Status write_json(std::string& out, const Problem& problem) {
  return json::ObjectWriter(out).field("code", problem.code).finish();
}

// An unknown key fails the read, as does a mode that is not in k_modes. The last three fields may
// be missing whatever the mode is; this reader does not weigh them against it.
json::Status read_json(json::Reader& reader, StartRequest& out) {
  return json::RecordReader("StartRequest", json::UnknownFields::reject)
      .required("mode", out.mode, read_mode)
      .required("installationKey", out.installation_key)
      .required("deviceName", out.device_name)
      .required("platform", out.platform)
      .required("language", out.language)
      .optional_defaulted("codeChallenge", out.code_challenge)
      .optional_defaulted("redirectUri", out.redirect_uri)
      .optional_defaulted("state", out.state)
      .read(reader);
}

json::Status read_json(json::Reader& reader, ExchangeRequest& out) {
  return json::RecordReader("ExchangeRequest", json::UnknownFields::reject)
      .required("mode", out.mode, read_mode)
      .required("code", out.code)
      .optional_defaulted("codeVerifier", out.code_verifier)
      .read(reader);
}

json::Status read_json(json::Reader& reader, RefreshTokenRequest& out) {
  return json::RecordReader("RefreshTokenRequest", json::UnknownFields::reject)
      .required("refreshToken", out.refresh_token)
      .read(reader);
}

// A missing interval reads as 0, while a missing lifetime fails. In array form, five values fill
// everything up to expiresIn and leave the interval at 0. Whether the user code had to be there
// depends on the mode of the request, so that is settled later by the client.
json::Status read_json(json::Reader& reader, StartResponse& out) {
  // The two codes may be left out at the end of the array form too; the lifetime after them
  // may not, so an array needs at least five values.
  return json::RecordReader("StartResponse", json::UnknownFields::reject)
      .required("requestId", out.request_id)
      .required("authorizationUri", out.authorization_uri)
      .optional_defaulted("deviceCode", out.device_code)
      .optional_defaulted("userCode", out.user_code)
      .required("expiresIn", out.expires_in)
      .defaulted("interval", out.interval, std::uint64_t{0})
      .read(reader);
}

// All seven fields must be present, but their contents are not judged here: check_grant looks at
// the token type and the form of both tokens.
json::Status read_json(json::Reader& reader, GrantResponse& out) {
  return json::RecordReader("GrantResponse", json::UnknownFields::reject)
      .required("accountId", out.account_id)
      .required("deviceId", out.device_id)
      .required("accessToken", out.access_token)
      .required("refreshToken", out.refresh_token)
      .required("tokenType", out.token_type)
      .required("expiresIn", out.expires_in)
      .required("refreshExpiresIn", out.refresh_expires_in)
      .read(reader);
}

// The one reader here that skips unknown keys, so a problem reply may carry further details and
// still yield its code.
json::Status read_json(json::Reader& reader, Problem& out) {
  return json::RecordReader("Problem", json::UnknownFields::skip)
      .required("code", out.code)
      .read(reader);
}

// The record type given to the template selects the reader above; the caller gets either a whole
// record or an error.
json::Result<StartResponse> parse_start_response(std::string_view body) {
  return json::read_stored_record<StartResponse>(body);
}

json::Result<GrantResponse> parse_grant_response(std::string_view body) {
  return json::read_stored_record<GrantResponse>(body);
}

json::Result<Problem> parse_problem(std::string_view body) {
  return json::read_stored_record<Problem>(body);
}

}  // namespace corvane::host_services

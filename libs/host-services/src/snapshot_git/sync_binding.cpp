#include "corvane/host_services/snapshot_git/sync_binding.hpp"

#include "corvane/base/hex.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::host_services {
namespace {

constexpr std::string_view k_https = "https://";
constexpr std::size_t k_max_address_bytes = 2048;

// No White_Space character and none of "#", "?", "@", "\".
bool plain_address_text(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size()) {
    auto code_point = base::decode_utf8_at(text, position);
    if (!code_point) return false;
    if (base::is_unicode_white_space(*code_point)) return false;
    if (*code_point == '#' || *code_point == '?' || *code_point == '@' || *code_point == '\\') {
      return false;
    }
  }
  return true;
}

bool https_address(std::string_view text) {
  return text.size() >= k_https.size() && text.size() <= k_max_address_bytes &&
         text.starts_with(k_https) && plain_address_text(text);
}

}  // namespace

std::expected<void, SnapshotBaselineError> SnapshotSyncBinding::validate() const {
  auto invalid = std::unexpected(SnapshotBaselineError::Invalid);
  if (!base::is_lower_hex(account_id, 64) || generation == 0) return invalid;
  if (!https_address(service_origin) || !https_address(git_uri)) return invalid;
  std::string_view host = std::string_view(service_origin).substr(k_https.size());
  if (host.empty() || host.find('/') != std::string_view::npos) return invalid;
  std::string suffix = "/m-" + account_id.substr(0, 32) + "/center-library.git";
  if (!git_uri.ends_with(suffix)) return invalid;
  return {};
}

bool SnapshotSyncBinding::same_target(const SnapshotSyncBinding& other) const {
  return account_id == other.account_id && service_origin == other.service_origin &&
         git_uri == other.git_uri;
}

json::Status read_json(json::Reader& reader, SnapshotSyncBinding& out) {
  return json::RecordReader("SnapshotSyncBinding", json::UnknownFields::reject)
      .required("accountId", out.account_id)
      .required("serviceOrigin", out.service_origin)
      .required("gitUri", out.git_uri)
      .required("generation", out.generation)
      .read(reader);
}

json::Status write_json(std::string& out, const SnapshotSyncBinding& binding) {
  return json::ObjectWriter(out)
      .field("accountId", binding.account_id)
      .field("serviceOrigin", binding.service_origin)
      .field("gitUri", binding.git_uri)
      .field("generation", binding.generation)
      .finish();
}

std::string binding_json(const SnapshotSyncBinding& binding) {
  std::string out;
  // A binding holds no path, so writing cannot fail.
  (void)write_json(out, binding);
  return out;
}

}  // namespace corvane::host_services

// URLs of the http and https schemes, parsed, resolved against a base and written out exactly as
// the WHATWG URL Standard does for them: leading and trailing controls and spaces stripped, tabs
// and line breaks removed, "\" read as "/", scheme and host in lower case, percent-escaped host
// letters decoded, IPv4 hosts in any of their notations and IPv6 hosts written in their
// shortest form, the default port dropped, "." and ".." segments resolved, and every component
// percent-encoded with its own set.
//
// Deliberately partial: every other scheme is refused, and so is a host with characters beyond
// ASCII (internationalized domain names are not needed for the account service's own origins).
// Values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::host_services {

class Url {
 public:
  // An absolute URL, or nullopt when `input` is not one (or not http or https).
  static std::optional<Url> parse(std::string_view input);
  // `input` resolved as a reference relative to `base`.
  static std::optional<Url> parse(std::string_view input, const Url& base);

  // The whole URL as text.
  std::string serialize() const;

  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::optional<std::string>& password() const { return password_; }
  // The host as written in the URL: a lower-case name, a dotted IPv4 address or "[...]".
  const std::string& host() const { return host_; }
  // Absent for the scheme's default port.
  std::optional<std::uint16_t> port() const { return port_; }
  // The path as written: "/" and the segments joined by "/".
  std::string path() const;
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // Appends `name`=`value` to the query, both form-encoded (space as "+"), separated from an
  // earlier pair by "&"; a URL without a query gets one.
  void append_query_pair(std::string_view name, std::string_view value);

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class UrlParser;

  std::string scheme_;
  std::string username_;
  std::optional<std::string> password_;
  std::string host_;
  std::optional<std::uint16_t> port_;
  std::vector<std::string> path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace corvane::host_services

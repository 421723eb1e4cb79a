// The built-in GitHub source extension: repositories of github.com, given as an HTTPS
// address, an SCP-like SSH address or an SSH URL, with or without ".git". The host fetches
// them with Git; this guest only names them and plans each step.
#include "base.hpp"
#include "json.hpp"
#include "path.hpp"

namespace corvane::guest {
namespace {

constexpr Str k_provider_id = "github";
constexpr Str k_host = "github.com";

// On success the text is the JSON the host gets back; on failure it is a short error code such as
// "invalid_input". request_answer turns the flag into the tag of the returned area.
struct Answer {
  bool ok;
  Str text;
};
Answer success(Str text) { return Answer{true, text}; }
Answer failure(Str text) { return Answer{false, text}; }

// A repository of the public host.
struct Location {
  // Owner and repository keep the letter case of the address, as do the remote and the name built
  // from them. Only provider_key is lowered.
  Str owner;
  Str repository;
  Str remote;        // the HTTPS address the host fetches
  Str provider_key;  // "github.com/owner/repository", lower case
  Str name;          // "owner/repository"
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Writes into a new allocation of s.n bytes and leaves the input as it was. Only A to Z change,
// and no terminator is added, so the result must be used with its length.
Str lowercase(Str s) {
  char* out = static_cast<char*>(allocate(s.n));
  for (uint32_t i = 0; i < s.n; ++i) out[i] = lower(s[i]);
  return Str(out, s.n);
}

bool equal_ignoring_case(Str a, Str b) {
  // The length test comes first so that the loop can index both texts by a.n.
  if (a.n != b.n) return false;
  for (uint32_t i = 0; i < a.n; ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool starts_with_ignoring_case(Str s, Str prefix) {
  return s.n >= prefix.n && equal_ignoring_case(s.prefix(prefix.n), prefix);
}

// A path segment the host's Git remote rules accept: ASCII letters, digits, "-", "." and "_".
bool valid_segment(Str s) {
  // "." and ".." consist of allowed characters and would pass the loop below, yet as path segments
  // they would change which address the remote names.
  if (s.empty() || s == Str(".") || s == Str("..")) return false;
  for (uint32_t i = 0; i < s.n; ++i) {
    char c = s[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool valid_host(Str host) {
  return equal_ignoring_case(host, k_host) || equal_ignoring_case(host, Str("www.github.com"));
}

// "owner/repository" with an optional ".git" and one optional trailing "/".
bool read_repository_path(Str path, Location& out) {
  // The slash has to go before the suffix: "acme/tool.git/" becomes "acme/tool.git" and then
  // "acme/tool". In the other order the ".git" would not be at the end and would stay in the name.
  if (path.ends_with(Str("/"))) path = path.prefix(path.n - 1);
  if (path.n > 4 && path.ends_with(Str(".git"))) path = path.prefix(path.n - 4);
  int32_t slash = path.find('/');
  // Refuses a path without a slash as well as one that starts with it, which would leave the owner
  // empty. Only the first slash splits, so in "acme/tool/tree/main" the repository is
  // "tool/tree/main", which valid_segment refuses for its slashes.
  if (slash <= 0) return false;
  Str owner = path.prefix(static_cast<uint32_t>(slash));
  Str repository = path.from(static_cast<uint32_t>(slash) + 1);
  if (!valid_segment(owner) || !valid_segment(repository)) return false;
  // The result is filled in only after every check has passed, so a refused path leaves it
  // untouched.
  out.owner = owner;
  out.repository = repository;
  // The remote is built anew from the two segments, so the SSH forms end up as the same HTTPS
  // address as the web form.
  out.remote = concat("https://github.com/", owner, "/", repository);
  // Lowered so that addresses differing only in case share one key: "Acme/Tool" and "acme/tool"
  // both give "github.com/acme/tool".
  out.provider_key = lowercase(concat("github.com/", owner, "/", repository));
  out.name = concat(owner, "/", repository);
  return true;
}

}  // namespace

// The repository a text names, or false.
bool location(Str text, Location& out) {
  Str url = trim_white_space(text);
  Str rest;
  if (starts_with_ignoring_case(url, Str("https://"))) {
    rest = url.from(8);
  } else if (starts_with_ignoring_case(url, Str("ssh://git@"))) {
    rest = url.from(10);
  } else if (url.starts_with(Str("git@"))) {
    Str after = url.from(4);
    int32_t colon = after.find(':');
    if (colon <= 0 || !valid_host(after.prefix(static_cast<uint32_t>(colon)))) return false;
    return read_repository_path(after.from(static_cast<uint32_t>(colon) + 1), out);
  } else {
    return false;
  }
  int32_t slash = rest.find('/');
  // Everything before the first slash must equal the host, so an address with a port or with a
  // user name before the host, as in "github.com:443/acme/tool", is refused.
  if (slash <= 0 || !valid_host(rest.prefix(static_cast<uint32_t>(slash)))) return false;
  return read_repository_path(rest.from(static_cast<uint32_t>(slash) + 1), out);
}

// The "url" of the user's add input (an object of texts).
bool input_url(Str input, Str& url) {
  Json json(input);
  Str key;
  bool found = false;
  if (!json.begin_object()) return false;
  while (json.next_member(key)) {
    // A "url" that is not a text is skipped like an unknown member, so the input then fails for
    // having none. If the member occurs twice, the later text replaces the earlier one.
    if (key == Str("url") && json.peek() == '"') {
      found = json.string(url);
    } else {
      json.skip();
    }
  }
  return json.done() && found;
}

struct PlanOptions {
  Str locator;
  Str name;
  // Plans for adding and refreshing keep this default. An empty reference makes access_plan leave
  // the member out.
  Str reference = "HEAD";
  Str subpath;
  // Kept apart from the text because an empty subpath is valid and, once saved, is still written
  // to the plan.
  bool has_subpath = false;
  bool restored = false;  // carries configurationRestoredVersion 1
};

// One SourceAccessPlan for a repository.
Str access_plan(const Location& where, const PlanOptions& options) {
  Buf buffer;
  JsonWriter out(buffer);
  out.begin_object();
  out.member("backend", "git");
  out.member("providerKey", where.provider_key);
  out.member("name", options.name.empty() ? where.name : options.name);
  out.member("locator", options.locator);
  out.member("remote", options.locator);
  if (!options.reference.empty()) out.member("reference", options.reference);
  if (options.has_subpath) out.member("subpath", options.subpath);
  out.key("providerState");
  out.begin_object();
  out.key("version");
  out.number(1);
  out.end_object();
  out.key("metadata");
  out.begin_object();
  out.key("version");
  out.number(1);
  out.end_object();
  if (options.restored) {
    out.key("configurationRestoredVersion");
    out.number(1);
  }
  out.end_object();
  return buffer.view();
}

namespace {

bool valid_reference(Str reference) {
  // A leading "-" is refused because a Git command line would take such a name for an option.
  if (reference.empty() || reference[0] == '-') return false;
  for (uint32_t i = 0; i < reference.n; ++i) {
    char c = reference[i];
    if (c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') return false;
  }
  return true;
}

bool valid_subpath(Str subpath) {
  if (subpath.empty()) return true;
  if (subpath[0] == '/' || subpath.find('\\') >= 0) return false;
  PathComponents parts(subpath);
  Str part;
  bool first = true;
  while (parts.next(part)) {
    // ".." is refused at any depth, as it could lead out of the repository; "." is refused only as
    // the first component.
    if (part == Str("..") || (first && part == Str("."))) return false;
    for (uint32_t i = 0; i < part.n; ++i)
      if (static_cast<unsigned char>(part[i]) < 0x20) return false;
    first = false;
  }
  return true;
}

Answer normalize_input(Str input) {
  Str url;
  Location where;
  if (!input_url(input, url) || !location(url, where)) return failure("invalid_input");
  Buf buffer;
  JsonWriter out(buffer);
  out.begin_object();
  out.member("providerKey", where.provider_key);
  out.key("canonicalInput");
  out.begin_object();
  out.member("url", where.remote);
  out.end_object();
  out.end_object();
  return success(buffer.view());
}

Answer plan_add(Str input) {
  Str url;
  Location where;
  if (!input_url(input, url) || !location(url, where)) return failure("invalid_input");
  PlanOptions options;
  // The name stays empty here, so access_plan falls back to "owner/repository".
  options.locator = where.remote;
  return success(access_plan(where, options));
}

// The saved source's members that a plan repeats.
struct SavedSource {
  // Only source_id and locator are required by read_saved_source. The other texts stay empty when
  // the input lacks them.
  Str source_id;
  Str provider_key;
  Str name;
  Str locator;
  Str revision;
};

bool read_saved_source(Json& json, SavedSource& out) {
  bool have_locator = false;
  bool have_id = false;
  Str key;
  if (!json.begin_object()) return false;
  while (json.next_member(key)) {
    // The type is looked at before the value is read, so a known member of another type falls
    // through to skip. Each branch has to consume the value, or next_member would not stand at the
    // next key.
    char c = json.peek();
    if (key == Str("source_id") && c == '"') {
      have_id = json.string(out.source_id);
    } else if (key == Str("provider_key") && c == '"') {
      json.string(out.provider_key);
    } else if (key == Str("name") && c == '"') {
      json.string(out.name);
    } else if (key == Str("locator") && c == '"') {
      have_locator = json.string(out.locator);
    } else if (key == Str("revision") && c == '"') {
      json.string(out.revision);
    } else {
      json.skip();
    }
  }
  // Asks for ok and not done, since plan_read calls this for an object nested in a larger one. A
  // caller that passes the whole input, as plan_refresh does, checks done itself.
  return json.ok() && have_locator && have_id;
}

struct Restore {
  // Zero stands for a missing version and fails the test for version 1 in plan_restore.
  uint64_t format_version = 0;
  Str resolved_locator;
  bool have_resolved = false;
  Str provider_id;
  Str name;
  uint64_t configuration_version = 0;
  bool have_configuration_version = false;
  Str locator_type;
  Str reference;
  bool has_reference = false;
  Str subpath;
  bool has_subpath = false;
  // Starts true because a restore without any configuration is accepted; read_restore_source
  // clears it at the first member it does not know.
  bool configuration_valid = true;
};

bool read_restore_source(Json& json, Restore& r) {
  Str key;
  if (!json.begin_object()) return false;
  while (json.next_member(key)) {
    char c = json.peek();
    if (key == Str("providerId") && c == '"') {
      json.string(r.provider_id);
    } else if (key == Str("name") && c == '"') {
      json.string(r.name);
    } else if (key == Str("configurationVersion") && c >= '0' && c <= '9') {
      r.have_configuration_version = json.u64(r.configuration_version);
    } else if (key == Str("locator") && c == '{') {
      json.begin_object();
      Str member;
      while (json.next_member(member)) {
        // Only the type is taken from the saved locator. The address to use comes from
        // "resolvedLocator" beside the source.
        if (member == Str("type") && json.peek() == '"') {
          json.string(r.locator_type);
        } else {
          json.skip();
        }
      }
    } else if (key == Str("configuration") && c == '{') {
      json.begin_object();
      Str member;
      while (json.next_member(member)) {
        char v = json.peek();
        if (member == Str("reference")) {
          // A value that is not a text, such as null, counts as no reference and does not make the
          // configuration invalid. The subpath below is treated alike.
          if (v == '"') {
            r.has_reference = json.string(r.reference);
          } else {
            json.skip();
          }
        } else if (member == Str("subpath")) {
          if (v == '"') {
            r.has_subpath = json.string(r.subpath);
          } else {
            json.skip();
          }
        } else {
          // A configuration this provider did not write.
          r.configuration_valid = false;
          json.skip();
        }
      }
    } else {
      json.skip();
    }
  }
  return json.ok();
}

// Expects the reader to stand at the value of "configurationRestore", with the outer object still
// open.
Answer plan_restore(Json& json) {
  Restore r;
  Str key;
  if (!json.begin_object()) return failure("invalid_input");
  while (json.next_member(key)) {
    char c = json.peek();
    if (key == Str("formatVersion") && c >= '0' && c <= '9') {
      json.u64(r.format_version);
    } else if (key == Str("resolvedLocator") && c == '"') {
      r.have_resolved = json.string(r.resolved_locator);
    } else if (key == Str("source")) {
      if (!read_restore_source(json, r)) return failure("invalid_input");
    } else {
      json.skip();
    }
  }
  Str outer;
  // Back in the outer object, this requires that it ends here: any member after
  // "configurationRestore" makes the input invalid.
  if (json.next_member(outer) || !json.done()) return failure("invalid_input");
  // The versions are tested before the contents, so data in another format is reported as
  // unsupported and not as a broken configuration.
  if (r.format_version != 1) return failure("operation_not_supported");
  if (!r.have_configuration_version || r.configuration_version != 1)
    return failure("configuration_version_unsupported");
  Location where;
  if (!(r.provider_id == k_provider_id) || !(r.locator_type == Str("remote")) || !r.have_resolved ||
      !location(r.resolved_locator, where) || !r.configuration_valid ||
      (r.has_reference && !valid_reference(r.reference)) ||
      (r.has_subpath && !valid_subpath(r.subpath)))
    return failure("invalid_saved_configuration");
  PlanOptions options;
  options.locator = r.resolved_locator;
  // A name of white space only becomes empty here, and access_plan then uses "owner/repository".
  options.name = trim_white_space(r.name);
  options.reference = r.has_reference ? r.reference : Str("HEAD");
  options.has_subpath = r.has_subpath;
  options.subpath = r.subpath;
  options.restored = true;
  // Without a saved reference the plan must name none either.
  if (!r.has_reference) options.reference = Str();
  Str plan = access_plan(where, options);
  return success(plan);
}

Answer plan_refresh(Str input) {
  // Two shapes: a saved source, or {"configurationRestore": {...}}.
  Json probe(input);
  Str key;
  if (!probe.begin_object()) return failure("invalid_input");
  // Only the first key decides the shape. The probe has already moved past it, so each branch
  // starts a fresh reader on the same input.
  if (probe.next_member(key) && key == Str("configurationRestore")) {
    Json json(input);
    json.begin_object();
    json.next_member(key);
    return plan_restore(json);
  }
  Json json(input);
  SavedSource saved;
  if (!read_saved_source(json, saved) || !json.done()) return failure("invalid_input");
  Location where;
  // The locator comes from saved data and not from what the user typed, hence another error code
  // than in plan_add.
  if (!location(saved.locator, where)) return failure("invalid_provider_result");
  PlanOptions options;
  options.locator = saved.locator;
  options.name = saved.name;
  return success(access_plan(where, options));
}

Answer plan_read(Str input) {
  Json json(input);
  SavedSource source;
  bool have_source = false;
  Str relative_path;
  bool have_relative = false;
  Str kind;
  // The read token: {"version": 1, "relativePath": ..., "contentPath": ...}.
  uint64_t token_version = 0;
  Str token_relative;
  bool have_token_relative = false;
  Str content_path;
  bool have_content_path = false;
  bool token_object = false;
  Str key;
  if (!json.begin_object()) return failure("invalid_input");
  while (json.next_member(key)) {
    char c = json.peek();
    if (key == Str("source")) {
      have_source = read_saved_source(json, source);
    } else if (key == Str("relative_path") && c == '"') {
      have_relative = json.string(relative_path);
    } else if (key == Str("kind") && c == '"') {
      json.string(kind);
    } else if (key == Str("read_token") && c == '{') {
      token_object = true;
      json.begin_object();
      Str member;
      while (json.next_member(member)) {
        char v = json.peek();
        if (member == Str("version") && v >= '0' && v <= '9') {
          // A version that cannot be read as a number falls back to 0, which the check for version
          // 1 below refuses.
          if (!json.u64(token_version)) token_version = 0;
        } else if (member == Str("relativePath") && v == '"') {
          have_token_relative = json.string(token_relative);
        } else if (member == Str("contentPath") && v == '"') {
          have_content_path = json.string(content_path);
        } else {
          json.skip();
        }
      }
    } else {
      json.skip();
    }
  }
  if (!json.done() || !have_source || !have_relative) return failure("invalid_input");
  if (!(kind == Str("skill"))) return failure("operation_not_supported");
  // The token must name the very path asked for: a token for "skills/a" sent with relative_path
  // "skills/b" is refused, so its contentPath cannot be applied to another item.
  if (!token_object || token_version != 1 || !have_token_relative ||
      !(token_relative == relative_path))
    return failure("unsafe_content");
  Location where;
  // The parsed result is not used further; the call only makes sure that the saved locator still
  // names a repository of this host. The plan carries the locator as saved.
  if (!location(source.locator, where)) return failure("invalid_provider_result");
  Buf buffer;
  JsonWriter out(buffer);
  out.begin_object();
  out.member("backend", "git");
  out.member("sourceId", source.source_id);
  out.member("revision", source.revision);
  out.member("locator", source.locator);
  out.member("relativePath", relative_path);
  // Without a contentPath in the token, the content is read from the relative path itself.
  out.member("contentPath", have_content_path ? content_path : relative_path);
  out.end_object();
  return success(buffer.view());
}

struct QueryArea {
  const char* p;
  uint32_t n;
};
struct RequestArea {
  // The caller reads these fields through the returned pointer, so their order and types are part
  // of the interface. Tag 0 marks a result and 1 an error code.
  uint32_t tag;
  const char* p;
  uint32_t n;
};

RequestArea* request_answer(Answer answer) {
  // Static so that the pointer stays valid after the return. All requests share this one area, so
  // an answer has to be read before the next request overwrites it.
  static RequestArea area;
  area = RequestArea{answer.ok ? 0u : 1u, answer.text.p, answer.text.n};
  return &area;
}

}  // namespace
}  // namespace corvane::guest

using corvane::guest::Str;

CORVANE_GUEST_EXPORT("identity") corvane::guest::QueryArea* source_identity() {
  static corvane::guest::QueryArea area;
  area = {corvane::guest::k_provider_id.p, corvane::guest::k_provider_id.n};
  return &area;
}

// Defines one exported function that wraps the caller's bytes in a Str, without needing a
// terminator, and passes the Answer through request_answer. The functions named here sit in an
// unnamed namespace, so the macro can only be used in the same translation unit.
#define CORVANE_SOURCE_REQUEST(wit, symbol, function)                           \
  CORVANE_GUEST_EXPORT(wit)                                                     \
  corvane::guest::RequestArea* symbol(const char* p, uint32_t n) {              \
    return corvane::guest::request_answer(corvane::guest::function(Str(p, n))); \
  }

CORVANE_SOURCE_REQUEST("normalize-input", source_normalize_input, normalize_input)
CORVANE_SOURCE_REQUEST("plan-add", source_plan_add, plan_add)
CORVANE_SOURCE_REQUEST("plan-refresh", source_plan_refresh, plan_refresh)
CORVANE_SOURCE_REQUEST("plan-read", source_plan_read, plan_read)

CORVANE_GUEST_EXPORT("plan-discover")
corvane::guest::RequestArea* source_plan_discover(const char*, uint32_t) {
  // The provider declares no discovery scope: sources are added by address only.
  return corvane::guest::request_answer(corvane::guest::failure("operation_not_supported"));
}

/*
 * Holds a library failure as one alternative of a variant and turns it into a readable message, a
 * short public code and a retry hint. The factories are the way in: each moves its arguments into
 * a payload struct and wraps it. message() and public_code() later visit that payload without
 * changing it.
 */
#include "corvane/content_contracts/library_error.hpp"

#include <type_traits>

#include "corvane/base/overloaded.hpp"
#include "corvane/base/quoted_literal.hpp"

namespace corvane::content_contracts {

namespace {

// Each id in double quotes with quotes, backslashes and control characters escaped.
std::string quoted_list(const std::vector<std::string>& items) {
  // Ids a and b give ["a", "b"], and an empty list gives [].
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += base::quoted_literal(items[i]);
  }
  out += "]";
  return out;
}

}  // namespace

LibraryError LibraryError::agent_extensions_inactive(std::vector<std::string> agent_ids) {
  return LibraryError(AgentExtensionsInactive{std::move(agent_ids)});
}
LibraryError LibraryError::busy() { return LibraryError(Busy{}); }
LibraryError LibraryError::content_conflict(std::string with, std::string detail) {
  return LibraryError(ContentConflict{std::move(with), std::move(detail)});
}
LibraryError LibraryError::name_conflict(std::string with, std::string detail) {
  return LibraryError(NameConflict{std::move(with), std::move(detail)});
}
LibraryError LibraryError::already_managed(std::string item, std::string skill) {
  return LibraryError(AlreadyManaged{std::move(item), std::move(skill)});
}
LibraryError LibraryError::invalid_bundle(std::string rule) {
  return LibraryError(InvalidBundle{std::move(rule)});
}
LibraryError LibraryError::artifact(std::string detail) {
  return LibraryError(Artifact{std::move(detail)});
}
LibraryError LibraryError::repository(std::string detail) {
  return LibraryError(Repository{std::move(detail)});
}
// The code given here is handed out unchanged by public_code(), so its text becomes part of what
// callers see; message() shows it in square brackets.
LibraryError LibraryError::removal_failed(std::string code, std::string message) {
  return LibraryError(RemovalFailed{std::move(code), std::move(message)});
}
// message() prints only the text of the error; its number stays in the payload.
LibraryError LibraryError::io(IoError error) { return LibraryError(Io{std::move(error)}); }

std::string LibraryError::message() const {
  // There is no catch-all handler, so a new alternative does not compile until it gets its own
  // text here.
  return std::visit(
      base::Overloaded{
          [](const AgentExtensionsInactive& e) {
            return "Inactive Agent extensions block this change: " + quoted_list(e.agent_ids);
          },
          [](const Busy&) { return std::string("managed state is busy"); },
          [](const ContentConflict& e) {
            return "managed content conflicts with " + e.with + ": " + e.detail;
          },
          [](const NameConflict& e) {
            return "Skill name conflicts with " + e.with + ": " + e.detail;
          },
          [](const AlreadyManaged& e) {
            return "source item " + e.item + " is already managed as " + e.skill;
          },
          [](const InvalidBundle& e) { return "invalid content bundle: " + e.rule; },
          [](const Artifact& e) { return "artifact operation failed: " + e.detail; },
          [](const Repository& e) { return "library repository failed: " + e.detail; },
          [](const RemovalFailed& e) {
            return "managed Skill removal failed [" + e.code + "]: " + e.message;
          },
          [](const Io& e) { return "library I/O failed: " + e.error.message; },
      },
      value_);
}

std::string LibraryError::public_code() const {
  // The generic handler takes each alternative without an exact match, since overload resolution
  // prefers the non-template lambdas. A content conflict therefore reports "library_failed", while
  // a name conflict has its own code. A new alternative compiles without a change here and also
  // gets "library_failed", so add a handler if callers must tell it apart.
  return std::visit(
      base::Overloaded{
          [](const AgentExtensionsInactive&) { return std::string("agent_extension_inactive"); },
          [](const Busy&) { return std::string("busy"); },
          [](const NameConflict&) { return std::string("skill_name_conflict"); },
          [](const RemovalFailed& e) { return e.code; },
          [](const auto&) { return std::string("library_failed"); },
      },
      value_);
}

// Only a busy state counts as passing; repeating the call after any other failure is not
// suggested, I/O errors included.
bool LibraryError::retryable() const { return is<Busy>(); }

}  // namespace corvane::content_contracts

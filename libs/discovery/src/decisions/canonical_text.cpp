/*
 * Turns decision records into texts by appending pieces to a string. Each canonical_text for a
 * record names its type and passes its fields to RecordText, whose field method picks a text_of
 * overload by the value's static type. The overloads for optionals and vectors call text_of on
 * what they hold, and those for nested records and JSON values go back to canonical_text, so
 * nesting is handled by recursion. No state outlives a call.
 */
#include "decisions/canonical_text.hpp"

#include <fmt/format.h>

#include <filesystem>

namespace corvane::discovery::detail {
namespace {

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string text_of(const std::string& value) { return quote_text(value); }
std::string text_of(const std::filesystem::path& value) { return quote_text(value.native()); }
// A string literal passed to text_of would land here, since a pointer converts to bool before it
// converts to std::string. Texts must come in as std::string.
std::string text_of(bool value) { return value ? "true" : "false"; }
std::string text_of(std::uint64_t value) { return std::to_string(value); }

// The ignored case leaves the switch and shares the final return, which also gives the function a
// result on every path.
std::string text_of(Decision decision) {
  switch (decision) {
    case Decision::pending:
      return "Pending";
    case Decision::managed:
      return "Managed";
    case Decision::ignored:
      break;
  }
  return "Ignored";
}

// The argument is not looked at. A second kind would need its own text here, or records that
// differ in kind alone would read the same.
std::string text_of(ContentKind) { return "Skill"; }

std::string text_of(ConflictRelation relation) {
  return relation == ConflictRelation::same ? "Same" : "Different";
}

std::string text_of(const ContentReadIssue& issue) {
  return "ContentReadIssue { code: " + quote_text(issue.code) +
         ", retryable: " + text_of(issue.retryable) + " }";
}

// These are declared ahead of the templates below because a call inside a template finds an
// overload declared later only through the namespaces of its argument's type, and this unnamed
// namespace is not one of them.
std::string text_of(const RemovalSubagentReference& reference);
std::string text_of(const CenterSnapshot& center);
std::string text_of(const DiscoveryConflict& conflict);
std::string text_of(const json::Value& value);

// An absent value and an empty text stay apart: the first reads None, the second Some(""). A text
// that spells None is quoted, so it cannot be mistaken for an absent value either.
template <typename T>
std::string text_of(const std::optional<T>& value) {
  if (!value) return "None";
  return "Some(" + text_of(*value) + ")";
}

// An empty list reads []. Quoting the elements keeps lists apart: the two texts a and b read ["a",
// "b"], the single text "a, b" reads ["a, b"].
template <typename T>
std::string text_of(const std::vector<T>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += ", ";
    out += text_of(values[i]);
  }
  return out + "]";
}

std::string text_of(const RemovalSubagentReference& reference) {
  return "RemovalSubagentReference { subagent_id: " + quote_text(reference.subagent_id) +
         ", name: " + quote_text(reference.name) + ", revision: " + text_of(reference.revision) +
         ", agent_ids: " + text_of(reference.agent_ids) + " }";
}

std::string text_of(const CenterSnapshot& center) { return canonical_text(center); }
std::string text_of(const DiscoveryConflict& conflict) { return canonical_text(conflict); }
std::string text_of(const json::Value& value) { return canonical_text(value); }

// Builds "Type { a: x, b: y }".
class RecordText {
 public:
  // For a type T with a = 1 and b = 2, the text grows from "T" to "T { a: 1", then "T { a: 1, b:
  // 2", and finish closes it.
  explicit RecordText(std::string_view type) : out_(type) {}
  template <typename T>
  RecordText& field(std::string_view name, const T& value) {
    return raw(name, text_of(value));
  }
  // Takes the value as finished text and does not quote it, so the caller must have escaped
  // whatever comes from outside.
  RecordText& raw(std::string_view name, std::string_view text) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += text;
    return *this;
  }
  // Without a field no brace was opened, so the bare type name is returned.
  std::string finish() const { return first_ ? out_ : out_ + " }"; }

 private:
  std::string out_;
  bool first_ = true;
};

}  // namespace

std::string canonical_text(const DecisionChange& change) {
  return RecordText("DecisionChange")
      .field("item_id", change.item_id)
      .field("decision", change.decision)
      .finish();
}

// The order of the calls is part of the text, so moving, renaming or dropping a field changes the
// result for each candidate. The provider id is wrapped by hand, which is why it goes through raw
// with its own quote_text.
std::string canonical_text(const CandidateItem& candidate) {
  const StoredItem& item = candidate.item;
  return RecordText("StoredItem")
      .field("id", item.id)
      .field("source_id", item.source_id)
      .raw("source_provider_id", "SourceProviderId(" + quote_text(item.source_provider_id) + ")")
      .field("source_provider_key", item.source_provider_key)
      .field("source_name", item.source_name)
      .field("source_locator", item.source_locator)
      .field("source_revision", item.source_revision)
      .field("source_provider_state", item.source_provider_state)
      .field("source_metadata", item.source_metadata)
      .field("name", item.name)
      .field("kind", ContentKind::skill)
      .field("relative_path", item.relative_path)
      .field("description", item.description)
      .field("content_hash", item.content_hash)
      .field("read_token", item.read_token)
      .field("decision", item.decision)
      .field("conflict", candidate.conflict)
      .field("name_conflict", candidate.name_conflict)
      .field("content_read_issue", candidate.content_read_issue)
      .finish();
}

std::string canonical_text(const DiscoveryConflict& conflict) {
  return RecordText("DiscoveryConflict")
      .field("item_id", conflict.item_id)
      .field("candidate_name", conflict.candidate_name)
      .field("candidate_hash", conflict.candidate_hash)
      .field("existing", conflict.existing)
      .field("relation", conflict.relation)
      .finish();
}

std::string canonical_text(const CenterSnapshot& center) {
  return RecordText("CenterSnapshot")
      .field("id", center.id)
      .field("kind", center.kind)
      .field("name", center.name)
      .field("artifact_hash", center.artifact_hash)
      .field("origin_item_id", center.origin_item_id)
      .finish();
}

std::string canonical_text(const ContentRemovalImpact& impact) {
  return RecordText("ContentRemovalImpact")
      .field("center_id", impact.center_id)
      .field("name", impact.name)
      .field("artifact_hash", impact.artifact_hash)
      .field("direct_agent_ids", impact.direct_agent_ids)
      .field("managed_entry_paths", impact.managed_entry_paths)
      .field("source_id", impact.source_id)
      .field("source_item_id", impact.source_item_id)
      .field("version_count", impact.version_count)
      .field("subagents", impact.subagents)
      .field("stored_content", impact.stored_content)
      .finish();
}

// The tag in front keeps kinds apart: the string "true" reads String("true") and the boolean
// Bool(true). Both integer kinds share the tag Number, so 5 reads Number(5) whether held signed or
// unsigned, while a floating value has its own tag.
std::string canonical_text(const json::Value& value) {
  using Kind = json::Value::Kind;
  switch (value.kind()) {
    case Kind::null:
      return "Null";
    case Kind::boolean:
      return value.as_bool() ? "Bool(true)" : "Bool(false)";
    case Kind::unsigned_integer:
      return fmt::format("Number({})", value.as_unsigned());
    case Kind::signed_integer:
      return fmt::format("Number({})", value.as_signed());
    case Kind::floating:
      return fmt::format("Float({})", value.as_double());
    case Kind::string:
      return "String(" + quote_text(value.as_string()) + ")";
    case Kind::array:
      return "Array(" + text_of(value.as_array()) + ")";
    case Kind::object:
      break;
  }
  // Members are written in the order the value holds them. Nothing is sorted here, so two objects
  // with the same members in another order give different texts.
  std::string out = "Object({";
  bool first = true;
  for (const auto& member : value.as_object()) {
    if (!first) out += ", ";
    first = false;
    out += quote_text(member.key) + ": " + canonical_text(member.value);
  }
  return out + "})";
}

}  // namespace corvane::discovery::detail

/*
 * Stores a translation operation and its list of items as JSON with camelCase keys, and tells
 * whether an item's state still counts as open. The items are nested under the operation's items
 * key and have their own reader and writer.
 */
#include "corvane/persistence/records/description_translation_operation.hpp"

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::persistence {

// Lists the open states explicitly, so any state other than queued or running counts as not open,
// including one added to the enum later.
bool is_open(TranslationItemState state) {
  return state == TranslationItemState::queued || state == TranslationItemState::running;
}

json::Status read_json(json::Reader& reader, DescriptionTranslationItem& out) {
  return json::RecordReader("DescriptionTranslationItem")
      .required("itemId", out.item_id)
      .required("requestId", out.request_id)
      .required("state", out.state)
      .optional("errorCode", out.error_code)
      .read(reader);
}

json::Status write_json(std::string& out, const DescriptionTranslationItem& item) {
  return json::ObjectWriter(out)
      .field("itemId", item.item_id)
      .field("requestId", item.request_id)
      .field("state", item.state)
      .field("errorCode", item.error_code)
      .finish();
}

// The draft default for commitMode must equal the value that the writer leaves out. If the two
// differed, an operation stored as draft would come back with another mode.
json::Status read_json(json::Reader& reader, DescriptionTranslationOperation& out) {
  return json::RecordReader("DescriptionTranslationOperation")
      .required("operationId", out.operation_id)
      .required("targetLanguage", out.target_language)
      .required("agentId", out.agent_id)
      .defaulted("commitMode", out.commit_mode, CommitMode::draft)
      .required("items", out.items)
      .read(reader);
}

json::Status write_json(std::string& out, const DescriptionTranslationOperation& operation) {
  json::ObjectWriter writer(out);
  // The writer is a named variable because the chain has to be interrupted for the conditional
  // commitMode; the object is complete only after finish below.
  writer.field("operationId", operation.operation_id)
      .field("targetLanguage", operation.target_language)
      .field("agentId", operation.agent_id);
  // A draft operation is the default and is stored without the key.
  if (operation.commit_mode != CommitMode::draft) writer.field("commitMode", operation.commit_mode);
  return writer.field("items", operation.items).finish();
}

}  // namespace corvane::persistence

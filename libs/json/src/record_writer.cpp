/*
 * Builds a JSON object straight into a caller's string: the constructor opens the brace, each
 * member adds its own comma, and finish() closes it or returns the first recorded failure.
 */
#include "corvane/json/record_writer.hpp"

#include "corvane/base/utf8.hpp"

namespace corvane::json {

Status write_path(std::string& out, const std::filesystem::path& path) {
  const std::string& text = path.native();
  // Checked before anything is appended, so a failed path leaves out unchanged.
  if (!base::is_valid_utf8(text)) return fail(messages::path_not_unicode);
  write_string(out, text);
  return {};
}

ObjectWriter::ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }

void ObjectWriter::write_key(std::string_view key) {
  if (!first_) out_.push_back(',');
  first_ = false;
  write_string(out_, key);
  out_.push_back(':');
}

void ObjectWriter::record(Status status) {
  // Later failures are dropped in favour of the first.
  if (!status && ok_) {
    ok_ = false;
    status_ = std::move(status);
  }
}

ObjectWriter& ObjectWriter::null(std::string_view key) {
  if (!ok_) return *this;
  write_key(key);
  write_null(out_);
  return *this;
}

// json_text goes in unescaped and must already be one complete JSON value.
ObjectWriter& ObjectWriter::raw(std::string_view key, std::string_view json_text) {
  if (!ok_) return *this;
  write_key(key);
  out_.append(json_text);
  return *this;
}

std::string& ObjectWriter::key(std::string_view key) {
  write_key(key);
  return out_;
}

Status ObjectWriter::finish() {
  if (!ok_) return status_;
  out_.push_back('}');
  return {};
}

}  // namespace corvane::json

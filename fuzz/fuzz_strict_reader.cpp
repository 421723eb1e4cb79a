// Fuzz target: the strict reader, the lenient and buffered value readers, skipping, the typed
// record readers and both writers. Beyond "no crash, no read past the buffer" it checks that
// whatever is read writes back to text that reads as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json/document.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/write.hpp"

namespace json = corvane::json;

namespace {

// Puts one input through every reader in turn. The free-form value readers come first, and each
// value they accept is written twice and reread. Then a skip, two typed reads and a strict
// document read run for their side effects alone. Inner and Outer give the typed reads a mix of
// required, defaulted, optional and nested fields.
struct Inner {
  std::uint8_t small = 0;
  std::optional<std::string> name;
};

json::Status read_json(json::Reader& reader, Inner& out) {
  // Inner rejects unknown fields while Outer passes no policy, so one input can meet both
  // settings.
  return json::RecordReader("Inner", json::UnknownFields::reject)
      .required("small", out.small)
      .optional("name", out.name)
      .read(reader);
}

struct Outer {
  std::string text;
  std::uint64_t count = 0;
  std::int64_t when = 0;
  bool flag = false;
  std::vector<Inner> inner;
  std::map<std::string, bool> intents;
  std::optional<std::pair<std::string, std::uint32_t>> pair;
  std::optional<json::Value> value;
};

json::Status read_json(json::Reader& reader, Outer& out) {
  return json::RecordReader("Outer")
      .required("text", out.text)
      .required("count", out.count)
      .required("when", out.when)
      .defaulted("flag", out.flag, false)
      .required("inner", out.inner)
      .required("intents", out.intents)
      .optional("pair", out.pair)
      .optional_defaulted("value", out.value)
      .read(reader);
}

void check(bool condition) {
  // abort, unlike assert, still fires when NDEBUG is defined, and the fuzzer records it as a
  // crash.
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  for (const json::ValueOptions& options :
       {json::ValueOptions::strict(), json::ValueOptions::lenient(),
        json::ValueOptions::buffered()}) {
    auto value = json::parse_value(text, options);
    if (!value) {
      // Refusing the input is fine, but the error must say where.
      check(value.error().has_position());
      continue;
    }
    std::string compact = json::to_compact_string(*value, json::KeyOrder::as_held);
    // Rereading uses the options that accepted the value, so it is held only to the rules it was
    // read by.
    auto again = json::parse_value(compact, options);
    // Must precede the comparison, since dereferencing a failed result is undefined.
    check(again.has_value());
    check(*again == *value);
    std::string pretty = json::to_pretty_string(*value, "  ", json::KeyOrder::as_held);
    auto from_pretty = json::parse_value(pretty, options);
    check(from_pretty.has_value());
    check(*from_pretty == *value);
  }

  json::Reader skipper(text);
  (void)skipper.skip_value();

  (void)json::read_stored_record<Outer>(text);
  (void)json::read_stored_record<std::vector<std::pair<std::string, std::optional<Inner>>>>(text);
  (void)json::decode_strict_document(text);
  return 0;
}

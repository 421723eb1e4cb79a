/*
 * Pins the building blocks of the shell's JSON answers: string escaping, objects, lists, bare
 * values, and the outcome when a path cannot be written. A writer adds its text to a string and
 * returns a status, and write_body turns that into either a finished body or an error.
 * applied_change_body then adds the operation id to an error whose change has already been made.
 * Sample with its helpers is a small record for the cases about commas and null.
 */
#include "corvane/shell/wire/result_json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::shell::wire {
namespace result_json_test {

// A record with a key of each absence rule, to show how the frame writes them.
struct Sample {
  std::optional<std::string> first;   // omitted when absent
  std::optional<std::string> middle;  // null when absent
  std::optional<std::string> last;    // omitted when absent
};

// The key that is always written stands between two that can vanish, so a misplaced comma would
// show on either side of it.
json::Status write_sample(std::string& out, const Sample& sample) {
  return json::ObjectWriter(out)
      .field_if_present("first", sample.first)
      .field("middle", sample.middle)
      .field_if_present("last", sample.last)
      .finish();
}

// write_body calls a writer with the output string alone, so the lambda brings the sample along.
std::string body_of(const Sample& sample) {
  return write_body([&sample](std::string& out) { return write_sample(out, sample); }).value();
}

TEST(ResultJson, EscapesExactlyTheFiveNamedCharactersAndControlsAsLowercaseHex) {
  // The literal is split after \x01 because a hex escape takes in all hex digits that follow, and
  // would swallow the d and e of del. The text holds a backslash followed by the letter t as well
  // as a real tab, and the two must stay distinct in the answer. DEL, the slash and é pass through
  // unchanged.
  const std::string text =
      "q\"b\\t\tn\nu\x01"
      "del\x7F"
      "/ é\x1B\b\f\r";
  EXPECT_EQ(string_to_json_response(text).value(),
            "\"q\\\"b\\\\t\\tn\\nu\\u0001del\x7F/ é\\u001b\\b\\f\\r\"");
}

TEST(ResultJson, OmittedAndNullKeysLeaveNoStrayComma) {
  EXPECT_EQ(body_of(Sample{}), R"({"middle":null})");
  EXPECT_EQ(body_of(Sample{{}, "m", "l"}), R"({"middle":"m","last":"l"})");
  EXPECT_EQ(body_of(Sample{"f", {}, {}}), R"({"first":"f","middle":null})");
  // With its single key omitted, the object must still be opened and closed.
  std::string only_omitted;
  ASSERT_TRUE(json::ObjectWriter(only_omitted)
                  .field_if_present("x", std::optional<std::string>())
                  .finish());
  EXPECT_EQ(only_omitted, "{}");
}

TEST(ResultJson, ListsMapsAndNumbers) {
  std::string out;
  // Map keys go out in byte order, so B (0x42) comes before a (0x61) and b (0x62). The largest
  // 64-bit value is written with all its digits, not in exponent form.
  ASSERT_TRUE(json::ObjectWriter(out)
                  .field("empty", std::vector<std::string>())
                  .field("map", std::map<std::string, std::uint64_t>{{"b", 1}, {"B", 2}, {"a", 3}})
                  .field("none", std::map<std::string, std::uint64_t>())
                  .field("max", std::numeric_limits<std::uint64_t>::max())
                  .field("zero", std::uint64_t{0})
                  .finish());
  EXPECT_EQ(out, R"({"empty":[],"map":{"B":2,"a":3,"b":1},"none":{},)"
                 R"("max":18446744073709551615,"zero":0})");
}

TEST(ResultJson, BareAnswers) {
  EXPECT_EQ(string_to_json_response("").value(), "\"\"");
  EXPECT_EQ(null_response().value(), "null");
  EXPECT_EQ(bool_to_json_response(true).value(), "true");
  EXPECT_EQ(bool_to_json_response(false).value(), "false");
  std::vector<Sample> none;
  EXPECT_EQ(write_body([&none](std::string& out) {
              return json::write_list(out, none, write_sample);
            }).value(),
            "[]");
  // optional_record_of pairs the optional with the writer for its type, and an absent record
  // becomes null under its key.
  std::optional<Sample> absent;
  EXPECT_EQ(write_body([&absent](std::string& out) {
              return json::ObjectWriter(out)
                  .field("record", optional_record_of(absent, write_sample))
                  .finish();
            }).value(),
            R"({"record":null})");
}

TEST(ResultJson, APathThatIsNotUtf8FailsTheWholeBody) {
  // The byte 0xff never occurs in UTF-8. It sits in the second path, so the list has already been
  // started when the failure comes.
  const std::vector<std::filesystem::path> paths{"/home/a", "/home/\xff"};
  // The ok field is written before the paths, which shows that text produced ahead of a failure is
  // not answered as a partial body.
  auto write = [&paths](std::string& out) {
    return json::ObjectWriter(out).field("ok", true).field("paths", paths).finish();
  };
  Body failed = write_body(write);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "path contains invalid UTF-8 characters");
  // The message is the bare reason, whereas rejection() adds a prefix and is itself a complete
  // JSON string, quotes included.
  EXPECT_EQ(failed.error().rejection(), "\"JSON error: path contains invalid UTF-8 characters\"");

  const std::vector<std::filesystem::path> valid{"/home/a", "/home/é"};
  EXPECT_EQ(write_body([&valid](std::string& out) {
              return json::ObjectWriter(out).field("paths", valid).finish();
            }).value(),
            R"({"paths":["/home/a","/home/é"]})");
}

TEST(ResultJson, AFailedAnswerOfAChangeThatWasMadeSaysSo) {
  // Failing to write the result does not undo the change. The error therefore names the operation,
  // or a caller could take it to mean that nothing happened and repeat the change.
  Body failed = applied_change_body(
      write_body([](std::string& out) { return json::write_path(out, "/\xfe"); }), "op-1");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().rejection(),
            "\"JSON error: path contains invalid UTF-8 characters; the change was made as "
            "operation op-1, but its result cannot be shown\"");
  // A body that was written passes through unchanged, with no mention of the operation.
  EXPECT_EQ(applied_change_body(std::string("{}"), "op-1").value(), "{}");
}

TEST(ResultJson, StorageIssue) {
  std::string out;
  ASSERT_TRUE(write_storage_issue(out, {"op-1", "skill_application", "prepared"}));
  EXPECT_EQ(out, R"({"operationId":"op-1","kind":"skill_application","state":"prepared"})");
}

TEST(ResultJson, SourceProviderErrorWritesItsWarningFlagOnlyWhenSet) {
  // The last two values are retryable and warning_only. The flag has no key while it is false, but
  // an absent field is still written as null.
  content_contracts::SourceProviderError error{"scan_failed", "could not scan", {}, true, false};
  std::string out;
  ASSERT_TRUE(write_source_provider_error(out, error));
  EXPECT_EQ(out,
            R"({"code":"scan_failed","message":"could not scan","field":null,"retryable":true})");
  error.field = "path";
  error.warning_only = true;
  // Emptied so that the next comparison sees the second object alone.
  out.clear();
  ASSERT_TRUE(write_source_provider_error(out, error));
  EXPECT_EQ(out,
            R"({"code":"scan_failed","message":"could not scan","field":"path","retryable":true,)"
            R"("warning_only":true})");
}

}  // namespace result_json_test
}  // namespace corvane::shell::wire

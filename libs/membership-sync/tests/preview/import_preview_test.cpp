/*
 * Pins down the text form of an import preview and the confirmation token derived from it. The two
 * sample builders supply a preview and a set of prepared sources, which the encoder joins into one
 * JSON document, an array of the two with keys sorted at every depth, and the digest function
 * reduces to a token. The tests compare both with fixed values, then check what alters the token
 * and where the size limit falls. The last tests cover the separate value form, which keeps
 * members in the order they were declared.
 */
#include "corvane/membership_sync/preview/import_preview.hpp"

#include <gtest/gtest.h>

#include <string>

#include "corvane/json/document.hpp"
#include "corvane/json/write.hpp"

namespace corvane::membership_sync {
namespace import_preview_test {

// Digests and counts are arbitrary here, as the encoder writes down what the record holds. The
// skill comes before the preferences, the reverse of the order build_import_preview gives, so a
// document that re-sorted the changes would not match.
SnapshotImportPreview sample_preview() {
  SnapshotImportPreview preview;
  preview.local_digest = "d1";
  preview.target_digest = "d2";
  preview.target_files = 7;
  preview.target_bytes = 1234;
  preview.changes = {
      {SnapshotImportKind::skill, "review", SnapshotImportAction::replace, "Review", "Review 2"},
      {SnapshotImportKind::preferences, "preferences", SnapshotImportAction::replace, std::nullopt,
       std::nullopt},
  };
  // The key and code repeat those of the deferred source in sample_prepared(), so both halves of
  // the document tell of the same unavailable provider.
  preview.source_problems = {{"k2", "git", "source_provider_unavailable"}};
  return preview;
}

// Holds one source of each outcome: k1 resolved with full settings, k2 deferred with only a code.
// k2 is inserted first, yet the document must list k1 first.
PreparedSourceConfigurations sample_prepared() {
  RestoredSourceConfiguration restored;
  restored.provider_key = "pk";
  restored.locator = "/home/u/skills";
  // Held out of order on purpose: the document sorts at every depth.
  restored.provider_state =
      json::Object{{"z", 1}, {"a", json::Object{{"y", true}, {"b", nullptr}}}};
  // "lower" is held before "Name" but is written after it: keys sort by byte, and capitals come
  // before small letters. The numbers in the array keep their order.
  restored.metadata = json::Object{{"lower", json::Array{1, 2}}, {"Name", "x"}};
  PreparedSourceConfigurations prepared;
  prepared.emplace("k2", PreparedSourceConfiguration{
                             PreparedSourceConfiguration::Deferred{"source_provider_unavailable"}});
  prepared.emplace("k1", PreparedSourceConfiguration{std::move(restored)});
  return prepared;
}

// Written by hand from the document's rules; its token was computed apart from this code.
constexpr std::string_view k_sample_document = R"([
  {
    "changes": [
      {
        "action": "replace",
        "afterName": "Review 2",
        "beforeName": "Review",
        "key": "review",
        "kind": "skill"
      },
      {
        "action": "replace",
        "afterName": null,
        "beforeName": null,
        "key": "preferences",
        "kind": "preferences"
      }
    ],
    "localDigest": "d1",
    "sourceProblems": [
      {
        "code": "source_provider_unavailable",
        "providerId": "git",
        "sourceKey": "k2"
      }
    ],
    "targetBytes": 1234,
    "targetDigest": "d2",
    "targetFiles": 7
  },
  {
    "k1": {
      "Resolved": {
        "locator": "/home/u/skills",
        "metadata": {
          "Name": "x",
          "lower": [
            1,
            2
          ]
        },
        "providerKey": "pk",
        "providerState": {
          "a": {
            "b": null,
            "y": true
          },
          "z": 1
        }
      }
    },
    "k2": {
      "Deferred": {
        "code": "source_provider_unavailable"
      }
    }
  }
]
)";

TEST(ImportConfirmationDocument, IsTheCanonicalTextOfPreviewAndPreparedSources) {
  auto document = encode_import_confirmation_document(sample_preview(), sample_prepared());
  ASSERT_TRUE(document);
  EXPECT_EQ(*document, k_sample_document);
  // The token stands for the exact text, so a change in indentation, key order or the final line
  // feed would alter it, and a token handed out earlier would no longer match.
  EXPECT_EQ(import_confirmation_digest(sample_preview(), sample_prepared()).value(),
            "586d8c17b6b33f8726ee1f821f15c71640ad6244ab1c63f7489fa2d5c185c735");
}

TEST(ImportConfirmationDocument, AnImportWithoutChangesOrSourcesHasEmptyContainers) {
  const SnapshotImportPreview empty;
  // Even with nothing to import the document remains an array of two, the preview and an empty
  // object. Empty containers are written closed on one line, and the digests appear as empty
  // strings instead of being left out.
  EXPECT_EQ(encode_import_confirmation_document(empty, {}).value(),
            "[\n  {\n    \"changes\": [],\n    \"localDigest\": \"\",\n"
            "    \"sourceProblems\": [],\n    \"targetBytes\": 0,\n    \"targetDigest\": \"\",\n"
            "    \"targetFiles\": 0\n  },\n  {}\n]\n");
  EXPECT_EQ(import_confirmation_digest(empty, {}).value(),
            "4c45b80d95c23efd238978e5645f8e06167f6efb64f58bb7601ca2825eaadc66");
}

TEST(ImportConfirmationDocument, TheOrderOfChangesCountsAndEqualRecordsGiveEqualBytes) {
  SnapshotImportPreview swapped = sample_preview();
  std::swap(swapped.changes[0], swapped.changes[1]);
  // Object keys are sorted but array elements are not, so the same two changes in another order
  // make a different document and a different token.
  EXPECT_NE(import_confirmation_digest(swapped, sample_prepared()),
            import_confirmation_digest(sample_preview(), sample_prepared()));
  EXPECT_EQ(encode_import_confirmation_document(sample_preview(), sample_prepared()),
            encode_import_confirmation_document(sample_preview(), sample_prepared()));

  // A deferred source under another code is another confirmation.
  PreparedSourceConfigurations other = sample_prepared();
  // Only the prepared half changes while the preview stays the same, which shows that the token
  // covers both arguments.
  other.at("k2").value = PreparedSourceConfiguration::Deferred{"source_restore_failed"};
  EXPECT_NE(import_confirmation_digest(sample_preview(), other),
            import_confirmation_digest(sample_preview(), sample_prepared()));
}

TEST(ImportConfirmationDocument, IsLimitedToOneMebibyteWithItsFinalLineFeed) {
  SnapshotImportPreview preview;
  preview.changes.push_back(
      {SnapshotImportKind::skill, "", SnapshotImportAction::add, std::nullopt, std::nullopt});
  // The size with an empty key, measured instead of written as a number so that the test survives
  // a change of layout. Each 'k' needs no escaping and adds one byte: with a base of 300, a key of
  // limit - 300 characters fills the document exactly.
  const std::size_t base = encode_import_confirmation_document(preview, {}).value().size();
  preview.changes[0].key = std::string(json::k_document_limit - base, 'k');
  auto at_limit = encode_import_confirmation_document(preview, {});
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->size(), json::k_document_limit);
  // The line feed is the last byte inside the limit, not one added after the size was checked.
  EXPECT_EQ(at_limit->back(), '\n');
  EXPECT_TRUE(import_confirmation_digest(preview, {}).has_value());

  // One byte past the limit. The digest must pass on the encoder's error and give no token, since
  // there is no complete document for it to stand for.
  preview.changes[0].key.push_back('k');
  EXPECT_EQ(encode_import_confirmation_document(preview, {}).error(), "metadata_too_large");
  EXPECT_EQ(import_confirmation_digest(preview, {}).error(), "metadata_too_large");
}

TEST(ImportPreviewRecords, ValuesKeepTheDeclarationOrderForPreviewAnswers) {
  // as_held writes members as the record declares them, so localDigest comes first here, while the
  // confirmation document starts with changes. Absent names are written as null and not dropped,
  // so every change has the same five members.
  EXPECT_EQ(json::to_compact_string(sample_preview().to_json_value(), json::KeyOrder::as_held),
            R"({"localDigest":"d1","targetDigest":"d2","targetFiles":7,"targetBytes":1234,)"
            R"("changes":[{"kind":"skill","key":"review","action":"replace",)"
            R"("beforeName":"Review","afterName":"Review 2"},)"
            R"({"kind":"preferences","key":"preferences","action":"replace",)"
            R"("beforeName":null,"afterName":null}],)"
            R"("sourceProblems":[{"sourceKey":"k2","providerId":"git",)"
            R"("code":"source_provider_unavailable"}]})");
  // The outer member names which outcome the source had. Provider state and metadata also stay as
  // held, z before a and lower before Name, where the confirmation document sorts them.
  EXPECT_EQ(
      json::to_compact_string(sample_prepared().at("k1").to_json_value(), json::KeyOrder::as_held),
      R"({"Resolved":{"providerKey":"pk","locator":"/home/u/skills",)"
      R"("providerState":{"z":1,"a":{"y":true,"b":null}},)"
      R"("metadata":{"lower":[1,2],"Name":"x"}}})");
}

TEST(ImportPreviewRecords, EnumerationTexts) {
  // These texts are part of the confirmation document, so changing one also changes the token of
  // each import that contains it. Note the underscore in agent_configuration, unlike the camel
  // case of the member names.
  const std::vector<std::pair<SnapshotImportKind, std::string_view>> kinds = {
      {SnapshotImportKind::preferences, "preferences"},
      {SnapshotImportKind::agent_configuration, "agent_configuration"},
      {SnapshotImportKind::skill, "skill"},
      {SnapshotImportKind::subagent, "subagent"},
      {SnapshotImportKind::source, "source"},
  };
  for (const auto& [kind, text] : kinds) EXPECT_EQ(to_json_value(kind), json::Value(text));
  EXPECT_EQ(to_json_value(SnapshotImportAction::add), json::Value("add"));
  EXPECT_EQ(to_json_value(SnapshotImportAction::replace), json::Value("replace"));
  EXPECT_EQ(to_json_value(SnapshotImportAction::remove), json::Value("remove"));
}

}  // namespace import_preview_test
}  // namespace corvane::membership_sync

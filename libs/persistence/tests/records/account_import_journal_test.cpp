/*
 * Pins the stored JSON form of the account import journal and of the records nested in it. A
 * filled journal is compared with a text written out by hand, in both directions, and tables of
 * small texts then fix which fields may be missing, which keys are ignored and what each refusal
 * says. Records read from an object or from an array of their fields in order, so many cases come
 * in both forms. The sample and golden builders describe the same journal and must be changed
 * together.
 */
#include "corvane/persistence/records/account_import_journal.hpp"

#include <gtest/gtest.h>

#include <string>

#include "record_test_support.hpp"

namespace corvane::persistence {
namespace account_import_journal_test {

using content_contracts::NativeConfigContent;
using content_contracts::NativeConfigFile;
using content_contracts::SubagentInstallation;
using content_contracts::SubagentInstallationChange;
using testing::decode_message;
using testing::expect_round_trip;
using testing::message_of;

// One input and the result expected from decode_message: "ok" for a text that reads, otherwise the
// exact error.
struct Case {
  std::string text;
  std::string_view message;
};

// The prefix and 64 letters give the shape of an artifact hash. The same text is used as a folder
// name under content/sha256, so it appears both in hash fields and in paths.
const std::string k_hash_a = "v2-" + std::string(64, 'a');
const std::string k_hash_b = "v2-" + std::string(64, 'b');
const std::string k_digest(64, 'd');
// Staging names are built from this id and a number. In the sample the number is the target's
// position: "beta" at 1 has "-1", "gamma" at 2 has "-2-disabled" and "eps" at 4 has "-4-created".
constexpr std::string_view k_op = "0190e0b2-8c4f-7000-8000-0000000000cc";

// The values are positional: agent, home, root, entry, target, create_root. plan_text writes them
// in the same order.
AgentEntryPlan plan(std::string skill) {
  return AgentEntryPlan{"codex",
                        "/h",
                        "/h/.codex/skills",
                        "/h/.codex/skills/" + skill,
                        "/s/content/sha256/" + k_hash_a,
                        true};
}

// The JSON counterpart of plan, spelled out separately so that the encoder is not checked against
// itself. A change to one needs the same change in the other.
std::string plan_text(std::string_view skill) {
  return R"({"agent_id":"codex","home_path":"/h","root_path":"/h/.codex/skills",)"
         R"("entry_path":"/h/.codex/skills/)" +
         std::string(skill) + R"(","target_path":"/s/content/sha256/)" + k_hash_a +
         R"(","create_root":true})";
}

// Covers each kind of entry change, with removal present twice: once with a backup and once with
// nothing to back up. Optional values appear both set and unset, so the golden text shows how each
// is written.
AccountImportJournal sample_journal() {
  const std::string op(k_op);
  AccountImportJournal journal;
  journal.target_digest = k_digest;
  // Its staged path ends in the operation id plus "-0", and its final path ends in the hash;
  // existed is false.
  journal.artifacts = {
      Artifact{"alpha",
               StagedArtifact{op + "-0", k_hash_a, "/s/content/.staging/" + op + "-0",
                              "/s/content/sha256/" + k_hash_a},
               false}};
  // Listed out of order on purpose: the map writes Beta, alpha, gamma, since capital letters sort
  // before small ones by byte.
  journal.hashes = {{"gamma", k_hash_a}, {"alpha", k_hash_a}, {"Beta", k_hash_b}};
  // Targets are a list and keep this order in the text, unlike the hashes above.
  journal.entries.targets = {
      EntryTarget{"alpha", plan("alpha"), k_hash_a, EntryChange::keep(EntryIdentity{1, 2, 3}),
                  std::filesystem::path("/s/content/sha256/" + k_hash_a)},
      EntryTarget{"beta", plan("beta"), k_hash_b,
                  EntryChange::replace(Replacement{
                      "/h/.codex/skills/beta", "/s/t", "/h/.codex/skills/.corvane-" + op + "-1",
                      EntryIdentity{1, 5, 6}, std::nullopt, std::nullopt,
                      "/h/.codex/skills/.corvane-" + op + "-1.original"}),
                  std::filesystem::path("/s/old")},
      EntryTarget{"gamma", plan("gamma"), k_hash_a,
                  EntryChange::remove(EntryBackup{"/h/.codex/skills/gamma",
                                                  "/h/.codex/skills/.corvane-" + op + "-2-disabled",
                                                  EntryIdentity{1, 7, 8}}),
                  std::filesystem::path("/s/g")},
      EntryTarget{"delta", plan("delta"), k_hash_a, EntryChange::remove(std::nullopt),
                  std::filesystem::path("/s/d")},
      EntryTarget{"eps", plan("eps"), k_hash_a,
                  EntryChange::create(EntryCreation{
                      "/h/.codex/skills/eps", "/s/t",
                      "/h/.codex/skills/.corvane-" + op + "-4-created", std::nullopt, false}),
                  std::nullopt},
  };
  // The first folder has an identity and the second has none, which is written as null and not
  // left out.
  journal.entries.directories = {OwnedDirectory{"/h/.codex", EntryIdentity{1, 9, 10}},
                                 OwnedDirectory{"/h/.codex/skills", std::nullopt}};
  // A pair of agent and skill, written as an array of two texts and not as an object.
  journal.entries.forgotten_relations = {{"claude", "old-skill"}};
  journal.entries.problems = {
      SnapshotDeviceProblem{"opencode", SnapshotObjectKind::skill, "alpha", "agent_unavailable"}};
  return journal;
}

// Written by hand, not produced by the encoder, so a renamed key, a changed field order or a
// dropped null breaks the test. It ends in "native":null because the sample sets no native part.
std::string golden_journal() {
  const std::string op(k_op);
  return R"({"target_digest":")" + k_digest +
         R"(","artifacts":[{"key":"alpha","descriptor":{"operation_id":")" + op +
         R"(-0","artifact_hash":")" + k_hash_a + R"(","staged_path":"/s/content/.staging/)" + op +
         R"(-0","final_path":"/s/content/sha256/)" + k_hash_a +
         R"("},"existed":false}],"hashes":{"Beta":")" + k_hash_b + R"(","alpha":")" + k_hash_a +
         R"(","gamma":")" + k_hash_a + R"("},"entries":{"targets":[)" +
         // Keep
         R"({"skill_key":"alpha","entry":)" + plan_text("alpha") + R"(,"hash":")" + k_hash_a +
         R"(","change":{"Keep":{"device":1,"inode":2,"birth_time":3}},)"
         R"("before_target":"/s/content/sha256/)" +
         k_hash_a + R"("},)" +
         // Replace
         R"({"skill_key":"beta","entry":)" + plan_text("beta") + R"(,"hash":")" + k_hash_b +
         R"(","change":{"Replace":{"entry":"/h/.codex/skills/beta","target":"/s/t",)"
         R"("staging":"/h/.codex/skills/.corvane-)" +
         op +
         R"(-1","original":{"device":1,"inode":5,"birth_time":6},"staged":null,"anchor":null,)"
         R"("old_staging":"/h/.codex/skills/.corvane-)" +
         op + R"(-1.original"}},"before_target":"/s/old"},)" +
         // Remove with a backup
         R"({"skill_key":"gamma","entry":)" + plan_text("gamma") + R"(,"hash":")" + k_hash_a +
         R"(","change":{"Remove":{"entry":"/h/.codex/skills/gamma",)"
         R"("backup":"/h/.codex/skills/.corvane-)" +
         op +
         R"(-2-disabled","original":{"device":1,"inode":7,"birth_time":8}}},)"
         R"("before_target":"/s/g"},)" +
         // Remove with nothing on disk
         R"({"skill_key":"delta","entry":)" + plan_text("delta") + R"(,"hash":")" + k_hash_a +
         R"(","change":{"Remove":null},"before_target":"/s/d"},)" +
         // Create
         R"({"skill_key":"eps","entry":)" + plan_text("eps") + R"(,"hash":")" + k_hash_a +
         R"(","change":{"Create":{"entry":"/h/.codex/skills/eps","target":"/s/t",)"
         R"("staging":"/h/.codex/skills/.corvane-)" +
         op +
         R"(-4-created","staged":null,"allow_occupied_before_publication":false}},)"
         R"("before_target":null}],)" +
         R"("directories":[{"path":"/h/.codex","identity":{"device":1,"inode":9,"birth_time":10}},)"
         R"({"path":"/h/.codex/skills","identity":null}],)"
         R"("forgotten_relations":[["claude","old-skill"]],)"
         R"("problems":[{"agentId":"opencode","objectKind":"skill","objectKey":"alpha",)"
         R"("code":"agent_unavailable"}]},"native":null})";
}

TEST(AccountImportJournalRecord, WritesGoldenTextAndReadsItBack) {
  // Checks both directions: the journal must give exactly this text, and the text must read back
  // as an equal journal.
  expect_round_trip(sample_journal(), golden_journal());
}

TEST(AccountImportJournalRecord, NativePartRoundTrips) {
  AccountImportJournal journal = sample_journal();
  // Only some members are filled here; the publication's fingerprint and mutation keep their
  // defaults.
  NativeImport native;
  native.expected.subagents = {
      Subagent{"sa-1", "R", "d", "p", 3, {SubagentSkillReference{"alpha"}}}};
  SubagentInstallation stored{
      "sa-1",
      "codex",
      2,
      "/h",
      {NativeConfigFile{"/h/.codex/agents/r.md", NativeConfigContent::whole_text("old")}}};
  // Planned from the stored installation: the revision goes from 2 to 3 and the one file from
  // "old" to "new". The pair forms the before and after sides of the change.
  SubagentInstallation replanned = stored;
  replanned.revision = 3;
  replanned.files[0].content = NativeConfigContent::whole_text("new");
  native.expected.installations = {stored};
  native.installations = {SubagentInstallationChange{stored, replanned}};
  native.problems = {
      SnapshotDeviceProblem{"claude", SnapshotObjectKind::subagent, "sa-2", "agent_unavailable"}};
  // Holds the old and new text of the file, a backup with the original's identity and a staging
  // path; the last member stays unset.
  native.publication.files = {
      FileTarget{"/h", "/h/.codex/agents/r.md", std::string("old"), std::string("new"),
                 EntryBackup{"/h/.codex/agents/r.md", "/h/.codex/agents/.corvane-op-0-disabled",
                             EntryIdentity{1, 2, 3}},
                 "/h/.codex/agents/.corvane-op-0-native", std::nullopt}};
  journal.native = native;
  auto text = encode_stored_record(journal);
  ASSERT_TRUE(text.has_value()) << text.error().message;
  // Checks just the start of the native part, that publication comes first and an empty
  // fingerprint is still written. The comparison below covers the rest.
  EXPECT_NE(text->find(R"("native":{"publication":{"fingerprint":"","mutation":)"),
            std::string::npos);
  auto back = decode_stored_record<AccountImportJournal>(*text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, journal);
}

TEST(AccountImportJournalRecord, AbsentEntriesAndNativeReadAsEmptyInBothForms) {
  // Holds only the three required fields and is left open, so each text can add its own ending.
  const std::string head = R"({"target_digest":"d","artifacts":[],"hashes":{})";
  for (const std::string& text :
       {head + "}", head + R"(,"native":null})", std::string(R"(["d",[],{}])"),
        std::string(R"(["d",[],{},{"targets":[],"directories":[],"problems":[]}])"),
        std::string(R"(["d",[],{},{"targets":[],"directories":[],"problems":[]},null])")}) {
    // All five texts must give the same result: missing entries equal empty ones, and a missing
    // native part equals null.
    auto read = decode_stored_record<AccountImportJournal>(text);
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error().to_string();
    EXPECT_EQ(read->entries, Entries{}) << text;
    EXPECT_FALSE(read->native.has_value()) << text;
  }
  // The first three fields are required in either form. Null is refused for entries although
  // leaving them out is fine, while native accepts both. An unknown key is skipped in an object,
  // but a sixth element in an array is trailing text.
  const Case cases[] = {
      {R"({"artifacts":[],"hashes":{}})", "missing field `target_digest`"},
      {R"({"target_digest":"d","hashes":{}})", "missing field `artifacts`"},
      {R"({"target_digest":"d","artifacts":[]})", "missing field `hashes`"},
      {R"(["d",[]])", "invalid length 2, expected struct Journal with 5 elements"},
      {R"(["d",[],{},null])", "invalid type: null, expected struct Entries"},
      {R"(["d",[],{},{"targets":[],"directories":[],"problems":[]},null,1])",
       "trailing characters"},
      {head + R"(,"entries":{"targets":[],"directories":[],"problems":[]},"x":[{}],"native":null})",
       "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_message<AccountImportJournal>(c.text), c.message) << c.text;
  }
  // A repeated key in the hashes is not an error; the later value wins.
  auto repeated = decode_stored_record<AccountImportJournal>(
      R"({"target_digest":"d","artifacts":[],"hashes":{"k":"v2-1","k":"v2-2"}})");
  ASSERT_TRUE(repeated.has_value());
  EXPECT_EQ(repeated->hashes.at("k"), "v2-2");
}

TEST(AccountImportJournalRecord, EntriesPresenceAndForgottenRelations) {
  // Only forgotten_relations may be missing, and it is third in the array form. With two elements
  // it is filled in as empty and the fourth, problems, is then found missing, so two and three
  // elements both report length 3. A problem record refuses unknown keys and lists the ones it
  // knows.
  const Case cases[] = {
      {R"({"targets":[],"directories":[],"problems":[]})", "ok"},
      {R"({"directories":[],"problems":[]})", "missing field `targets`"},
      {R"({"targets":[],"problems":[]})", "missing field `directories`"},
      {R"({"targets":[],"directories":[]})", "missing field `problems`"},
      {R"({"targets":[],"directories":[],"problems":[],"forgotten_relations":[["a","k"]]})", "ok"},
      {R"({"targets":[],"directories":[],"problems":[],"forgotten_relations":[["a"]]})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"targets":[],"directories":[],"problems":[],"forgotten_relations":[["a","k","x"]]})",
       "trailing characters"},
      {R"({"targets":[],"directories":[],"problems":[],"forgotten_relations":[["a",1]]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"targets":[],"directories":[],"problems":[],"forgotten_relations":null})",
       "invalid type: null, expected a sequence"},
      {R"({"targets":[],"directories":[{"identity":null}],"problems":[]})", "missing field `path`"},
      {R"({"targets":[],"directories":[],"problems":[{"agentId":"a","objectKind":"skill",)"
       R"("objectKey":"k","code":"c","hint":null}]})",
       "unknown field `hint`, expected one of `agentId`, `objectKind`, `objectKey`, `code`"},
      {R"([[],[]])", "invalid length 3, expected struct Entries with 4 elements"},
      {R"([[],[],[]])", "invalid length 3, expected struct Entries with 4 elements"},
      {R"([[],[],[],[]])", "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_message<Entries>(c.text), c.message) << c.text;
  }
}

TEST(AccountImportJournalRecord, EntryChangeVariants) {
  // Leaves out birth_time, which an identity may lack.
  const std::string backup = R"({"entry":"/e","backup":"/b","original":{"device":1,"inode":2}})";
  // A change is an object with exactly one key, spelled with its capital letter. Remove accepts
  // null, but Keep needs an identity; a bare name without a value is refused, and so is a second
  // key. The array given for Replace stops after four elements, so the ones after the original may
  // be absent.
  const Case cases[] = {
      {R"({"Remove":null})", "ok"},
      {R"({"Remove":)" + backup + "}", "ok"},
      {R"({"Keep":[1,2]})", "ok"},
      {R"({"Keep":null})", "invalid type: null, expected struct EntryIdentity"},
      {R"("Remove")", "invalid type: unit variant, expected newtype variant"},
      {R"("Keep")", "invalid type: unit variant, expected newtype variant"},
      {R"({"Remove":null,"Keep":{"device":1,"inode":2}})", "expected value"},
      {R"({"Delete":null})",
       "unknown variant `Delete`, expected one of `Keep`, `Create`, `Replace`, `Remove`"},
      {R"({"keep":{"device":1,"inode":2}})",
       "unknown variant `keep`, expected one of `Keep`, `Create`, `Replace`, `Remove`"},
      {R"({"Create":{"entry":"/e","target":"/t"}})", "missing field `staging`"},
      {R"({"Replace":["/e","/t","/s",[1,2]]})", "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_message<EntryChange>(c.text), c.message) << c.text;
  }
  // "ok" alone does not show what was read, so this looks inside: the kind is removal, and its
  // backup is empty.
  auto removed = decode_stored_record<EntryChange>(R"({"Remove":null})");
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->kind(), EntryChange::Kind::remove);
  // Two levels of absence: a null pointer would mean the change is not a removal, while an empty
  // optional means a removal with no backup.
  ASSERT_NE(removed->if_remove(), nullptr);
  EXPECT_FALSE(removed->if_remove()->has_value());
}

TEST(AccountImportJournalRecord, EntryTargetPresenceAndUnknownKeys) {
  const std::string entry = plan_text("a");
  // before_target is last and may be absent, null or left off the array, and unknown keys are
  // skipped. With three array elements the next one, change, is missing, which gives "invalid
  // length 3".
  const Case cases[] = {
      {R"({"skill_key":"a","entry":)" + entry + R"(,"hash":"h","change":{"Remove":null}})", "ok"},
      {R"({"skill_key":"a","entry":)" + entry +
           R"(,"hash":"h","change":{"Remove":null},"before_target":null,"later":{"x":1}})",
       "ok"},
      {R"(["a",)" + entry + R"(,"h",{"Remove":null}])", "ok"},
      {R"({"entry":)" + entry + R"(,"hash":"h","change":{"Remove":null}})",
       "missing field `skill_key`"},
      {R"({"skill_key":"a","entry":)" + entry + R"(,"hash":"h"})", "missing field `change`"},
      {R"(["a",)" + entry + R"(,"h"])",
       "invalid length 3, expected struct EntryTarget with 5 elements"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_message<EntryTarget>(c.text), c.message) << c.text;
  }
}

TEST(AccountImportJournalRecord, AnErrorInANestedRecordMakesThePayloadUnreadable) {
  std::string text = golden_journal();
  // Includes the closing brace, so the extra key can be put inside the problem object and the rest
  // stays valid JSON.
  const std::string problem_end = R"("code":"agent_unavailable"})";
  text.replace(text.find(problem_end), problem_end.size(),
               R"("code":"agent_unavailable","extra":1})");
  // The nested record's message comes out unchanged, with nothing added about where in the journal
  // it occurred.
  EXPECT_EQ(decode_message<AccountImportJournal>(text),
            "unknown field `extra`, expected one of `agentId`, `objectKind`, `objectKey`, `code`");
  std::string variant = golden_journal();
  // Six characters are the word and its two quotes; the replacement has the same length, so only
  // the variant name changes.
  variant.replace(variant.find("\"Keep\""), 6, "\"Kept\"");
  EXPECT_EQ(decode_message<AccountImportJournal>(variant),
            "unknown variant `Kept`, expected one of `Keep`, `Create`, `Replace`, `Remove`");
}

TEST(AccountImportJournalRecord, RefusesToWriteAPathThatIsNotUtf8) {
  AccountImportJournal journal = sample_journal();
  // The byte 0xff never occurs in UTF-8. The encoder refuses such a path and does not substitute
  // characters, which would record a different file.
  journal.entries.targets[0].before_target = std::filesystem::path("/s/\xff");
  EXPECT_EQ(message_of(encode_stored_record(journal)), "path contains invalid UTF-8 characters");
  AccountImportJournal folder = sample_journal();
  // The same rule for a path that is required and sits in another nested record.
  folder.entries.directories[0].path = "/h/\xfe";
  EXPECT_EQ(message_of(encode_stored_record(folder)), "path contains invalid UTF-8 characters");
}

// The least a device without installations has: one expected subagent with no members, and
// everything else at its default.
NativeImport empty_native() {
  NativeImport native;
  native.expected.subagents = {Subagent{"sa-1", "R", "d", "p", 1, {}}};
  return native;
}

TEST(NativeImportRecord, DeviceWithoutInstallationsWritesEmptyCollections) {
  // Empty lists and maps are written as [] and {}, not left out, so the text always shows the full
  // set of fields.
  expect_round_trip(
      empty_native(),
      R"({"publication":{"fingerprint":"","mutation":{"subagents":[],"installations":[],)"
      R"("observed_subagents":[],"installation_sets":{}},"files":[],"directories":[]},)"
      R"("expected":{"subagents":[{"id":"sa-1","name":"R","description":"d","rolePrompt":"p",)"
      R"("revision":1,"members":[]}],"installations":[]},"installations":[],"problems":[]})");
}

TEST(NativeImportRecord, PresenceAndForms) {
  // Smallest readable publication, joined into the cases below so that each differs only in the
  // part it is about.
  const std::string publication =
      R"({"fingerprint":"","mutation":{"subagents":[],"installations":[],)"
      R"("observed_subagents":[],"installation_sets":{}},"files":[],"directories":[]})";
  const std::string expected = R"({"subagents":[],"installations":[]})";
  // All four fields are required in both forms, unlike the journal's trailing ones: three array
  // elements are too few. An extra key is skipped here, but a problem with only agentId is refused
  // for the next field it lacks.
  const Case cases[] = {
      {R"({"publication":)" + publication + R"(,"expected":)" + expected +
           R"(,"installations":[],"problems":[],"later":true})",
       "ok"},
      {R"({"publication":)" + publication + R"(,"expected":)" + expected +
           R"(,"installations":[]})",
       "missing field `problems`"},
      {R"({"expected":)" + expected + R"(,"installations":[],"problems":[]})",
       "missing field `publication`"},
      {"[" + publication + "," + expected + ",[]]",
       "invalid length 3, expected struct NativeImport with 4 elements"},
      {"[" + publication + "," + expected + ",[],[]]", "ok"},
      // A change without its stored side still reads; the import's commit refuses it.
      {"[" + publication + "," + expected + R"(,[{"before":null,"after":null}],[]])", "ok"},
      {R"({"publication":)" + publication + R"(,"expected":)" + expected +
           R"(,"installations":[],"problems":[{"agentId":"a"}]})",
       "missing field `objectKind`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_message<NativeImport>(c.text), c.message) << c.text;
  }
  // Repeats the short array as the journal's native value: once the value is not null it must be
  // complete, and the journal passes on the inner message.
  const std::string journal_head = R"({"target_digest":"d","artifacts":[],"hashes":{},"native":)";
  EXPECT_EQ(decode_message<AccountImportJournal>(journal_head + "[" + publication + "," + expected +
                                                 ",[]]}"),
            "invalid length 3, expected struct NativeImport with 4 elements");
}

}  // namespace account_import_journal_test
}  // namespace corvane::persistence

/*
 * Checks the capture of a local store into a portable snapshot, and the functions that turn a
 * capture into a tree, a digest or a loaded model. A typical test fills the store through the
 * fixture, captures it, then compares the ways of producing the tree: streamed into a collecting
 * sink, encoded from the loaded model, or taken as files. A streamed capture refers back to the
 * store's folders, so several tests edit stored files between the capture and the writing, and the
 * order of those steps is what they test. Failures are compared as one line of text made by
 * capture_text. The parameterized part applies a single change to the fixture library and expects
 * a given failure.
 */
#include "corvane/persistence/snapshot/snapshot_capture.hpp"

#include <gtest/gtest.h>
#include <stdio.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>

#include "capture_fixture.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/persistence/snapshot/captured_snapshot_writer.hpp"
#include "corvane/persistence/testing/capture_golden.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_codes.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"
#include "corvane/snapshot_format/snapshot_keys.hpp"

namespace corvane::persistence {
namespace snapshot_capture_test {

namespace fs = std::filesystem;
namespace sf = snapshot_format;
using Kind = SnapshotCaptureError::Kind;
using sync_contracts::UnsafeSkillPath;
using test_support::CaptureStoreTest;

// Joins the error's code and its non-empty parts with spaces, in the fixed order of the list
// below, so one string comparison covers them together. A failed export reads
// "snapshot_source_configuration_unavailable git provider_not_found". A part filled unexpectedly
// adds a word and breaks the comparison. The unsafe_skills list is not part of the text, so tests
// that care about it compare it separately.
std::string capture_text(const SnapshotCaptureError& error) {
  std::string text(error.code());
  for (const std::string* part :
       {&error.skill_name, &error.provider_id, &error.provider_error_code, &error.invalid_code}) {
    if (!part->empty()) text += " " + *part;
  }
  return text;
}

// A success becomes "(captured)", so a test that expects a failure can compare texts directly: an
// unexpected success then shows as a plain mismatch, and error() is not called on a result that
// holds a value.
std::string capture_text(const CaptureResult<SnapshotCapture>& result) {
  return result ? std::string("(captured)") : capture_text(result.error());
}

// Every file of the written tree, collected.
class CollectingSnapshotSink final : public SnapshotFileSink {
 public:
  // The entry is made here and not in write, so an empty file appears in the tree even if no bytes
  // follow. The announced size is kept apart from the bytes, which lets a test compare the two. A
  // path begun twice would find its old entry and collect the bytes of both, so a repeated file
  // shows as wrong content.
  CaptureResult<void> begin_file(std::string_view path, bool executable,
                                 std::uint64_t size) override {
    current_ = &files[std::string(path)];
    current_->executable = executable;
    sizes[std::string(path)] = size;
    return {};
  }
  // Appends, because a file larger than one piece arrives in several calls. The bytes go to the
  // file begun last, so begin_file has to come first.
  CaptureResult<void> write(std::string_view bytes) override {
    current_->bytes.edit().append(bytes);
    return {};
  }
  CaptureResult<void> end_file() override { return {}; }

  sf::SnapshotFiles files;
  std::map<std::string, std::uint64_t> sizes;

 private:
  // Points into files at the entry begun last; null until the first begin_file.
  sf::SnapshotFile* current_ = nullptr;
};

// Builds the key of the fixture's directory source from a hand-made object, not from the capture,
// so the expected key does not depend on what the capture read. The object has to equal the stored
// configuration of source-1 in whatever the key is derived from.
std::string fixture_team_key() {
  content_contracts::SourceObject team;
  team.provider_id = "local-directory";
  team.locator.value = content_contracts::PortableLocator::HomeRelative{"skills"};
  return *sf::source_key(team);
}

class SnapshotCaptureTest : public CaptureStoreTest {};

// Opening a store already gives it a preferences row: without one a capture fails, as the
// NoPreferencesRow case shows. With that row alone the result equals a default snapshot, and with
// no sources there is nothing to ask the exporter.
TEST_F(SnapshotCaptureTest, AnEmptyStoreCapturesAnEmptyLibrary) {
  auto captured = capture();
  ASSERT_TRUE(captured.has_value()) << capture_text(captured);
  EXPECT_EQ(captured->snapshot, AccountSnapshot{});
  EXPECT_TRUE(captured->source_keys.empty());
  EXPECT_TRUE(exporter_.calls.empty());
}

TEST_F(SnapshotCaptureTest, CapturesEveryPartOfTheLibrary) {
  build_library();
  auto captured = capture();
  ASSERT_TRUE(captured.has_value()) << capture_text(captured);
  const AccountSnapshot& snapshot = captured->snapshot;

  EXPECT_TRUE(snapshot.preferences.agent_arguments_configured);
  EXPECT_EQ(snapshot.preferences.theme, sf::Theme::dark);
  EXPECT_EQ(snapshot.preferences.language, sf::Language::zh_cn);
  EXPECT_EQ(snapshot.preferences.source_scan_concurrency, 3);
  EXPECT_EQ(snapshot.preferences.agent_invocation_concurrency, std::nullopt);
  // The outer optional says whether the preference was set, the inner one which agent it names.
  // Here it was set to no agent, which is different from not set. std::in_place is needed because
  // a bare std::nullopt would empty the outer optional and so state the opposite.
  EXPECT_EQ(snapshot.preferences.default_invocation_agent_id,
            std::optional<std::optional<std::string>>(std::in_place, std::nullopt));

  // Arguments from the overrides, intents from explicit rows and from applications, and agents
  // listed on their own.
  ASSERT_EQ(snapshot.agents.size(), 3u);
  const auto& claude = snapshot.agents.at("agent.claude-code");
  ASSERT_TRUE(claude.invocation.has_value());
  EXPECT_EQ(*claude.invocation,
            (std::vector<sf::AgentCliArgument>{{"--model", "opus"}, {"--verbose", std::nullopt}}));
  // Intents are filed under the skill's normalized name, not its row id or its display name: "code
  // review" stands for the skill shown as "Code Review".
  EXPECT_EQ(claude.skill_intents, (sf::SkillIntents{{"writing", true}}));
  EXPECT_EQ(snapshot.agents.at("agent.codex").skill_intents,
            (sf::SkillIntents{{"code review", false}}));
  EXPECT_EQ(snapshot.agents.at("agent.opencode"), sf::PortableAgentSettings{});

  // The stored configuration of one source, the exported one of the other; absent sources and
  // items still travel.
  const std::string team = fixture_team_key();
  const std::string shared = *sf::source_key(test_support::shared_git_source());
  // Maps the store's row ids to portable keys. The snapshot's own sources are filed under the
  // portable keys, so this map is the way back from a row to its entry.
  EXPECT_EQ(captured->source_keys,
            (std::map<std::string, std::string>{{"source-1", team}, {"source-2", shared}}));
  ASSERT_EQ(snapshot.sources.size(), 2u);
  EXPECT_EQ(snapshot.sources.at(shared).object, test_support::shared_git_source());
  const auto& candidates = snapshot.sources.at(team).candidates;
  ASSERT_EQ(candidates.size(), 2u);
  const auto& notes = candidates.at(sf::candidate_key("skill", "notes"));
  EXPECT_EQ(notes.decision, sf::CandidateDisposition::pending);
  EXPECT_EQ(notes.description, std::nullopt);
  const auto& review = candidates.at(sf::candidate_key("skill", "review"));
  EXPECT_EQ(review.decision, sf::CandidateDisposition::managed);
  EXPECT_EQ(review.draft_translation, (sf::PortableTranslation{"审查代码", "zh-CN", "hash-draft"}));
  EXPECT_EQ(review.confirmed_translation,
            (sf::PortableTranslation{"Review the code", "manual", "hash-confirmed"}));

  // A single call for two sources: source-1 has its portable configuration stored and is answered
  // from that, while source-2 has none and goes to the exporter. The exporter keeps copies of what
  // it was given, so the arguments can be examined after the capture has ended.
  ASSERT_EQ(exporter_.calls.size(), 1u);
  EXPECT_EQ(exporter_.calls[0].first, "git");
  const SavedSource& saved = exporter_.calls[0].second;
  EXPECT_EQ(saved.source_id, "source-2");
  EXPECT_EQ(saved.provider_key, "https://example.com/team/skills.git");
  EXPECT_EQ(saved.revision, "abc123");
  EXPECT_EQ(saved.provider_state, *json::parse_value(R"({"head":"abc123","version":1})"));
  EXPECT_EQ(saved.metadata, *json::parse_value(R"({"stars":4})"));

  // Skills list their files and flags; the bytes stay in the store.
  const auto& skill = snapshot.skills.at("code review");
  EXPECT_EQ(skill.object.origins, (std::set<sf::OriginReference>{{team, "skill", "review"}}));
  EXPECT_EQ(skill.object.description_translation,
            (sf::PortableTranslation{"审查代码", "zh-CN", "hash-center"}));
  EXPECT_EQ(skill.empty_directories.empty_directories, std::set<std::string>{"assets"});
  ASSERT_EQ(skill.content.size(), 3u);
  EXPECT_TRUE(skill.content.at("scripts/run.sh").executable);
  EXPECT_FALSE(skill.content.at("SKILL.md").executable);
  // In the model a streamed capture leaves the bytes empty while the path and the executable flag
  // are filled in. The true size is found in captured->content, so an empty string here does not
  // mean an empty file.
  for (const auto& [path, file] : skill.content) EXPECT_TRUE(file.bytes.empty()) << path;
  EXPECT_EQ(captured->content.at("code review").files.at("SKILL.md").size,
            test_support::review_bundle().files[0].bytes.size());

  const auto& subagent = snapshot.subagents.at("reviewer");
  EXPECT_EQ(subagent.prompt, "You review code.\n");
  EXPECT_EQ(subagent.object.skills, (std::set<sf::SkillReference>{{"skill", "code review"}}));
}

// Runs an empty Python program with its output thrown away. A missing interpreter makes the shell
// return a non-zero status, so this is false both when python3 is absent and when it cannot start.
bool capture_script_runnable() { return std::system("python3 -c '' >/dev/null 2>&1") == 0; }

// Collects the script's standard output; its error output still goes to the test's own. The read
// loop ends when fread returns 0. A pipe that cannot be opened gives an empty string, and a script
// that stops early gives a shorter one, so either shows up in the caller's comparison. The quotes
// let the source folder's path contain spaces.
std::string run_capture_digest_script() {
  const std::string command =
      "python3 '" + std::string(CORVANE_TEST_SOURCE_DIR) + "/tests/snapshot/capture_digest.py'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string output;
  std::array<char, 256> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    output.append(buffer.data(), n);
  }
  pclose(pipe);
  return output;
}

// Compares three sources of the same numbers: the C++ digest, the pinned constants and the script.
// A change of the format or of the fixture library therefore needs the script and the constants
// changed together.
TEST_F(SnapshotCaptureTest, TheDigestIsTheOneAnIndependentScriptComputes) {
  build_library();
  auto captured = capture();
  ASSERT_TRUE(captured.has_value()) << capture_text(captured);
  auto digest = captured_snapshot_digest(*captured);
  ASSERT_TRUE(digest.has_value()) << capture_text(digest.error());
  EXPECT_EQ(*digest, testing::golden::capture_fixture_digest);

  CollectingSnapshotSink sink;
  ASSERT_TRUE(write_captured_snapshot(*captured, sink).has_value());
  EXPECT_EQ(sink.files.size(), testing::golden::capture_fixture_files);

  // The same library with the agents named as the program's own extensions name them.
  const std::filesystem::path other = root_ / "other";
  {
    // The second library gets a root of its own, since the first store already holds the same
    // rows. Opening the store must come before the raw connection: the flag asks for reading and
    // writing but not for creation, so SQLite would not make a missing database file.
    auto second = StateStore::open(other, platform::create_process_host());
    ASSERT_TRUE(second.has_value()) << second.error();
    auto connection = Connection::open(other / "state.sqlite3", 0x2 /* SQLITE_OPEN_READWRITE */);
    ASSERT_TRUE(connection.has_value()) << connection.error();
    test_support::build_capture_library(*connection, second->content_root(),
                                        test_support::builtin_capture_agents());
    // SetUp fills the fixture's own exporter only, so this one needs its entry for the Git source
    // again; without it the capture would end in provider_not_found.
    test_support::TableExporter exporter;
    exporter.objects.emplace("https://example.com/team/skills.git",
                             test_support::shared_git_source());
    auto builtin = capture_local_snapshot(*second, exporter);
    ASSERT_TRUE(builtin.has_value()) << capture_text(builtin);
    auto builtin_digest = captured_snapshot_digest(*builtin);
    ASSERT_TRUE(builtin_digest.has_value());
    EXPECT_EQ(*builtin_digest, testing::golden::builtin_agents_fixture_digest);
  }

  // Skipping leaves the test at once, so this stands after the comparisons with the pinned values,
  // which then run on machines without Python too.
  if (!capture_script_runnable()) GTEST_SKIP() << "python3 is not installed";
  // The whole output is compared, labels, line order and final newline included. A value added to
  // the script has to be added here as well.
  EXPECT_EQ(run_capture_digest_script(),
            "capture_fixture_digest " + std::string(testing::golden::capture_fixture_digest) +
                "\ncapture_fixture_files " +
                std::to_string(testing::golden::capture_fixture_files) +
                "\nbuiltin_agents_fixture_digest " +
                std::string(testing::golden::builtin_agents_fixture_digest) +
                "\nbuiltin_agents_fixture_files " +
                std::to_string(testing::golden::builtin_agents_fixture_files) + "\n");
}

// There are two ways to the tree: streaming it straight from the store, and loading the files into
// the model and encoding that. They have to agree in files, flags and digest, or a snapshot's
// identity would depend on how it was written. Decoding the tree again closes the circle.
TEST_F(SnapshotCaptureTest, TheStreamedTreeIsTheEncodingOfTheLoadedModel) {
  build_library();
  auto captured = capture();
  ASSERT_TRUE(captured.has_value()) << capture_text(captured);
  auto loaded = load_captured_snapshot(*captured);
  ASSERT_TRUE(loaded.has_value()) << capture_text(loaded.error());
  EXPECT_EQ(loaded->skills.at("code review").content.at("scripts/run.sh"),
            (sf::SnapshotFile{"#!/bin/sh\necho review\n", true}));
  auto encoded = sf::encode_snapshot(*loaded);
  ASSERT_TRUE(encoded.has_value()) << encoded.error().text();

  CollectingSnapshotSink sink;
  ASSERT_TRUE(write_captured_snapshot(*captured, sink).has_value());
  EXPECT_EQ(sink.files, *encoded);
  // The size is announced in begin_file before the bytes are sent, so a sink may rely on it; this
  // compares the announcement with what really arrived.
  for (const auto& [path, file] : sink.files) EXPECT_EQ(sink.sizes.at(path), file.bytes.size());
  EXPECT_EQ(*captured_snapshot_digest(*captured), sf::snapshot_digest(*encoded));
  // The tree reads back as the same model.
  EXPECT_EQ(sf::decode_snapshot(*encoded), *loaded);
}

// One read buffer serves every file: sizes around its piece boundaries, a large file before
// small and empty ones, so bytes left from an earlier file would show.
TEST_F(SnapshotCaptureTest, FilesOfEverySizeAroundThePieceAreStreamedWhole) {
  const std::size_t piece = k_captured_content_piece;
  content_contracts::ContentBundle bundle;
  bundle.origin = "t";
  bundle.name = "Sizes";
  bundle.files = {{"SKILL.md", "---\nname: Sizes\n---\n", false}};
  // The first file fills two pieces and leaves 3 bytes for a third, the second leaves a single
  // byte for its second piece, and the third ends exactly on the boundary. The explicit
  // std::size_t on 1 and 0 lets std::array deduce one element type; plain int literals would not
  // compile.
  const std::array sizes{2 * piece + 3, piece + 1,      piece,
                         piece - 1,     std::size_t{1}, std::size_t{0}};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::string bytes(sizes[i], '\0');
    // The letters are shifted by the file's number: f0 starts with 'a', f1 with 'b', f2 with 'c'.
    // At the same offset neighbouring files differ, so bytes left in the buffer by the file before
    // cannot pass for the right ones.
    for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<char>('a' + (b + i) % 26);
    // Names sort in this order, so the large files are read first.
    bundle.files.push_back({"f" + std::to_string(i), std::move(bytes), false});
  }
  add_skill("center-sizes", "Sizes", "sizes", publish(bundle));
  auto captured = capture();
  ASSERT_TRUE(captured.has_value()) << capture_text(captured);

  auto loaded = load_captured_snapshot(*captured);
  ASSERT_TRUE(loaded.has_value()) << capture_text(loaded.error());
  const auto& content = loaded->skills.at("sizes").content;
  for (const auto& file : bundle.files) EXPECT_EQ(content.at(file.path).bytes, file.bytes);

  CollectingSnapshotSink sink;
  ASSERT_TRUE(write_captured_snapshot(*captured, sink).has_value());
  EXPECT_EQ(sink.files, *sf::encode_snapshot(*loaded));
  EXPECT_EQ(*captured_snapshot_digest(*captured),
            sf::snapshot_digest(*sf::encode_snapshot(*loaded)));
}

// "skill-007" for 7: numbered skills sort in their numbers' order.
std::string numbered_skill(int number) {
  // The zero padding makes text order equal number order up to 999; after that "skill-1000" would
  // sort before "skill-999". The buffer holds any int: 6 characters of prefix, at most 11 for the
  // number and the terminator make 18.
  char key[24];
  std::snprintf(key, sizeof key, "skill-%03d", number);
  return key;
}

// A numbered skill's bundle with its SKILL.md alone.
content_contracts::ContentBundle numbered_bundle(const std::string& key) {
  // The key doubles as the display name. That works because the numbered keys are already in
  // normalized form, and it means a refusal's text shows the same word the maps are keyed by.
  content_contracts::ContentBundle bundle;
  bundle.origin = "t";
  bundle.name = key;
  bundle.files = {{"SKILL.md", "---\nname: " + key + "\n---\n", false}};
  return bundle;
}

// A library large enough to be read on several threads gives every skill its own content, and
// of two damaged skills the one first in the library's order is named, whichever thread met it.
TEST_F(SnapshotCaptureTest, ALargeLibraryIsReadWholeAndItsFirstDamagedSkillNamed) {
  constexpr int k_skills = 300;
  std::map<std::string, content_contracts::ContentBundle> bundles;
  for (int i = 0; i < k_skills; ++i) {
    const std::string key = numbered_skill(i);
    content_contracts::ContentBundle bundle = numbered_bundle(key);
    bundle.directories = {"notes"};
    // Content differs from skill to skill so that a mix-up between threads is seen. Lengths run
    // from 1 to 601 bytes and letters from 'a' to 'z': skills 0 and 7 both get one byte, but 'a'
    // and 'h'. Length and letter together repeat only after 182 skills.
    bundle.files.push_back(
        {"notes/n.txt",
         std::string(static_cast<std::size_t>(i % 7) * 100 + 1, static_cast<char>('a' + i % 26)),
         i % 5 == 0});
    // The bundle has to be published before it is moved into the map of expected contents.
    add_skill("center-" + key, key, key, publish(bundle));
    bundles.emplace(key, std::move(bundle));
  }
  auto captured = capture_local_snapshot(store(), exporter_, CapturedBytes::held);
  ASSERT_TRUE(captured.has_value()) << capture_text(captured);
  auto loaded = load_captured_snapshot(*captured);
  ASSERT_TRUE(loaded.has_value()) << capture_text(loaded.error());
  ASSERT_EQ(loaded->skills.size(), bundles.size());
  for (const auto& [key, bundle] : bundles) {
    const auto& content = loaded->skills.at(key).content;
    // Equal counts rule out extra files, and the loop below rules out missing or wrong ones.
    // Stopping at the first wrong count also avoids hundreds of follow-up failures.
    ASSERT_EQ(content.size(), bundle.files.size()) << key;
    for (const auto& file : bundle.files) {
      EXPECT_EQ(content.at(file.path).bytes, file.bytes) << key << " " << file.path;
      EXPECT_EQ(content.at(file.path).executable, file.executable) << key << " " << file.path;
    }
  }

  // The later skill is damaged first, so naming skill-041 shows that library order decides and not
  // the order of the edits. The damaged files also have different names, and both kinds of capture
  // must give the same answer.
  edit_stored_file("center-skill-250", "SKILL.md", "changed");
  edit_stored_file("center-skill-041", "notes/n.txt", "changed");
  EXPECT_EQ(capture_text(capture_local_snapshot(store(), exporter_, CapturedBytes::held)),
            "snapshot_content_not_saved skill-041");
  EXPECT_EQ(capture_text(capture()), "snapshot_content_not_saved skill-041");
}

// A tree with enough small files to be read ahead on other threads, with files larger than a
// piece among them (streamed by the writer itself): the sink gets the tree in its order, and of
// two files changed after the capture the first in that order is the one refused, the sink having
// been told of no file after it.
TEST_F(SnapshotCaptureTest, ALargeTreeReadAheadIsWrittenInOrderAndStopsAtItsFirstChangedFile) {
  constexpr int k_skills = 200;
  const std::size_t piece = k_captured_content_piece;
  // A function of the skill's number and not a stored string, so the test can put back exactly the
  // captured bytes further down. Each result is longer than one piece, except that number 0 would
  // give exactly one.
  auto large = [&](int i) {
    std::string bytes(piece + static_cast<std::size_t>(i), '\0');
    for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<char>('a' + (b + i) % 26);
    return bytes;
  };
  for (int i = 0; i < k_skills; ++i) {
    const std::string key = numbered_skill(i);
    content_contracts::ContentBundle bundle = numbered_bundle(key);
    bundle.files.push_back(
        {"a.txt", std::string(static_cast<std::size_t>(i % 9) * 50, 'a'), i % 3 == 0});
    // Picks skills 7, 47, 87, 127 and 167, so the large files lie between long runs of small ones
    // and the writer has to switch between the two ways of reading in the middle of the tree.
    if (i % 40 == 7) bundle.files.push_back({"b.bin", large(i), false});
    add_skill("center-" + key, key, key, publish(bundle));
  }
  auto captured = capture();
  ASSERT_TRUE(captured.has_value()) << capture_text(captured);
  auto loaded = load_captured_snapshot(*captured);
  ASSERT_TRUE(loaded.has_value()) << capture_text(loaded.error());
  const auto encoded = sf::encode_snapshot(*loaded);
  ASSERT_TRUE(encoded.has_value()) << encoded.error().text();

  struct OrderedSink final : SnapshotFileSink {
    // The collected files alone cannot show the order of the calls, so the paths are also listed
    // as they are begun. Everything is passed on to a CollectingSnapshotSink, which keeps the
    // bytes.
    CollectingSnapshotSink files;
    std::vector<std::string> order;
    CaptureResult<void> begin_file(std::string_view path, bool executable,
                                   std::uint64_t size) override {
      order.emplace_back(path);
      return files.begin_file(path, executable, size);
    }
    CaptureResult<void> write(std::string_view bytes) override { return files.write(bytes); }
    CaptureResult<void> end_file() override { return files.end_file(); }
  };
  OrderedSink sink;
  ASSERT_TRUE(write_captured_snapshot(*captured, sink).has_value());
  EXPECT_EQ(sink.files.files, *encoded);
  std::vector<std::string> paths;
  for (const auto& [path, file] : *encoded) paths.push_back(path);
  EXPECT_EQ(sink.order, paths);
  EXPECT_EQ(*captured_snapshot_digest(*captured), sf::snapshot_digest(*encoded));

  // The writing is refused at `skill`'s file `last`, the sink told of no file after it.
  auto expect_stops_at = [&](const std::string& skill, const std::string& last) {
    // Needs a new sink each time, so that paths of an earlier writing cannot satisfy the check.
    // The refused file itself has been begun when the error comes: it is the last path in the
    // order, and nothing may follow it. The end of the path is compared, which leaves the folders
    // above the skill open.
    OrderedSink stopped;
    auto refused = write_captured_snapshot(*captured, stopped);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(capture_text(refused.error()), "snapshot_content_not_saved " + skill);
    ASSERT_FALSE(stopped.order.empty());
    EXPECT_TRUE(stopped.order.back().ends_with(skill + "/content/" + last)) << stopped.order.back();
  };
  // Three files are changed, the last of them in library order first. Skill 47 comes before 52 and
  // 180, so its b.bin has to be reported, although it is streamed by the writer while the other
  // two are small enough to be read ahead.
  edit_stored_file("center-skill-180", "a.txt", "changed");
  edit_stored_file("center-skill-047", "b.bin", "changed");
  edit_stored_file("center-skill-052", "SKILL.md", "changed");
  expect_stops_at("skill-047", "b.bin");
  EXPECT_EQ(capture_text(captured_snapshot_digest(*captured).error()),
            "snapshot_content_not_saved skill-047");
  EXPECT_EQ(capture_text(load_captured_snapshot(*captured).error()),
            "snapshot_content_not_saved skill-047");

  // Now the size is as captured, one piece plus 47 bytes, and only the letters differ. A check of
  // the size alone would let this file through, so the refusal has to come from its content.
  edit_stored_file("center-skill-047", "b.bin", std::string(piece + 47, 'x'));
  EXPECT_EQ(capture_text(captured_snapshot_digest(*captured).error()),
            "snapshot_content_not_saved skill-047");
  // Put back, the first changed file is one read ahead.
  edit_stored_file("center-skill-047", "b.bin", large(47));
  expect_stops_at("skill-052", "SKILL.md");
  EXPECT_EQ(capture_text(load_captured_snapshot(*captured).error()),
            "snapshot_content_not_saved skill-052");
  // Every file read back in its place once all are as captured.
  edit_stored_file("center-skill-052", "SKILL.md", "---\nname: skill-052\n---\n");
  // Skill 180's a.txt was captured empty, as 180 % 9 is 0, so putting it back means truncating it
  // to nothing. The expression repeats the one that built the file to keep the two in step.
  edit_stored_file("center-skill-180", "a.txt", std::string(180 % 9 * 50, 'a'));
  auto reloaded = load_captured_snapshot(*captured);
  ASSERT_TRUE(reloaded.has_value()) << capture_text(reloaded.error());
  EXPECT_EQ(*reloaded, *loaded);
}

TEST_F(SnapshotCaptureTest, ALibraryCapturedTwiceWithoutChangeIsByteIdentical) {
  build_library();
  auto first = capture();
  auto second = capture();
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Comparing the captures covers the model and the content records; the two sinks below then
  // compare the bytes read from the store at writing time.
  EXPECT_EQ(*first, *second);
  CollectingSnapshotSink a;
  CollectingSnapshotSink b;
  ASSERT_TRUE(write_captured_snapshot(*first, a).has_value());
  ASSERT_TRUE(write_captured_snapshot(*second, b).has_value());
  EXPECT_EQ(a.files, b.files);
}

TEST_F(SnapshotCaptureTest, ContentChangedOrRemovedAfterTheCaptureIsRefusedWhenWritten) {
  build_library();
  auto captured = capture();
  ASSERT_TRUE(captured.has_value()) << capture_text(captured);
  // The capture records the folder of the published artifact, so the test reaches the very files
  // that the writer will read again.
  const fs::path folder = captured->content.at("code review").folder;
  const fs::path notes = folder / "docs/deep/notes.txt";

  // Same size, other bytes.
  fs::permissions(notes, fs::perms::owner_write, fs::perm_options::add);
  std::ofstream(notes, std::ios::binary | std::ios::trunc) << "Look for bugs!\n\n";
  auto changed = captured_snapshot_digest(*captured);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(capture_text(changed.error()), "snapshot_content_not_saved Code Review");

  // A file that is gone is reported as unavailable, unlike one whose bytes differ, which is
  // reported as not saved. Both name the skill by its display name.
  fs::remove(notes);
  auto removed = load_captured_snapshot(*captured);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(capture_text(removed.error()), "snapshot_content_unavailable Code Review");

  // A link put in a file's place is not followed.
  fs::create_symlink(folder / "SKILL.md", notes);
  auto linked = captured_snapshot_digest(*captured);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(capture_text(linked.error()), "snapshot_content_unavailable Code Review");
}

// A capture that holds the content it read (the backup's), or whose caller keeps it, gives the
// tree that reading every file again gives, keeps what it read when a stored file changes
// afterwards, and refuses a
// stored file that no longer matches its artifact as the other capture does.
TEST_F(SnapshotCaptureTest, ACaptureHoldingItsContentGivesTheTreeOfTheStreamedOne) {
  build_library();
  auto streamed = capture();
  ASSERT_TRUE(streamed.has_value()) << capture_text(streamed);
  auto held = capture_local_snapshot(store(), exporter_, CapturedBytes::held);
  ASSERT_TRUE(held.has_value()) << capture_text(held);
  CollectingSnapshotSink sink;
  ASSERT_TRUE(write_captured_snapshot(*streamed, sink).has_value());
  EXPECT_EQ(*captured_snapshot_digest(*held), *captured_snapshot_digest(*streamed));
  // Passed without std::move, because streamed is needed again below for its folder and for the
  // refusal after the edit.
  auto streamed_files = take_captured_snapshot_files(*streamed);
  ASSERT_TRUE(streamed_files.has_value()) << capture_text(streamed_files.error());
  EXPECT_EQ(*streamed_files, sink.files);

  // Bytes the caller keeps stand for held ones: equal captures, and the store is not read.
  SnapshotCapture kept = *held;
  // A deque, because push_back leaves references to its earlier elements valid; a vector could
  // move the strings and leave kept_bytes dangling. The capture holds plain pointers, so the
  // keeper has to live as long as kept is used.
  std::deque<std::string> keeper;
  for (auto& [key, content] : kept.content) {
    for (auto& [path, file] : content.files) {
      keeper.push_back(std::move(*file.bytes));
      // The move empties the string but the file would still count as holding bytes. The reset
      // marks it as holding none, so that kept_bytes is the one place its content can come from.
      file.bytes.reset();
      file.kept_bytes = &keeper.back();
    }
  }
  EXPECT_EQ(kept, *held);

  // From here the store differs from what was captured. The streamed capture is refused, while
  // held and kept must still give the tree collected in sink before the edit.
  const fs::path notes = streamed->content.at("code review").folder / "docs/deep/notes.txt";
  fs::permissions(notes, fs::perms::owner_write, fs::perm_options::add);
  std::ofstream(notes, std::ios::binary | std::ios::trunc) << "Look for bugs!\n\n";
  auto refused = take_captured_snapshot_files(*streamed);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(capture_text(refused.error()), "snapshot_content_not_saved Code Review");
  EXPECT_EQ(*captured_snapshot_digest(kept), *captured_snapshot_digest(*held));
  // Moves the held content out, so this has to stay the last use of held; the comparisons with it
  // stand above.
  auto held_files = take_captured_snapshot_files(std::move(*held));
  ASSERT_TRUE(held_files.has_value()) << capture_text(held_files.error());
  EXPECT_EQ(*held_files, sink.files);
  auto kept_files = take_captured_snapshot_files(kept);
  ASSERT_TRUE(kept_files.has_value()) << capture_text(kept_files.error());
  EXPECT_EQ(*kept_files, sink.files);

  // Holding bytes does not skip the check: a new capture reads the edited file and refuses it, as
  // it no longer matches its artifact.
  EXPECT_EQ(capture_text(capture_local_snapshot(store(), exporter_, CapturedBytes::held)),
            "snapshot_content_not_saved Code Review");
}

// Folder "a" holds no file directly, but "a/b/f" lies below it, so neither "a" nor "a/b" counts as
// empty. Only "c" is listed, since the other folders follow from the paths of their files.
TEST_F(SnapshotCaptureTest, OnlyFoldersWithNothingBelowThemAreEmpty) {
  content_contracts::ContentBundle bundle;
  bundle.origin = "t";
  bundle.name = "Layout";
  bundle.directories = {"a", "a/b", "c"};
  bundle.files = {{"SKILL.md", "---\nname: Layout\n---\n", false}, {"a/b/f", "f", false}};
  add_skill("center-layout", "Layout", "layout", publish(bundle));
  auto captured = capture();
  ASSERT_TRUE(captured.has_value()) << capture_text(captured);
  EXPECT_EQ(captured->snapshot.skills.at("layout").empty_directories.empty_directories,
            std::set<std::string>{"c"});
}

// A library whose skills hold content paths a snapshot cannot carry is refused once for all of
// them: each such skill is listed in key order with its first refused file or folder (cut at the
// segment refused), and a ".git" wins over any other name in the same skill, since such a skill
// can only leave the library. The skills without such a path are not listed.
TEST_F(SnapshotCaptureTest, ARefusalForContentPathsListsEverySuchSkillWithItsFirstPath) {
  struct Skill {
    std::string key;
    std::vector<std::string> files;
    std::vector<std::string> directories;
  };
  // "alpha" and "plain" carry ordinary paths and must stay out of the list. "empty-device" is
  // refused for a folder without files, "nested-git" for a .git in other letter case below another
  // folder, and "worktree" for a .git that is a file and not a folder.
  const Skill skills[] = {
      {"alpha", {"notes/fine.txt"}, {}},
      {"empty-device", {}, {"notes", "notes/CON"}},
      {"nested-git", {"vendored/.GIT/config", "vendored/a?b"}, {}},
      {"odd-names", {"notes/time 10:30.txt", "z/b/c.", "docs/b /c.txt"}, {}},
      {"plain", {"docs/readme.md"}, {}},
      {"with-git", {"docs/time|x.txt", ".git/HEAD", ".git/objects/ab/cdef"}, {}},
      {"worktree", {".git"}, {}},
  };
  for (const Skill& skill : skills) {
    content_contracts::ContentBundle bundle = numbered_bundle(skill.key);
    // Every folder is listed, as a read of the skill's folder lists it.
    std::set<std::string> folders(skill.directories.begin(), skill.directories.end());
    for (const std::string& path : skill.files) {
      bundle.files.push_back({path, "x", false});
      // Adds each parent folder of the path: "vendored/.GIT/config" gives "vendored" and
      // "vendored/.GIT", and a path without a slash gives nothing. The set drops folders shared by
      // several files and keeps them sorted.
      for (std::size_t slash = path.find('/'); slash != std::string::npos;
           slash = path.find('/', slash + 1)) {
        folders.insert(path.substr(0, slash));
      }
    }
    bundle.directories.assign(folders.begin(), folders.end());
    add_skill("center-" + skill.key, skill.key, skill.key, publish(bundle));
  }
  auto captured = capture();
  ASSERT_FALSE(captured.has_value());
  EXPECT_EQ(captured.error().code(), "snapshot_invalid");
  EXPECT_EQ(captured.error().invalid_code, sf::codes::unsafe_path);
  EXPECT_EQ(captured.error().skill_name, "empty-device");
  // The last value is true where the path is a .git. In "odd-names" three paths are refused and
  // "docs/b " is the first in path order, though it was added last; it is cut after the folder
  // with the trailing space, so "c.txt" does not appear.
  const std::vector<UnsafeSkillPath> listed = {
      {"empty-device", "notes/CON", false}, {"nested-git", "vendored/.GIT", true},
      {"odd-names", "docs/b ", false},      {"with-git", ".git", true},
      {"worktree", ".git", true},
  };
  EXPECT_EQ(captured.error().unsafe_skills, listed);
}

// A skill whose name is too long for its folder's key in a snapshot (each byte outside a-z, 0-9,
// "-" and "_" written as three) is named, as the refusal's record, beside those that fit.
TEST_F(SnapshotCaptureTest, ARefusalForANameTooLongForItsKeyNamesEachSuchSkill) {
  // Each character takes 3 bytes and each byte becomes 3 in the key, so 27 characters need 243 and
  // 26 need 234. The plain letters count once each and are refused at 241. The limit therefore
  // lies between the 234 that fits and the 241 that does not.
  std::string long_name;
  for (int i = 0; i < 27; ++i) long_name += "\xe6\x95\xb0";  // 27 characters, 81 bytes
  std::string fits;
  for (int i = 0; i < 26; ++i) fits += "\xe6\x95\xb0";
  const std::string long_ascii(241, 'a');
  add_skill("center-fits", fits, fits, publish(numbered_bundle("fits")));
  add_skill("center-long", long_name, long_name, publish(numbered_bundle("long")));
  add_skill("center-ascii", long_ascii, long_ascii, publish(numbered_bundle("ascii")));
  auto captured = capture();
  ASSERT_FALSE(captured.has_value());
  EXPECT_EQ(captured.error().code(), "snapshot_invalid");
  EXPECT_EQ(captured.error().invalid_code, sf::codes::name_segment_too_long);
  const std::vector<UnsafeSkillPath> listed = {
      {.skill_name = long_ascii, .long_name = true},
      {.skill_name = long_name, .long_name = true},
  };
  EXPECT_EQ(captured.error().unsafe_skills, listed);
  EXPECT_EQ(captured.error().skill_name, long_ascii);
}

// Skills and subagents whose own names other systems cannot keep (taken in or made by an
// earlier build) are each named by the refusal, beside a skill whose name is too long, so that
// the user knows which records hold back the backup.
TEST_F(SnapshotCaptureTest, ARefusalForNamesNoBackupCanCarryNamesEachSkillAndSubagent) {
  add_skill("center-con", "con", "con", publish(numbered_bundle("con")));
  add_skill("center-fine", "fine", "fine", publish(numbered_bundle("fine")));
  add_skill("center-what", "what?", "what?", publish(numbered_bundle("what")));
  const std::string long_ascii(241, 'a');
  add_skill("center-ascii", long_ascii, long_ascii, publish(numbered_bundle("ascii")));
  run("INSERT INTO subagents VALUES('subagent-1', 'Review: PR', 'review: pr', 'd', 'p', 1);"
      "INSERT INTO subagents VALUES('subagent-2', 'Writer', 'writer', 'd', 'p', 1)");
  auto captured = capture();
  ASSERT_FALSE(captured.has_value());
  EXPECT_EQ(captured.error().code(), "snapshot_invalid");
  // Skills come first in key order, whatever the reason they are refused for, and subagents
  // follow. "fine" and "Writer" are absent because their names can be carried. Members not named
  // in an entry keep their defaults, so an extra flag set by the capture would make the comparison
  // fail.
  const std::vector<UnsafeSkillPath> listed = {
      {.skill_name = long_ascii, .long_name = true},
      {.skill_name = "con", .unportable_name = true},
      {.skill_name = "what?", .unportable_name = true},
      {.skill_name = "Review: PR", .subagent = true},
  };
  EXPECT_EQ(captured.error().unsafe_skills, listed);
}

TEST_F(SnapshotCaptureTest, AnUpperCaseArtifactHashFindsItsLowerCaseFolder) {
  const std::string hash = publish(test_support::writing_bundle());
  std::string upper = hash;
  // Starts after the three characters "v2-", so the prefix stays as stored and just the hex digits
  // change case.
  for (std::size_t i = 3; i < upper.size(); ++i)
    upper[i] = static_cast<char>(std::toupper(upper[i]));
  add_skill("center-writing", "Writing", "writing", upper);
  auto captured = capture();
  ASSERT_TRUE(captured.has_value()) << capture_text(captured);
  EXPECT_TRUE(captured->snapshot.skills.at("writing").content.contains("SKILL.md"));
}

TEST_F(SnapshotCaptureTest, ArgumentOverridesAloneConfigureArgumentsAndNameNoAgent) {
  // An override record that is present but empty still counts as configured. The snapshot has to
  // keep this apart from a library without the record, even though no agent entry comes out of it.
  run(R"(UPDATE desktop_preferences SET overrides_json = '{"agentInvocationArguments":{}}')");
  auto captured = capture();
  ASSERT_TRUE(captured.has_value()) << capture_text(captured);
  EXPECT_TRUE(captured->snapshot.preferences.agent_arguments_configured);
  EXPECT_TRUE(captured->snapshot.agents.empty());
}

TEST(ReadOptionalTranslation, AllOrNothing) {
  using Columns = TranslationColumns;
  auto none = read_optional_translation(Columns{});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);
  auto full = read_optional_translation(Columns{"t", "en", "h"});
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(*full, (sf::PortableTranslation{"t", "en", "h"}));
  // One, two and again one of the three columns are filled, the last time from the other end, so
  // that a check of the first column alone would not be enough.
  for (const Columns& partial :
       {Columns{"t", std::nullopt, std::nullopt}, Columns{"t", "en", std::nullopt},
        Columns{std::nullopt, std::nullopt, "h"}}) {
    auto read = read_optional_translation(partial);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, Kind::Failed);
  }
}

// One change to the fixture library and the failure it gives.
struct CaptureFailureCase {
  // Also becomes the last part of the test's name, so it has to be unique in the table and made of
  // characters GoogleTest allows there, such as letters and digits.
  const char* name;
  // Runs after the library is built. It gets the exporter as an argument because exporter_ is
  // protected in the fixture, while run and edit_stored_file are public and can be called from a
  // plain lambda.
  std::function<void(CaptureStoreTest&, test_support::TableExporter&)> change;
  std::string expected;
};

// GoogleTest finds this through the argument's namespace. Without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const CaptureFailureCase& c, std::ostream* out) { *out << c.name; }

// The leading :: is needed: inside this namespace a bare testing would find
// corvane::persistence::testing, where the golden values live, and not GoogleTest's namespace.
class CaptureFailureTest : public CaptureStoreTest,
                           public ::testing::WithParamInterface<CaptureFailureCase> {};

TEST_P(CaptureFailureTest, ReportsTheFirstFailure) {
  build_library();
  GetParam().change(*this, exporter_);
  EXPECT_EQ(capture_text(capture()), GetParam().expected);
}

void run_capture_sql(CaptureStoreTest& test, std::string_view sql) { test.run(sql); }

// Keeps its own copy of the text. The table is filled before the tests run, and some texts are
// built from temporary strings, so a view would be dangling when the change is applied.
auto capture_sql_change(std::string text) {
  return
      [text](CaptureStoreTest& test, test_support::TableExporter&) { run_capture_sql(test, text); };
}

// Each change is applied to a fresh fixture library, so the cases do not affect one another. X'00'
// stores a blob where text is read. Rows pointing to nothing, such as source-9, can be stored
// because run turns foreign keys off.
const CaptureFailureCase capture_failure_cases[] = {
    {"NoPreferencesRow", capture_sql_change("DELETE FROM desktop_preferences"), "state_failed"},
    {"OverridesThatAreNoRecord",
     capture_sql_change(R"(UPDATE desktop_preferences SET overrides_json = '{"theme":"purple"}')"),
     "state_failed"},
    {"ProviderStateThatIsNoJson",
     capture_sql_change("UPDATE sources SET provider_state_json = '{' WHERE id = 'source-2'"),
     "state_failed"},
    {"UndecodablePortableConfiguration",
     capture_sql_change(
         "UPDATE sources SET portable_configuration_json = '{\"locator\":1}' WHERE id = "
         "'source-1'"),
     "state_failed"},
    {"InvalidProviderId",
     capture_sql_change("UPDATE sources SET provider_id = 'Git' WHERE id = 'source-2'"),
     "state_failed"},
    {"UnregisteredProvider",
     [](CaptureStoreTest&, test_support::TableExporter& exporter) { exporter.objects.clear(); },
     "snapshot_source_configuration_unavailable git provider_not_found"},
    {"ExportedForAnotherProvider",
     [](CaptureStoreTest&, test_support::TableExporter& exporter) {
       // SetUp puts a single object into the table, so begin() is the Git source. The row still
       // says "git" while the exported object now claims another provider.
       exporter.objects.begin()->second.provider_id = "local-directory";
     },
     "snapshot_invalid source_provider_mismatch"},
    {"TwoSourcesOneLocation",
     [](CaptureStoreTest& test, test_support::TableExporter& exporter) {
       run_capture_sql(
           test,
           "INSERT INTO sources VALUES('source-3', 'git', 'mirror', 'Mirror', 'mirror', 'r', "
           "'{}', '{}', NULL, 'ready', NULL, NULL, 1)");
       // The row above differs from source-2 in id and provider key, but the exporter answers both
       // with the same object, so the two rows come to the same portable key.
       exporter.objects.emplace("mirror", test_support::shared_git_source());
     },
     "snapshot_invalid duplicate_portable_source"},
    {"NameKeyOfAnotherName",
     capture_sql_change(
         "UPDATE centers SET normalized_name = 'Writing' WHERE id = 'center-writing'"),
     "snapshot_invalid invalid_saved_name_key"},
    {"MalformedArtifactHash",
     capture_sql_change("UPDATE centers SET artifact_hash = 'v2-abc' WHERE id = 'center-writing'"),
     "state_failed"},
    {"MissingArtifact",
     capture_sql_change("UPDATE centers SET artifact_hash = 'v2-" + std::string(64, 'a') +
                        "' WHERE id = 'center-writing'"),
     "snapshot_content_unavailable Writing"},
    {"EditedStoredContent",
     [](CaptureStoreTest& test, test_support::TableExporter&) {
       test.edit_stored_file("center-review", "SKILL.md", "edited");
     },
     "snapshot_content_not_saved Code Review"},
    {"OriginOfAnUncapturedSource",
     capture_sql_change("UPDATE items SET source_id = 'source-9' WHERE id = 'item-review'"),
     "state_failed"},
    {"MemberThatIsNoSkill",
     capture_sql_change("INSERT INTO subagent_skills VALUES('subagent-1', 'skill', 'x')"),
     "state_failed"},
    {"SubagentNameKeyOfAnotherName",
     capture_sql_change("UPDATE subagents SET normalized_name = 'Reviewer'"),
     "snapshot_invalid invalid_saved_name_key"},
    {"ValidationCode", capture_sql_change("UPDATE items SET name = '  ' WHERE id = 'item-notes'"),
     "snapshot_invalid empty_candidate_name"},
    {"ColumnOfTheWrongKind",
     capture_sql_change("UPDATE subagents SET description = X'00' WHERE id = 'subagent-1'"),
     "state_failed"},
    // A later read failure does not hide an earlier failure of the checks.
    {"ExporterFailureBeforeALaterBadRow",
     [](CaptureStoreTest& test, test_support::TableExporter& exporter) {
       // Two failures at once: the blob alone would give state_failed, as in ColumnOfTheWrongKind.
       // The sources come before the subagents, so the exporter's failure has to be the one
       // reported.
       exporter.objects.clear();
       run_capture_sql(test, "UPDATE subagents SET description = X'00' WHERE id = 'subagent-1'");
     },
     "snapshot_source_configuration_unavailable git provider_not_found"},
    {"BadCandidateOfASourceWhoseExportFailed",
     [](CaptureStoreTest& test, test_support::TableExporter&) {
       // Without its stored configuration source-1 has to be exported too, and the table has no
       // entry for its provider key. The broken item belongs to that same source, so this fixes
       // the order within one source: first its export, then its candidates.
       run_capture_sql(
           test, "UPDATE sources SET portable_configuration_json = NULL WHERE id = 'source-1'");
       run_capture_sql(test, "UPDATE items SET name = X'00' WHERE id = 'item-notes'");
     },
     "snapshot_source_configuration_unavailable local-directory provider_not_found"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CaptureFailureTest, ::testing::ValuesIn(capture_failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SnapshotCaptureTest, ACandidateReadFailureComesAfterTheSourcesExport) {
  build_library();
  exporter_.objects.clear();
  run("UPDATE items SET name = X'00' WHERE id = 'item-deploy'");
  EXPECT_EQ(capture_text(capture()),
            "snapshot_source_configuration_unavailable git provider_not_found");
  // Together with the text this shows that the export was tried before the bad candidate row could
  // end the capture, and that a failed export is not tried again.
  EXPECT_EQ(exporter_.calls.size(), 1u);
}

}  // namespace snapshot_capture_test
}  // namespace corvane::persistence

/*
 * Checks how answers to merge conflicts turn three snapshots, a base and the local and remote
 * states edited from it, into one set of files. Small builders make the sides from a shared
 * library and name the conflict they lead to; a table pairs those conflicts with choices and runs
 * each pair through the resolver twice, first unanswered to see the conflict open, then with the
 * answer. The other tests cover what a single answer cannot show: the order in which conflicts
 * appear, repeated or disagreeing answers, previews, and the helpers for markers, JSON pointers
 * and comparing requests. The resolver is handed the three sides afresh each time, so a later call
 * has to repeat the earlier answers.
 */
#include "corvane/membership_sync/merge/conflict_resolution.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "corvane/json/document.hpp"
#include "corvane/snapshot_format/snapshot_json.hpp"
#include "git_snapshot_fixture.hpp"
#include "snapshot_builder.hpp"

namespace corvane::membership_sync::testing {
namespace conflict_resolution_test {

using Kind = SnapshotConflictKind;
using Choice = SnapshotConflictChoice;
using ErrorKind = SnapshotResolutionError::Kind;

// Three sides of a merge and the conflict it is about.
struct Sides {
  // The base is the state that both other sides were edited from. sides() fills the members by
  // position, so their order matters.
  SnapshotFiles base, local, remote;
};

// The theme is set so that the base value differs from having no theme: choosing Base must give
// dark, choosing Delete must give nothing.
SnapshotBuilder library() {
  SnapshotBuilder b;
  b.skill("Alpha", {{"notes.md", {"one\n", false}}});
  b.skill("Beta", {{"notes.md", {"beta\n", false}}});
  b.preferences().theme = Theme::dark;
  return b;
}

// Runs start three times, so an edit to one side cannot reach the other side or the base. start
// has to build the same library on each call; otherwise differences that no edit made would count
// as changes.
Sides sides(const std::function<void(SnapshotBuilder&)>& local,
            const std::function<void(SnapshotBuilder&)>& remote,
            const std::function<SnapshotBuilder()>& start = library) {
  SnapshotBuilder l = start(), r = start();
  local(l);
  remote(r);
  return {start().files(), l.files(), r.files()};
}

// Both sides change one preference.
Sides field_sides() {
  // With dark in the base, the three sides hold three different themes, so the theme in the result
  // tells which side a choice took.
  return sides([](auto& b) { b.preferences().theme = Theme::light; },
               [](auto& b) { b.preferences().theme = Theme::system; });
}
// Both sides change one line of one file.
Sides file_sides() {
  // The file has a single line, "one" in the base, and both sides replace it, so no text merge can
  // keep both edits.
  return sides([](auto& b) { b.skill_file("Alpha", "notes.md", "local\n"); },
               [](auto& b) { b.skill_file("Alpha", "notes.md", "remote\n"); });
}
// Beta deleted locally, edited remotely.
Sides object_sides() {
  // Base, local and remote stay distinguishable: Beta with its first notes, no Beta, and Beta with
  // edited notes.
  return sides([](auto& b) { b.without_skill("Beta"); },
               [](auto& b) { b.skill_file("Beta", "notes.md", "beta, edited\n"); });
}
// Beta deleted locally while the remote side starts using it in a subagent.
Sides reference_sides() {
  // Neither side touches what the other changed, so merging the files raises no question. The
  // conflict comes from checking references in the merged result, where Reviewer names a Skill
  // that is gone.
  return sides([](auto& b) { b.without_skill("Beta"); },
               [](auto& b) { b.subagent("Reviewer", {"Beta"}); });
}
// Remote switches invocation arguments off while local adds some for another agent.
SnapshotBuilder with_arguments() {
  // The base has the switch on and arguments for one agent, so local can add a second agent's
  // arguments without touching the switch, while remote turns it off.
  SnapshotBuilder b = library();
  b.preferences().agent_arguments_configured = true;
  b.arguments("agent.claude-code", {{"--model", "opus"}});
  return b;
}
Sides switch_sides() {
  return sides(
      [](auto& b) {
        b.arguments("agent.codex", {{"--quiet", std::nullopt}});
      },
      [](auto& b) {
        b.preferences().agent_arguments_configured = false;
        // Erases the agent's whole entry, arguments included. It has to come before the next call,
        // as it would also discard whatever that call puts into the entry.
        b.model().agents.erase("agent.claude-code");
        b.intent("agent.claude-code", "Alpha");
      },
      with_arguments);
}

// object_directory gives a path that ends in a slash, so file names can be appended directly.
const std::string k_alpha = object_directory("skills", "Alpha");
const std::string k_beta = object_directory("skills", "Beta");
const std::string k_reviewer = object_directory("subagents", "Reviewer") + "object.json";

// A conflict is identified by path, JSON pointer and kind together. A pointer such as /theme
// singles out one value inside the document; an empty one means the file or directory itself.
SnapshotConflict field_conflict() { return {"settings/preferences.json", "/theme", Kind::field}; }
SnapshotConflict file_conflict() { return {k_alpha + "content/notes.md", "", Kind::file}; }
SnapshotConflict object_conflict() { return {k_beta, "", Kind::object_deleted_and_edited}; }
// Has the same path and pointer as object_conflict(); only the kind tells them apart.
SnapshotConflict reference_conflict() { return {k_beta, "", Kind::invalid_references}; }
// Also a reference conflict, but one that points at a single value, which is why a Json choice is
// accepted here and refused for reference_conflict().
SnapshotConflict switch_conflict() {
  return {"settings/preferences.json", "/agentArgumentsConfigured", Kind::invalid_references};
}

Choice fields(std::vector<SnapshotConflictFieldEdit> edits) { return {Choice::Fields{edits}}; }
// The edit carries its own location because it may aim at a related place instead of the conflict
// being answered: ReferenceFields answers for Beta's directory by setting /skills in Reviewer's
// document.
SnapshotConflictFieldEdit set(SnapshotConflict at, json::Value value) {
  return {std::move(at), {SnapshotJsonChange::Set{std::move(value)}}};
}

// The name becomes part of a test name, so it must be unique and consist of letters, digits or
// underscores. check runs only for cases whose failure is empty.
struct ChoiceCase {
  std::string name;
  // Kept as a function so that the snapshots are built when the case runs, not while the table is
  // put together.
  std::function<Sides()> make;
  SnapshotConflict conflict;
  Choice choice;
  // On success: a check of the resolved model (the files passed validation already).
  std::function<void(const PortableSnapshot&)> check;
  // Otherwise the error code, or "remaining" when conflicts are left.
  std::string failure = {};
};

// An empty optional expects a snapshot without a theme, as after Delete.
void theme_is(const PortableSnapshot& s, std::optional<Theme> theme) {
  EXPECT_EQ(s.preferences.theme, theme);
}
// Returns a marker text for a deleted file, so deletion can be compared like any content. Alpha
// itself must exist, since at() throws for a missing key; the keys are lower case.
std::string notes_of(const PortableSnapshot& s) {
  return s.skills.at("alpha").content.contains("notes.md")
             ? s.skills.at("alpha").content.at("notes.md").bytes
             : "(none)";
}

// The helper lambdas capture by value because the checks they return are stored in the table and
// run long after this function has ended.
std::vector<ChoiceCase> choice_cases() {
  // Fills the check slot of cases that end before a model is decoded: the refused ones and the one
  // that leaves a conflict open.
  auto none = [](const PortableSnapshot&) {};
  // The assertion comes first so that a missing Beta ends the check instead of making at() throw.
  // The notes are ignored when no Beta is expected.
  auto has_beta = [](bool expected, std::string notes) {
    return [=](const PortableSnapshot& s) {
      ASSERT_EQ(s.skills.contains("beta"), expected);
      if (expected) {
        EXPECT_EQ(s.skills.at("beta").content.at("notes.md").bytes, notes);
      }
    };
  };
  // Shows that a choice also decides the referring list. Base brings Beta back but empties
  // Reviewer's list, as the base had no such list (0, true); Local empties it and leaves Beta
  // deleted (0, false); Remote keeps both (1, true). Reviewer itself has to survive each time.
  auto reviewer_skills = [](std::size_t count, bool beta) {
    return [=](const PortableSnapshot& s) {
      EXPECT_EQ(s.skills.contains("beta"), beta);
      EXPECT_EQ(s.subagents.at("reviewer").object.skills.size(), count);
    };
  };
  // The second flag tells whether the arguments that local added are still there. Json and Base
  // both leave the switch on, but only Json keeps those arguments: (true, true) against (true,
  // false).
  auto switch_on = [](bool on, bool codex) {
    return [=](const PortableSnapshot& s) {
      EXPECT_EQ(s.preferences.agent_arguments_configured, on);
      EXPECT_EQ(s.agents.contains("agent.codex") && s.agents.at("agent.codex").invocation, codex);
    };
  };
  const std::string invalid = "snapshot_resolution_invalid_choice";
  // A choice has to fit the shape of the conflict: Text is refused outside files, Json without a
  // pointer, Fields outside reference conflicts. An edit under Fields must name an open location
  // exactly: SwitchFieldsElsewhere gives the right path and pointer and is still refused, because
  // its kind is field instead of invalid_references.
  return {
      {"FieldBase",
       field_sides,
       field_conflict(),
       {Choice::Base{}},
       [](auto& s) { theme_is(s, Theme::dark); }},
      {"FieldLocal",
       field_sides,
       field_conflict(),
       {Choice::Local{}},
       [](auto& s) { theme_is(s, Theme::light); }},
      {"FieldRemote",
       field_sides,
       field_conflict(),
       {Choice::Remote{}},
       [](auto& s) { theme_is(s, Theme::system); }},
      {"FieldJson",
       field_sides,
       field_conflict(),
       {Choice::Json{json::Value("dark")}},
       [](auto& s) { theme_is(s, Theme::dark); }},
      {"FieldDelete",
       field_sides,
       field_conflict(),
       {Choice::Delete{}},
       [](auto& s) { theme_is(s, std::nullopt); }},
      {"FieldText", field_sides, field_conflict(), {Choice::Text{"x", false}}, none, invalid},
      {"FieldFields", field_sides, field_conflict(), fields({set(field_conflict(), "dark")}), none,
       invalid},
      {"FileBase",
       file_sides,
       file_conflict(),
       {Choice::Base{}},
       [](auto& s) { EXPECT_EQ(notes_of(s), "one\n"); }},
      {"FileLocal",
       file_sides,
       file_conflict(),
       {Choice::Local{}},
       [](auto& s) { EXPECT_EQ(notes_of(s), "local\n"); }},
      {"FileRemote",
       file_sides,
       file_conflict(),
       {Choice::Remote{}},
       [](auto& s) { EXPECT_EQ(notes_of(s), "remote\n"); }},
      {"FileDelete",
       file_sides,
       file_conflict(),
       {Choice::Delete{}},
       [](auto& s) { EXPECT_EQ(notes_of(s), "(none)"); }},
      {"FileText",
       file_sides,
       file_conflict(),
       {Choice::Text{"both\n", false}},
       [](auto& s) { EXPECT_EQ(notes_of(s), "both\n"); }},
      {"FileTextWithMarkers",
       file_sides,
       file_conflict(),
       {Choice::Text{"<<<<<<< local\nx\n=======\ny\n>>>>>>> remote\n", false}},
       none,
       "snapshot_resolution_unresolved_markers"},
      {"FileJson", file_sides, file_conflict(), {Choice::Json{json::Value("x")}}, none, invalid},
      {"FileFields", file_sides, file_conflict(), fields({}), none, invalid},
      {"ObjectBase", object_sides, object_conflict(), {Choice::Base{}}, has_beta(true, "beta\n")},
      {"ObjectLocal", object_sides, object_conflict(), {Choice::Local{}}, has_beta(false, "")},
      {"ObjectRemote",
       object_sides,
       object_conflict(),
       {Choice::Remote{}},
       has_beta(true, "beta, edited\n")},
      {"ObjectDelete", object_sides, object_conflict(), {Choice::Delete{}}, has_beta(false, "")},
      {"ObjectJson",
       object_sides,
       object_conflict(),
       {Choice::Json{json::Value("x")}},
       none,
       invalid},
      {"ObjectText", object_sides, object_conflict(), {Choice::Text{"x", false}}, none, invalid},
      {"ObjectFields", object_sides, object_conflict(),
       fields({set({k_beta + "object.json", "/name", Kind::object_deleted_and_edited}, "Beta")}),
       none, invalid},
      {"ReferenceBase",
       reference_sides,
       reference_conflict(),
       {Choice::Base{}},
       reviewer_skills(0, true)},
      {"ReferenceLocal",
       reference_sides,
       reference_conflict(),
       {Choice::Local{}},
       reviewer_skills(0, false)},
      {"ReferenceRemote",
       reference_sides,
       reference_conflict(),
       {Choice::Remote{}},
       reviewer_skills(1, true)},
      // Deleting the missing Skill's directory again leaves the subagent's reference broken.
      {"ReferenceDelete",
       reference_sides,
       reference_conflict(),
       {Choice::Delete{}},
       none,
       "remaining"},
      {"ReferenceJsonWithoutPointer",
       reference_sides,
       reference_conflict(),
       {Choice::Json{json::Value(json::Array{})}},
       none,
       invalid},
      {"ReferenceText",
       reference_sides,
       reference_conflict(),
       {Choice::Text{"x", false}},
       none,
       invalid},
      {"ReferenceFields", reference_sides, reference_conflict(),
       fields({set({k_reviewer, "/skills", Kind::invalid_references}, json::Array{})}),
       reviewer_skills(0, false)},
      {"SwitchJson",
       switch_sides,
       switch_conflict(),
       {Choice::Json{json::Value(true)}},
       switch_on(true, true)},
      {"SwitchBase", switch_sides, switch_conflict(), {Choice::Base{}}, switch_on(true, false)},
      {"SwitchLocal", switch_sides, switch_conflict(), {Choice::Local{}}, switch_on(true, true)},
      {"SwitchRemote",
       switch_sides,
       switch_conflict(),
       {Choice::Remote{}},
       switch_on(false, false)},
      {"SwitchFields", switch_sides, switch_conflict(), fields({set(switch_conflict(), true)}),
       switch_on(true, true)},
      {"SwitchFieldsWithoutPointer", switch_sides, switch_conflict(),
       fields({set({"settings/preferences.json", "", Kind::invalid_references}, true)}), none,
       invalid},
      {"SwitchFieldsElsewhere", switch_sides, switch_conflict(),
       fields({set({"settings/preferences.json", "/agentArgumentsConfigured", Kind::field}, true)}),
       none, invalid},
  };
}

// GitSnapshotTest supplies the text merger, the parameter interface supplies the table row.
class ChoiceTest : public GitSnapshotTest, public ::testing::WithParamInterface<ChoiceCase> {};

// Goes through up to three stages: the unanswered call must show the expected conflict, the
// answered call must end as the row says, and only a full success is decoded and checked.
TEST_P(ChoiceTest, ResolvesTheConflictIntoAValidSnapshot) {
  const ChoiceCase& c = GetParam();
  const Sides s = c.make();
  // The conflict is the one the merge (or the relation check after it) reports.
  auto open = resolve_snapshot_conflicts(s.base, s.local, s.remote, merger_, {});
  ASSERT_TRUE(open) << open.error().text();
  // Exactly one open conflict is required, so that front() is valid and a single answer can settle
  // the whole merge.
  ASSERT_EQ(open->remaining.size(), 1u);
  ASSERT_EQ(open->remaining.front().conflict, c.conflict);

  const std::vector<SnapshotConflictResolution> resolutions = {{c.conflict, c.choice}};
  auto resolved = resolve_snapshot_conflicts(s.base, s.local, s.remote, merger_, resolutions);
  // Any text other than "remaining" is an error code, for which the resolver must return no files
  // at all.
  if (!c.failure.empty() && c.failure != "remaining") {
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().text(), c.failure);
    return;
  }
  ASSERT_TRUE(resolved) << resolved.error().text();
  // Leaving a conflict open is not an error: the call succeeds and lists what is left. The files
  // are not decoded here, as their references may still be broken.
  if (c.failure == "remaining") {
    EXPECT_FALSE(resolved->remaining.empty());
    return;
  }
  EXPECT_TRUE(resolved->remaining.empty());
  ASSERT_EQ(resolved->resolved.size(), 1u);
  EXPECT_EQ(resolved->resolved.front().conflict, c.conflict);
  // Decoding fails on a map that is not a valid snapshot, so this is also the check that the
  // answer left no broken reference.
  auto model = snapshot_format::decode_snapshot(resolved->files);
  ASSERT_TRUE(model) << model.error().text();
  // The files are the canonical encoding of what they hold.
  EXPECT_EQ(snapshot_format::encode_snapshot(*model).value(), resolved->files);
  // Runs last because the checks look up skills and subagents by key and need a model that
  // decoded.
  c.check(*model);
}

// The row's name replaces the default numeric suffix, so a failure reads as, for example,
// ResolvesTheConflictIntoAValidSnapshot/FieldBase.
INSTANTIATE_TEST_SUITE_P(EveryKindAndChoice, ChoiceTest, ::testing::ValuesIn(choice_cases()),
                         [](const auto& info) { return info.param.name; });

class ResolutionTest : public GitSnapshotTest {};

// Local adds a file and remote sets the language, which do not meet. Local's preferences are also
// rewritten on one line with the same theme, so they differ from the base in bytes but not in
// meaning, and must neither conflict nor leave their formatting in the result.
TEST_F(ResolutionTest, ACleanMergeResolvesToItsCanonicalFiles) {
  Sides s = sides([](auto& b) { b.skill_file("Alpha", "more.md", "more\n"); },
                  [](auto& b) { b.preferences().language = Language::en; });
  // A reformatted document still resolves to the canonical text.
  s.local.at("settings/preferences.json").bytes = "{\"theme\":\"dark\"}";
  auto resolved = resolve_snapshot_conflicts(s.base, s.local, s.remote, merger_, {});
  ASSERT_TRUE(resolved) << resolved.error().text();
  EXPECT_TRUE(resolved->remaining.empty());
  EXPECT_TRUE(resolved->resolved.empty());
  // Built independently by applying both edits to one library, then compared as a complete map, so
  // an extra, missing or differently formatted file would show.
  SnapshotBuilder expected = library();
  expected.skill_file("Alpha", "more.md", "more\n");
  expected.preferences().language = Language::en;
  EXPECT_EQ(resolved->files, expected.files());
}

// Fails the merge whenever it is asked for text.
class UnavailableMerger final : public host_services::SnapshotTextMerger {
 public:
  // Ignores the texts, so an outcome other than this error shows that the resolver ended without
  // needing a text merge.
  std::expected<host_services::TextMergeOutcome, SnapshotFormatError> merge_text(
      std::string_view, std::string_view, std::string_view) const override {
    return std::unexpected(SnapshotFormatError::text_merge_unavailable());
  }
};

// The two answers are identical, so it is the repetition that is refused, not a disagreement.
TEST_F(ResolutionTest, RepeatedConflictsAreRefusedBeforeTheMerge) {
  const Sides s = file_sides();
  const std::vector<SnapshotConflictResolution> twice = {{file_conflict(), {Choice::Local{}}},
                                                         {file_conflict(), {Choice::Local{}}}};
  UnavailableMerger unavailable;
  auto resolved = resolve_snapshot_conflicts(s.base, s.local, s.remote, unavailable, twice);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().text(), "snapshot_resolution_duplicate");
  // The counterpart that gives the first half its weight: with no answers the same sides do reach
  // the merger and fail there, so the duplicate error above must have been raised earlier.
  resolved = resolve_snapshot_conflicts(s.base, s.local, s.remote, unavailable, {});
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().text(), "snapshot_text_merge_unavailable");
}

// Conflicts come in two rounds. References can be judged only once the files are settled, so an
// answer for the second round is accepted only together with the answers for the first.
TEST_F(ResolutionTest, ReferenceConflictsWaitForEveryMergeConflict) {
  // A file conflict and, once it is answered, the missing Beta.
  const Sides s = sides(
      [](auto& b) {
        b.without_skill("Beta");
        b.skill_file("Alpha", "notes.md", "local\n");
        // Language here and theme on the remote side are separate keys of one document. They
        // should merge without a question and are looked up in the final model.
        b.preferences().language = Language::en;
      },
      [](auto& b) {
        b.subagent("Reviewer", {"Beta"});
        b.skill_file("Alpha", "notes.md", "remote\n");
        b.preferences().theme = Theme::light;
      });
  const SnapshotConflictResolution beta{reference_conflict(), {Choice::Remote{}}};
  const SnapshotConflictResolution notes{file_conflict(), {Choice::Text{"merged\n", false}}};

  // The same answer that succeeds further down is unknown here, because notes.md is still open and
  // Beta has not been reported as missing.
  auto early = resolve_snapshot_conflicts(s.base, s.local, s.remote, merger_, std::vector{beta});
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().text(), "snapshot_resolution_unknown_conflict");

  auto open = resolve_snapshot_conflicts(s.base, s.local, s.remote, merger_, {});
  ASSERT_TRUE(open);
  // Only the file conflict is listed; the broken reference to Beta already exists in the merged
  // files but is held back.
  EXPECT_EQ(open->remaining, (std::vector<ReferenceConflict>{{file_conflict(), {}}}));
  // Not canonical yet, but carrying the clean part of the merge.
  EXPECT_FALSE(open->files.contains(k_alpha + "content/notes.md"));
  // Reviewer is present although the Skill it uses is missing, so these files are a partial result
  // and not a snapshot to decode.
  EXPECT_TRUE(open->files.contains(k_reviewer));

  // Answering the file brings out the reference conflict. Its own location is the missing
  // directory; the related one is the list that refers to it.
  auto second = resolve_snapshot_conflicts(s.base, s.local, s.remote, merger_, std::vector{notes});
  ASSERT_TRUE(second);
  ASSERT_EQ(second->remaining.size(), 1u);
  EXPECT_EQ(second->remaining.front().conflict, reference_conflict());
  EXPECT_EQ(second->remaining.front().related,
            (std::vector<SnapshotConflict>{{k_reviewer, "/skills", Kind::invalid_references}}));
  // The answered text is already in place while the reference conflict is still open.
  EXPECT_EQ(second->files.at(k_alpha + "content/notes.md").bytes, "merged\n");

  // The request lists notes before beta, the reverse of the order expected in the result, so the
  // comparison below really tests the ordering.
  auto done =
      resolve_snapshot_conflicts(s.base, s.local, s.remote, merger_, std::vector{notes, beta});
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_TRUE(done->remaining.empty());
  // Answered reference conflicts first, then the merge conflicts in the order of the request.
  EXPECT_EQ(done->resolved,
            (std::vector<ReferenceConflict>{
                {reference_conflict(), {{k_reviewer, "/skills", Kind::invalid_references}}},
                {file_conflict(), {}}}));
  auto model = snapshot_format::decode_snapshot(done->files);
  ASSERT_TRUE(model) << model.error().text();
  EXPECT_EQ(model->preferences.language, Language::en);
  EXPECT_EQ(model->preferences.theme, Theme::light);
  // Beta was deleted locally and is back because the Remote choice took it from the remote side.
  EXPECT_TRUE(model->skills.contains("beta"));
}

// Three Skills deleted locally, all three used by one new remote subagent: three reference
// conflicts that share one related location.
Sides shared_sides() {
  // Gamma and Delta must be in the base as well; otherwise the local side would have nothing to
  // delete.
  auto start = [] {
    SnapshotBuilder b = library();
    b.skill("Gamma").skill("Delta");
    return b;
  };
  return sides(
      [](auto& b) { b.without_skill("Beta").without_skill("Gamma").without_skill("Delta"); },
      [](auto& b) {
        b.subagent("Reviewer", {"Beta", "Gamma", "Delta"});
      },
      start);
}

// Each reference conflict is answered separately, yet all three write to Reviewer's list. Two
// answers that would write different lists there need an explicit edit to decide.
TEST_F(ResolutionTest, ChoicesThatDisagreeOnASharedLocationNeedAFieldEditThere) {
  const Sides s = shared_sides();
  auto missing = [](const std::string& name) {
    return SnapshotConflict{object_directory("skills", name), "", Kind::invalid_references};
  };
  const SnapshotConflict skills{k_reviewer, "/skills", Kind::invalid_references};
  // Base would empty the list, as the base has no Reviewer, while Remote would keep three names in
  // it. Delta is left unanswered, but the disagreement is reported as an error and not as a
  // remaining conflict.
  const std::vector<SnapshotConflictResolution> disagreeing = {
      {missing("Beta"), {Choice::Base{}}}, {missing("Gamma"), {Choice::Remote{}}}};
  auto refused = resolve_snapshot_conflicts(s.base, s.local, s.remote, merger_, disagreeing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "snapshot_resolution_incompatible_choices");

  std::vector<SnapshotConflictResolution> settled = disagreeing;
  settled.push_back(
      {missing("Delta"),
       fields({set(skills, json::Array{json::Object{{"kind", "skill"}, {"name", "gamma"}}})})});
  // With the edit in place the first two answers still act on their own directories. The list
  // names only gamma, which exists, so the deleted Delta is no longer referred to and nothing
  // stays broken.
  auto resolved = resolve_snapshot_conflicts(s.base, s.local, s.remote, merger_, settled);
  ASSERT_TRUE(resolved) << resolved.error().text();
  EXPECT_TRUE(resolved->remaining.empty());
  auto model = snapshot_format::decode_snapshot(resolved->files).value();
  // Base restored Beta, Remote kept Gamma, the edit's list won at the shared location.
  EXPECT_TRUE(model.skills.contains("beta"));
  EXPECT_TRUE(model.skills.contains("gamma"));
  EXPECT_FALSE(model.skills.contains("delta"));
  // Asserted before begin() is read, which needs a list that is not empty.
  ASSERT_EQ(model.subagents.at("reviewer").object.skills.size(), 1u);
  EXPECT_EQ(model.subagents.at("reviewer").object.skills.begin()->name, "gamma");

  // Two edits of one place are repeated edits.
  settled.back() = {missing("Delta"),
                    fields({set(skills, json::Array{}), set(skills, json::Array{})})};
  // Both edits set the same empty list, so even agreeing repetition is refused, with the same code
  // as a conflict answered twice.
  auto repeated = resolve_snapshot_conflicts(s.base, s.local, s.remote, merger_, settled);
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().text(), "snapshot_resolution_duplicate");
}

// Contrasts two answers that both leave the switch on: Base also restores the related invocation
// file to its base state, which is absence, while Json leaves that file as merged.
TEST_F(ResolutionTest, ABaseChoiceWritesTheRelatedLocationsAndAJsonChoiceOnlyItsOwn) {
  const Sides s = switch_sides();
  auto preview = preview_remaining_conflicts(s.base, s.local, s.remote, merger_, {});
  ASSERT_TRUE(preview) << preview.error().text();
  ASSERT_EQ(preview->size(), 1u);
  const ConflictPreview& open = preview->front();
  EXPECT_EQ(open.conflict, switch_conflict());
  // The value's type follows the conflict: an optional JSON value for a pointer, an optional file
  // for a file, where an empty optional means that the side has none.
  EXPECT_EQ(open.base, ConflictValue(std::optional<json::Value>(true)));
  EXPECT_EQ(open.local, ConflictValue(std::optional<json::Value>(true)));
  EXPECT_EQ(open.remote, ConflictValue(std::optional<json::Value>(false)));
  ASSERT_EQ(open.related.size(), 1u);
  // Taken from the preview instead of being spelled out, and copied, because the later parts look
  // for the same file in their results.
  const std::string codex = open.related.front().location.path;
  EXPECT_TRUE(codex.ends_with("/invocation.json"));
  EXPECT_EQ(open.related.front().base, ConflictValue(std::optional<SnapshotFile>()));
  EXPECT_TRUE(std::get<std::optional<SnapshotFile>>(open.related.front().local).has_value());

  auto base = resolve_conflicts_for_apply(
      s.base, s.local, s.remote, merger_,
      std::vector<SnapshotConflictResolution>{{switch_conflict(), {Choice::Base{}}}});
  ASSERT_TRUE(base) << base.error().text();
  // The outcome holds one of several alternatives; get_if gives null for another one, so the
  // assertion must come before the pointer is used.
  auto* resolved = std::get_if<ConflictResolutionOutcome::Resolved>(&base->outcome);
  ASSERT_NE(resolved, nullptr);
  // The base had no arguments for this agent, so choosing Base deletes the file that local added.
  EXPECT_FALSE(resolved->files.contains(codex));
  ASSERT_EQ(resolved->resolved_values.size(), 1u);
  EXPECT_EQ(resolved->resolved_values.front().value,
            ConflictValue(std::optional<json::Value>(true)));
  ASSERT_EQ(resolved->resolved_values.front().related.size(), 1u);
  EXPECT_EQ(resolved->resolved_values.front().related.front().value,
            ConflictValue(std::optional<SnapshotFile>()));

  auto json = resolve_conflicts_for_apply(
      s.base, s.local, s.remote, merger_,
      std::vector<SnapshotConflictResolution>{{switch_conflict(), {Choice::Json{true}}}});
  ASSERT_TRUE(json);
  resolved = std::get_if<ConflictResolutionOutcome::Resolved>(&json->outcome);
  ASSERT_NE(resolved, nullptr);
  // The file survives because the answer names only the switch, and with the switch on its
  // arguments are valid again.
  EXPECT_TRUE(resolved->files.contains(codex));

  // Delete is an acceptable choice here but does not repair the relation: the arguments remain and
  // the conflict with them. That comes back as Unresolved with the conflict listed, not as an
  // error.
  auto still_open = resolve_conflicts_for_apply(
      s.base, s.local, s.remote, merger_,
      std::vector<SnapshotConflictResolution>{{switch_conflict(), {Choice::Delete{}}}});
  ASSERT_TRUE(still_open);
  auto* unresolved = std::get_if<ConflictResolutionOutcome::Unresolved>(&still_open->outcome);
  ASSERT_NE(unresolved, nullptr);
  EXPECT_EQ(unresolved->conflicts, std::vector{switch_conflict()});
}

// Local puts a file into docs while remote records docs as an empty directory. Each side is valid
// alone, but together they contradict each other, and the conflict is reported for the snapshot as
// a whole.
TEST_F(ResolutionTest, LocalOnTheWholeSnapshotConflictTakesTheLocalFiles) {
  Sides s = sides([](auto& b) { b.skill_file("Beta", "docs/guide.md", "guide\n"); },
                  [](auto& b) {
                    b.model().skills.at("beta").empty_directories.empty_directories.insert("docs");
                  });
  // An empty path with an empty pointer stands for the whole snapshot.
  const SnapshotConflict whole{"", "", Kind::invalid_references};
  // The merge reports the whole snapshot as the conflict, and so does the resolver, to be
  // answered like any other.
  auto report = merge_snapshots(s.base, s.local, s.remote, merger_);
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, (SnapshotMergeOutcome{SnapshotMergeOutcome::Conflicts{{whole}}}));
  auto open = resolve_snapshot_conflicts(s.base, s.local, s.remote, merger_, {});
  ASSERT_TRUE(open) << open.error().text();
  EXPECT_EQ(open->remaining, (std::vector<ReferenceConflict>{{whole, {}}}));
  auto preview = preview_remaining_conflicts(s.base, s.local, s.remote, merger_, {});
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->size(), 1u);
  // For this conflict the preview value is the side's complete file map.
  EXPECT_EQ(preview->front().local, ConflictValue(s.local));
  // A JSON value has no place in a conflict without pointer.
  auto invalid = resolve_snapshot_conflicts(
      s.base, s.local, s.remote, merger_,
      std::vector<SnapshotConflictResolution>{{whole, {Choice::Json{json::Value(true)}}}});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().text(), "snapshot_resolution_invalid_choice");
  auto resolved = resolve_snapshot_conflicts(
      s.base, s.local, s.remote, merger_,
      std::vector<SnapshotConflictResolution>{{whole, {Choice::Local{}}}});
  ASSERT_TRUE(resolved) << resolved.error().text();
  EXPECT_TRUE(resolved->remaining.empty());
  // Local is taken entirely: remote's record of docs as empty must be gone, not merged in.
  EXPECT_EQ(resolved->files, s.local);
}

TEST(ConflictMarkers, AreWholeLinesOfSevenMarkerBytes) {
  struct Case {
    const char* text;
    bool markers;
  };
  // A separator must fill its line, so "======= b" does not count, while the opening marker may
  // carry a label such as HEAD. Six characters or a leading space are not enough. A carriage
  // return is accepted before a newline but not at the very end of the text, whereas a marker
  // there without any line ending counts.
  const Case cases[] = {
      {"a\n=======\nb\n", true},
      {"a\n======= b\n", false},
      {"a\n======\nb\n", false},
      {"<<<<<<< HEAD\n", true},
      {"|||||||\n", true},
      {"x\n>>>>>>>", true},
      {"a\r\n=======\r\nb\r\n", true},
      {"<<<<<<\n", false},
      {" <<<<<<<\n", false},
      {"=======\r", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_conflict_markers(c.text), c.markers) << c.text;
}

// The steps share one map and build on each other, so their order matters.
TEST(JsonPointerChange, SetsAndRemovesKeysAndWholeDocuments) {
  // The executable flag is set to show which changes keep it.
  SnapshotFiles files = {{"doc.json", {"{\"a\": {\"x\": 1}}\n", true}}};
  auto at = [](std::string pointer) {
    return SnapshotConflict{"doc.json", std::move(pointer), Kind::field};
  };
  const json::Value one(1);
  // In a JSON pointer ~1 stands for a slash and ~0 for a tilde, so this sets the key "a/b" inside
  // a, and the next line sets "a~1" at the top level.
  ASSERT_TRUE(apply_json_pointer_change(files, at("/a/a~1b"), &one));
  ASSERT_TRUE(apply_json_pointer_change(files, at("/a~01"), &one));
  // A null value means removal. Removing a key that is not there, as in the next line, succeeds
  // and changes nothing.
  ASSERT_TRUE(apply_json_pointer_change(files, at("/a/x"), nullptr));
  ASSERT_TRUE(apply_json_pointer_change(files, at("/a/missing"), nullptr));
  // A change below the root rewrites the document with its usual indentation and final newline and
  // keeps the executable flag.
  EXPECT_EQ(files.at("doc.json"),
            (SnapshotFile{"{\n  \"a\": {\n    \"a/b\": 1\n  },\n  \"a~1\": 1\n}\n", true}));

  // Missing parents are not created: x was removed above, so /a/x/y has nothing to go into. The
  // last pointer lacks its leading slash.
  for (const char* refused : {"/a/x/y", "/nothing/x", "a"}) {
    auto result = apply_json_pointer_change(files, at(refused), &one);
    ASSERT_FALSE(result) << refused;
    EXPECT_EQ(result.error().kind(), ErrorKind::InvalidChoice);
  }
  // A file that is not in the map is not created for a pointer below its root.
  auto missing = apply_json_pointer_change(files, {"other.json", "/a", Kind::field}, &one);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::InvalidChoice);

  const json::Value whole = *json::decode_strict_document(R"({"z":[1],"b":true})");
  // An empty pointer replaces the whole document. Keys come out sorted, b before z, and the
  // executable flag is cleared, unlike in the changes below the root.
  ASSERT_TRUE(apply_json_pointer_change(files, at(""), &whole));
  EXPECT_EQ(files.at("doc.json"),
            (SnapshotFile{"{\n  \"b\": true,\n  \"z\": [\n    1\n  ]\n}\n", false}));
  // Removing the root removes the file's entry from the map, not just its content.
  ASSERT_TRUE(apply_json_pointer_change(files, at(""), nullptr));
  EXPECT_TRUE(files.empty());
}

TEST(ResolutionsEqual, CompareConflictsChoicesAndJsonValues) {
  const SnapshotConflict c = field_conflict();
  auto one = [&](Choice choice) { return std::vector<SnapshotConflictResolution>{{c, choice}}; };
  // The same members written in a different order must compare equal, both directly and inside
  // field edits.
  json::Object ab{{"a", 1}, {"b", 2}};
  json::Object ba{{"b", 2}, {"a", 1}};
  EXPECT_TRUE(resolutions_equal(one({Choice::Json{ab}}), one({Choice::Json{ba}})));
  // The integer 1 and the floating-point 1.0 count as different values.
  EXPECT_FALSE(resolutions_equal(one({Choice::Json{1}}), one({Choice::Json{1.0}})));
  EXPECT_FALSE(resolutions_equal(one({Choice::Base{}}), one({Choice::Local{}})));
  EXPECT_FALSE(resolutions_equal(one({Choice::Text{"t", true}}), one({Choice::Text{"t", false}})));
  const SnapshotConflictFieldEdit remove{c, {SnapshotJsonChange::Remove{}}};
  EXPECT_TRUE(
      resolutions_equal(one(fields({set(c, ab), remove})), one(fields({set(c, ba), remove}))));
  // Members within an object may change places, but the edits of one answer may not: the list is
  // compared in order.
  EXPECT_FALSE(
      resolutions_equal(one(fields({remove, set(c, ab)})), one(fields({set(c, ab), remove}))));
  // A request with one answer differs from an empty one, whatever the answer says.
  EXPECT_FALSE(resolutions_equal(one({Choice::Base{}}), {}));
}

}  // namespace conflict_resolution_test
}  // namespace corvane::membership_sync::testing

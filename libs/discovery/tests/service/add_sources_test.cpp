// Adding sources: the real local-directory provider on real folders and a real store, and a
// scripted provider where the add form and the outcomes must be chosen.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "../support/discovery_fixture.hpp"
#include "corvane/content_contracts/identifiers.hpp"

namespace corvane::discovery {
namespace add_sources_test {

using persistence::SourceOperationKind;
using persistence::SourceOperationState;
using source_providers::AddManyOutcome;
using source_providers::ProviderResult;
using source_providers::SavedSourceRecord;
using source_providers::SourceObject;
using testing::DiscoveryTest;
using testing::provider_record;
using testing::scripted_descriptor;
using testing::ScriptedProvider;

// Drives the service's add calls and compares three views of each outcome: the returned result,
// the sources then held by the store, and the events collected in parts_->events. A test calls
// build() before service(), either bare to work on real folders made under work_, or with a
// ScriptedProvider whose handlers decide what an add returns. Refusals are checked at two levels:
// one input can fail while the call still returns a value, or the whole call can end in an error.
// Whether that error carries an operation id tells if the refusal came after an operation had
// started.
class AddSourcesTest : public DiscoveryTest {};

TEST_F(AddSourcesTest, AFolderIsPreviewedWhileScannedThenStoredWithItsCandidatesPending) {
  build();
  // The added folder is "project", so the paths expected below are relative to it: "alpha" and
  // "tools/beta", without the "project/" prefix.
  work_.skill("project/alpha", "alpha", "First skill");
  work_.skill("project/tools/beta", "beta");
  const std::filesystem::path folder = work_.path() / "project";

  auto added = service().add_sources("local-directory", {{{"path", folder.string()}}}, token_, 2);
  ASSERT_TRUE(added.has_value()) << added.error().error.message();
  // The id is computed from the provider id and the very path text passed as input, so the test
  // can predict it instead of copying it from the answer.
  const std::string source_id = content_contracts::source_id("local-directory", folder.string());
  ASSERT_EQ(added->succeeded.size(), 1u);
  EXPECT_EQ(added->succeeded[0].index, 0u);
  EXPECT_EQ(added->succeeded[0].source_id, source_id);
  EXPECT_TRUE(added->failed.empty());

  // The scan's batches reached the sink as preview events with increasing sequences, naming the
  // candidates the store then holds.
  const auto previews = parts_->events->previews();
  // A fatal check, because previews.back() below is undefined on an empty list.
  ASSERT_FALSE(previews.empty());
  // A set, so the check does not depend on how the scan splits candidates into batches or on a
  // path being shown in more than one of them.
  std::set<std::string> previewed;
  for (std::size_t i = 0; i < previews.size(); ++i) {
    // Sequences start at 1 and have no gaps: the event at index 0 carries 1, the one at index 1
    // carries 2.
    EXPECT_EQ(previews[i].sequence, i + 1);
    EXPECT_EQ(previews[i].provider_id, "local-directory");
    EXPECT_EQ(previews[i].source.source_id, source_id);
    for (const auto& item : previews[i].source.items) previewed.insert(item.relative_path);
  }
  EXPECT_EQ(previewed, (std::set<std::string>{"alpha", "tools/beta"}));
  EXPECT_EQ(previews.back().source.phase, PreviewPhase::completed);

  auto source = present_source(source_id);
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->provider_id, "local-directory");
  // The locator is kept as the path was given.
  EXPECT_EQ(source->locator, folder.string());
  ASSERT_EQ(source->items.size(), 2u);
  EXPECT_EQ(source->items[0].relative_path, "alpha");
  EXPECT_EQ(source->items[0].description, "First skill");
  EXPECT_EQ(source->items[0].decision, persistence::Decision::pending);

  // Started and finished: two status events, the record completed, the preview gone.
  const auto statuses = parts_->events->statuses();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].state, SourceOperationState::running);
  EXPECT_EQ(statuses[1].state, SourceOperationState::completed);
  EXPECT_EQ(statuses[1].kind, SourceOperationKind::add_source);
  // One input was processed, although the scan found two skills in it.
  EXPECT_EQ(statuses[1].processed, 1u);
  EXPECT_EQ(statuses[1].targets, std::vector<std::string>{"local-directory"});
  EXPECT_FALSE(service().source_operation_preview(statuses[1].id).has_value());
  auto stored = service().source_operation_status(statuses[1].id);
  // Two layers to unwrap: the outer one says whether the record could be read, the inner one
  // whether a record with that id exists.
  ASSERT_TRUE(stored.has_value());
  ASSERT_TRUE(stored->has_value());
  EXPECT_EQ((*stored)->state, SourceOperationState::completed);
}

// A skill folder whose name holds a backslash is left out with its reason, which the scan's
// last preview carries; the rest of the folder is added, and refreshed later the same way.
TEST_F(AddSourcesTest, AFolderNameThatCannotBeKeptRefusesThatSkillAloneAndTheRestIsAdded) {
  build();
  work_.skill("project/alpha", "alpha", "First skill");
  // The C++ escape makes a single backslash. On POSIX systems that is an ordinary character of a
  // file name, so this is one folder called we\ird directly under project.
  work_.skill("project/we\\ird", "weird");
  work_.skill("project/tools/beta", "beta");
  const std::filesystem::path folder = work_.path() / "project";
  // The diagnostic names the resolved path, so the expected text starts from the canonical folder.
  // If the work folder were reached through a link, folder.string() would not match.
  const std::string left_out = std::filesystem::canonical(folder).string() + "/we\\ird";

  auto added = service().add_sources("local-directory", {{{"path", folder.string()}}}, token_, 2);
  ASSERT_TRUE(added.has_value()) << added.error().error.message();
  // A skill that is left out does not count against its input: the folder still succeeds and
  // failed stays empty.
  EXPECT_EQ(added->succeeded.size(), 1u);
  EXPECT_TRUE(added->failed.empty());
  const std::string source_id = content_contracts::source_id("local-directory", folder.string());
  auto source = present_source(source_id);
  ASSERT_TRUE(source.has_value());
  std::vector<std::string> paths;
  for (const auto& item : source->items) paths.push_back(item.relative_path);
  EXPECT_EQ(paths, (std::vector<std::string>{"alpha", "tools/beta"}));
  // Fetches the events anew on each call, so it serves both after the add and after the refresh.
  // It returns a value, which rules out gtest's ASSERT macros; the early return stands in for them
  // and keeps back() off an empty list.
  auto reason = [&] {
    const auto previews = parts_->events->previews();
    EXPECT_FALSE(previews.empty());
    if (previews.empty()) return SourceProviderError{};
    EXPECT_EQ(previews.back().source.phase, PreviewPhase::completed);
    const auto& diagnostics = previews.back().source.diagnostics;
    EXPECT_EQ(diagnostics.size(), 1u);
    return diagnostics.empty() ? SourceProviderError{} : diagnostics.front();
  };
  SourceProviderError refused = reason();
  EXPECT_EQ(refused.code, "unusable_skill_path");
  EXPECT_EQ(refused.field, left_out);
  EXPECT_TRUE(refused.warning_only);
  EXPECT_EQ(parts_->events->statuses().back().state, SourceOperationState::completed);

  // A new skill gives the refresh a visible effect, which tells its result apart from what the add
  // had stored.
  work_.skill("project/gamma", "gamma");
  auto refreshed = service().refresh_sources({RefreshSelection::Source{source_id}}, token_, 2);
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().error.message();
  // The vector is reused. Without clearing it, the two paths of the add would precede the three of
  // the refresh and the comparison would see five.
  paths.clear();
  source = present_source(source_id);
  ASSERT_TRUE(source.has_value());
  for (const auto& item : source->items) paths.push_back(item.relative_path);
  EXPECT_EQ(paths, (std::vector<std::string>{"alpha", "gamma", "tools/beta"}));
  EXPECT_EQ(reason().field, left_out);
}

TEST_F(AddSourcesTest, InvalidInputsAreRefusedOneByOneWhileTheOthersAreAdded) {
  build();
  work_.skill("one/a", "a");
  work_.skill("two/b", "b");
  // Inputs 0 and 3 are good folders; input 1 carries a field the add form does not have, and input
  // 2 a path of spaces only.
  const std::vector<SourceInput> inputs = {{{"path", (work_.path() / "one").string()}},
                                           {{"path", "x"}, {"colour", "blue"}},
                                           {{"path", "   "}},
                                           {{"path", (work_.path() / "two").string()}}};
  auto added = service().add_sources("local-directory", inputs, token_, 5);
  ASSERT_TRUE(added.has_value()) << added.error().error.message();
  ASSERT_EQ(added->succeeded.size(), 2u);
  EXPECT_EQ(added->succeeded[0].index, 0u);
  // An index is the position in the request, not in the succeeded list: the second success is
  // input 3.
  EXPECT_EQ(added->succeeded[1].index, 3u);
  ASSERT_EQ(added->failed.size(), 2u);
  EXPECT_EQ(added->failed[0].index, 1u);
  EXPECT_EQ(added->failed[0].error.code, "invalid_input");
  // The path "x" of this input is not absolute either, but the unknown field is what gets
  // reported.
  EXPECT_EQ(added->failed[0].error.message, "source field is not supported: colour");
  EXPECT_EQ(added->failed[0].error.field, "colour");
  EXPECT_EQ(added->failed[1].index, 2u);
  // A value of spaces only is treated as if the field were missing.
  EXPECT_EQ(added->failed[1].error.message, "source field is required: path");
  EXPECT_EQ(present_sources().size(), 2u);
  // Some succeeded, some failed: partial, with the refusals as diagnostics.
  const auto last = parts_->events->statuses().back();
  EXPECT_EQ(last.state, SourceOperationState::partial);
  EXPECT_EQ(last.diagnostics.size(), 2u);
}

TEST_F(AddSourcesTest, TwoInputsOfOneSourceBothSucceedAndTheSourceIsWrittenOnceFromTheLater) {
  auto provider = std::make_shared<ScriptedProvider>(scripted_descriptor("git-like"));
  int call = 0;
  // Both inputs yield the record key "repo" and therefore one source id. The counter lives outside
  // the handler, so the names run "repo 1", "repo 2" in outcome order and show which record was
  // kept.
  provider->on_add_many = [&](const std::vector<SourceInput>& inputs, auto&) {
    AddManyOutcome outcomes;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      auto record = provider_record("repo", {"skill"});
      record.name = "repo " + std::to_string(++call);
      outcomes.push_back(record);
    }
    return outcomes;
  };
  build({provider});
  auto added = service().add_sources("git-like", {{{"url", "a"}}, {{"url", "b"}}}, token_, 5);
  ASSERT_TRUE(added.has_value()) << added.error().error.message();
  ASSERT_EQ(added->succeeded.size(), 2u);
  EXPECT_EQ(added->succeeded[0].source_id, added->succeeded[1].source_id);
  auto sources = present_sources();
  ASSERT_EQ(sources.size(), 1u);
  // The first outcome was named "repo 1", so this name proves that the later record is the stored
  // one.
  EXPECT_EQ(sources[0].name, "repo 2");
}

// One way for a whole add to be refused. The two flags shape the scripted provider's descriptor,
// code and message are the expected error, and name becomes the suffix of the test's name.
struct AddRefusalCase {
  const char* name;
  bool with_add_form;
  bool available;
  std::vector<SourceInput> inputs;
  std::string code;
  std::string message;
};

class AddRefusalTest : public DiscoveryTest,
                       public ::testing::WithParamInterface<AddRefusalCase> {};

// The provider exists in these cases, so the operation has started before the refusal: the error
// carries an operation id and a failed status event is sent, unlike for an unknown provider.
TEST_P(AddRefusalTest, TheWholeAddFailsWithTheOperationIdAndWritesNothing) {
  const AddRefusalCase& c = GetParam();
  auto descriptor = scripted_descriptor("scripted");
  if (!c.with_add_form) descriptor.add_form.reset();
  // Only the last text, "Extension is off", shows up in the expected message; the error's code is
  // provider_unavailable, not the extension_disabled given here.
  if (!c.available) descriptor.availability = {false, "extension_disabled", "Extension is off"};
  auto provider = std::make_shared<ScriptedProvider>(descriptor);
  bool called = false;
  provider->on_add_many = [&](const auto&, auto&) {
    called = true;
    return AddManyOutcome{};
  };
  build({provider});
  auto added = service().add_sources("scripted", c.inputs, token_, 5);
  ASSERT_FALSE(added.has_value());
  EXPECT_TRUE(added.error().operation_id.has_value());
  EXPECT_EQ(added.error().error.code(), c.code);
  EXPECT_EQ(added.error().error.message(), c.message);
  // The refusal is decided from the request and the descriptor alone, before the provider is asked
  // to add.
  EXPECT_FALSE(called);
  EXPECT_TRUE(present_sources().empty());
  const auto last = parts_->events->statuses().back();
  EXPECT_EQ(last.state, SourceOperationState::failed);
  EXPECT_EQ(last.message, c.message);
}

// EmptyListFirst also lacks the add form, so it breaks two rules at once; its expected message
// fixes that the empty list is reported first. The names have no spaces or punctuation because
// gtest does not accept them in a test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddRefusalTest,
    ::testing::Values(
        AddRefusalCase{"EmptyListFirst",
                       false,
                       true,
                       {},
                       "invalid_input",
                       "at least one source input is required"},
        AddRefusalCase{"NoAddForm",
                       false,
                       true,
                       {{{"url", "a"}}},
                       "operation_not_supported",
                       "source operation is not supported: provider scripted cannot be added "
                       "manually"},
        AddRefusalCase{"Unavailable",
                       true,
                       false,
                       {{{"url", "a"}}},
                       "provider_unavailable",
                       "source provider is not available: scripted: Extension is off"}),
    [](const auto& info) { return std::string(info.param.name); });

// A provider id that no provider has, long or short, or one that could name a file elsewhere,
// is refused before an operation starts: no operation id, no event, no file in the data folder
// and no row, whichever command named it.
TEST_F(AddSourcesTest, AnUnknownOrMalformedProviderIsRefusedBeforeAnythingIsWritten) {
  build();
  // Lists the names directly inside root_, without descending. A set makes two listings
  // comparable, since directory iteration has no fixed order.
  auto data_folder = [&] {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_.path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  };
  // Taken after build(), so files and events that come from setting up the service do not count as
  // traces of the refused calls.
  const auto files = data_folder();
  const auto events = parts_->events->statuses().size();
  for (const std::string& id :
       {std::string("no-such"), std::string(241, 'p'), std::string(300, 'q')}) {
    // Names the failing round by the id's length, which is readable where 300 repeated letters
    // would not be.
    SCOPED_TRACE(id.size());
    auto added = service().add_sources(id, {{{"url", "a"}}}, token_, 5);
    ASSERT_FALSE(added.has_value());
    EXPECT_FALSE(added.error().operation_id.has_value());
    EXPECT_EQ(added.error().error.code(), "provider_not_found");
    EXPECT_EQ(added.error().error.message(), "source provider was not found: " + id);

    auto one = service().add_source(id, {{"url", "a"}}, token_, 5);
    ASSERT_FALSE(one.has_value());
    EXPECT_EQ(one.error().error.code(), "provider_not_found");

    auto discovered = service().discover_sources(DiscoveryRequest{id, std::nullopt}, token_, 5);
    ASSERT_FALSE(discovered.has_value());
    EXPECT_FALSE(discovered.error().operation_id.has_value());
    EXPECT_EQ(discovered.error().error.code(), "provider_not_found");

    auto refreshed = service().refresh_sources({RefreshSelection::Provider{id}}, token_, 5);
    ASSERT_FALSE(refreshed.has_value());
    EXPECT_FALSE(refreshed.error().operation_id.has_value());
    EXPECT_EQ(refreshed.error().error.code(), "provider_not_found");
  }
  EXPECT_EQ(data_folder(), files);
  EXPECT_EQ(parts_->events->statuses().size(), events);
  // An operation's row would remain here even if no event had been sent, so the table is checked
  // as well.
  EXPECT_EQ(count("SELECT count(*) FROM source_operations"), 0);

  // An id that could name a file elsewhere never reaches the runtime's files.
  auto malformed = service().add_sources("../escape", {{{"url", "a"}}}, token_, 5);
  ASSERT_FALSE(malformed.has_value());
  EXPECT_FALSE(malformed.error().operation_id.has_value());
  EXPECT_EQ(malformed.error().error.code(), "invalid_provider_id");
  EXPECT_EQ(parts_->events->statuses().size(), events);
  // data_folder() sees only root_ itself, so a file that "../escape" would place one level higher
  // needs a check of its own.
  EXPECT_FALSE(std::filesystem::exists(root_.path().parent_path() / "escape.lock"));
  EXPECT_EQ(data_folder(), files);
}

// With a single input there is no partial result to return, so the refusal that add_sources would
// list under failed becomes the error of the call itself.
TEST_F(AddSourcesTest, AddSourceAnswersTheOnlyInputsRefusalWithTheOperationId) {
  build();
  // The caller supplies the operation id here, so the same id can be expected in the error and
  // used to look up the stored record.
  auto added = service().add_source("local-directory", {{"path", "relative/path"}}, token_, 5,
                                    std::string("0190a000-0000-7000-8000-000000000001"));
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().operation_id, "0190a000-0000-7000-8000-000000000001");
  EXPECT_EQ(added.error().error.code(), "invalid_input");
  EXPECT_EQ(added.error().error.message(), "local source must use an absolute path");
  auto record = service().source_operation_status("0190a000-0000-7000-8000-000000000001");
  ASSERT_TRUE(record.has_value());
  ASSERT_TRUE(record->has_value());
  EXPECT_EQ((*record)->state, SourceOperationState::failed);
  ASSERT_EQ((*record)->diagnostics.size(), 1u);
  EXPECT_EQ((*record)->diagnostics[0].message, "local source must use an absolute path");
}

// Contrasts two failures of a provider: a refused export fails only its own input and the call
// returns a value, while a record that breaks the contract fails the call.
TEST_F(AddSourcesTest, ARecordThatBreaksTheContractEndsTheAddAndAnExportRefusalRefusesItsInput) {
  auto provider = std::make_shared<ScriptedProvider>(scripted_descriptor("scripted"));
  provider->on_add_many = [](const std::vector<SourceInput>& inputs, auto&) {
    AddManyOutcome outcomes;
    for (const auto& input : inputs) {
      auto record = provider_record(input.at("url"), {"skill"});
      // A revision of spaces only counts as missing, which is what breaks the contract for "bad".
      if (input.at("url") == "bad") record.revision = "   ";
      outcomes.push_back(record);
    }
    return outcomes;
  };
  provider->on_export = [](const SavedSourceRecord&) -> ProviderResult<SourceObject> {
    return std::unexpected(SourceProviderError::make("invalid_saved_configuration", "no", false));
  };
  build({provider});
  auto refused = service().add_sources("scripted", {{{"url", "good"}}}, token_, 5);
  ASSERT_TRUE(refused.has_value());
  ASSERT_EQ(refused->failed.size(), 1u);
  EXPECT_EQ(refused->failed[0].error.code, "invalid_saved_configuration");

  // The export handler would refuse "good" too, yet the answer is the contract failure: one bad
  // record outweighs the results of the other inputs.
  auto broken = service().add_sources("scripted", {{{"url", "good"}}, {{"url", "bad"}}}, token_, 5);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().error.message(),
            "source provider contract failed: provider source identity, name, locator, and "
            "revision are required");
  EXPECT_TRUE(present_sources().empty());
}

// A provider must return one outcome per input. Here it returns none for one input, so the call
// fails instead of reporting an empty success.
TEST_F(AddSourcesTest, AMismatchedOutcomeCountIsAContractFailure) {
  auto provider = std::make_shared<ScriptedProvider>(scripted_descriptor("scripted"));
  provider->on_add_many = [](const auto&, auto&) { return AddManyOutcome{}; };
  build({provider});
  auto added = service().add_sources("scripted", {{{"url", "a"}}}, token_, 5);
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().error.message(),
            "source provider contract failed: provider returned a mismatched add outcome count");
}

}  // namespace add_sources_test
}  // namespace corvane::discovery

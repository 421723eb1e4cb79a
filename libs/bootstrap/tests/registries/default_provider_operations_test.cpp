// What every provider answers alike: the check of a provider that only refreshes and reads
// (as source extensions do), the answers to what a provider does not support, and the
// placeholder of an extension that cannot be used. The scripted provider below stands for an
// extension's provider: it answers the refresh and the read the test chose and records the
// calls.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "../support/temp_folder.hpp"
#include "corvane/bootstrap/registries/builtin_skills_provider.hpp"
#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/source_providers/git/git_access.hpp"
#include "corvane/source_providers/wasm_source/wasm_source_provider.hpp"

namespace corvane::bootstrap {
namespace default_provider_operations_test {

namespace ext = extension_runtime;
namespace sp = source_providers;
using content_contracts::SourceProviderError;

// The id of the source under check: saved() carries it, and a failure that names it counts as this
// source's own. Cases about another source use sixty-four nines instead.
const std::string k_source_id(64, '5');

// A failure that names no source, so the check has to judge from the refresh scope whether it
// concerns the saved one.
SourceProviderError plain(std::string_view code, std::string_view message) {
  return SourceProviderError::make(code, message, false);
}
// A failure tied to one source by its third member. The check compares that id with the saved one
// to decide between failing and merely listing the failure.
SourceProviderError of_source(std::string code, std::string id) {
  return {std::move(code), "about one source", std::move(id), true, false};
}

// Name and read token are both derived from the path, so a later read can be traced to its
// candidate: "a" gives the name "skill a" and the token {"token": "a"}. Without a hash argument
// the candidate reports none.
sp::ProviderCandidate candidate(std::string path, std::optional<std::string> hash = std::nullopt) {
  return {"skill " + path, path, "described", std::move(hash),
          json::Value(json::Object{{"token", json::Value(path)}})};
}

// The key is what ties a refreshed record to saved(), which uses "key". Name, address and revision
// differ from the saved ones on purpose ("Refreshed" against "Saved", "rev-2" against "rev-1"), so
// a test can tell which of the two was used.
sp::ProviderSourceRecord record(std::string key, std::vector<sp::ProviderCandidate> candidates,
                                std::string revision = "rev-2") {
  return {std::move(key),
          "Refreshed",
          "https://example.com/r.git",
          std::move(revision),
          std::move(candidates),
          json::Value(json::Object{{"version", json::Value(1)}}),
          json::Value(json::Object{{"version", json::Value(1)}})};
}

// The smallest content a read can answer here: a single SKILL.md holding the given text.
sp::ContentBundle bundle(std::string text) {
  return {"origin", "skill", {}, {{"SKILL.md", std::move(text), false}}};
}

// check() goes to the shared function, which calls back into descriptor(), refresh_with_progress()
// and read() of this same object. The recorded calls are therefore the ones the shared check
// makes, and the scripted members are its whole input.
class ScriptedProvider final : public sp::SourceProvider {
 public:
  // Reported by descriptor(). Whether the source scope is among them decides if the check
  // refreshes one source or the provider as a whole.
  std::vector<ext::SourceRefreshScope> scopes;
  // Starts as an error, so a test that forgets to script the refresh sees "unset" rather than an
  // empty success.
  sp::ProviderResult<sp::RefreshOutcome> refreshed = std::unexpected(plain("unset", "unset"));
  // Starts as a readable skill, so tests that care only about the refresh still get past the read.
  sp::ProviderResult<sp::ContentBundle> content = bundle("---\nname: a\n---\n");

  // The provider's operations are const, so the records of their calls have to be mutable. Each
  // refresh adds one entry here and one to refresh_sources, at the same index.
  mutable std::vector<std::optional<std::string>> refresh_targets;
  mutable std::vector<std::vector<sp::SavedSourceRecord>> refresh_sources;
  mutable std::vector<sp::CandidateReference> reads;

  sp::SourceProviderDescriptor descriptor() const override {
    sp::SourceProviderDescriptor descriptor;
    descriptor.id = "scripted";
    descriptor.refresh_scopes = scopes;
    return descriptor;
  }
  sp::ProviderResult<sp::RestoredSourceConfiguration> restore_configuration(
      const sp::SourceObject&, const std::optional<std::string>&) const override {
    // This and the other "unused" answers lie outside the check. If the check ever came to call
    // one, the code would show up in its result.
    return std::unexpected(plain("unused", "unused"));
  }
  sp::ProviderResult<sp::SourceObject> export_configuration(
      const sp::SavedSourceRecord&) const override {
    return std::unexpected(plain("unused", "unused"));
  }
  sp::ProviderResult<sp::ProviderSourceRecord> add_with_progress(
      const sp::SourceInput&, sp::SourceOperationContext&) const override {
    return std::unexpected(plain("unused", "unused"));
  }
  sp::ProviderResult<sp::AddManyOutcome> add_many(const std::vector<sp::SourceInput>&,
                                                  sp::SourceOperationContext&) const override {
    return std::unexpected(plain("unused", "unused"));
  }
  sp::ProviderResult<sp::RefreshOutcome> refresh_with_progress(
      const std::optional<std::string>& target, const std::vector<sp::SavedSourceRecord>& sources,
      sp::SourceOperationContext&) const override {
    // Copies are kept, so the arguments can be inspected after the check has returned and its own
    // objects are gone.
    refresh_targets.push_back(target);
    refresh_sources.push_back(sources);
    // Answers a copy, so the script stays in place and a second check on the same provider sees
    // the same refresh.
    return refreshed;
  }
  sp::ProviderResult<sp::ContentBundle> read(const sp::CandidateReference& reference,
                                             const sp::CancellationFlag&) const override {
    reads.push_back(reference);
    return content;
  }
  sp::ProviderResult<sp::CandidateCheckOutcome> check(
      const sp::CandidateCheckRequest& request,
      const sp::CancellationFlag& cancellation) const override {
    return sp::check_candidate_through_refresh(*this, request, cancellation);
  }
};

// Built afresh on each call and compared by value. The key matches record("key", ...), while the
// descriptive fields hold older values than the refresh returns.
sp::SavedSourceRecord saved() {
  return {k_source_id,
          "key",
          "Saved",
          "https://example.com/old.git",
          "rev-1",
          json::Value(json::Object{{"saved", json::Value(true)}}),
          json::Value(nullptr)};
}

// Wraps the records in a successful refresh whose coverage excepts nothing. Errors given here
// travel beside the records, unlike a refresh that fails outright, which a test sets directly on
// the provider.
sp::RefreshOutcome outcome(std::vector<sp::ProviderSourceRecord> records,
                           std::vector<SourceProviderError> errors = {}) {
  return {sp::RefreshCoverage{sp::RefreshCoverage::AllExcept{}}, std::move(records),
          std::move(errors)};
}

// What a check answered, in a form a table can state.
struct Answer {
  std::string kind;                   // "found", "missing" or the error's code
  std::vector<std::string> failures;  // codes of the listed failures
  std::string candidate_name;         // of a found candidate
  // Compares the listed codes too, so a diagnostic that is lost, added or out of order fails the
  // case.
  bool operator==(const Answer&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Answer.
// A found candidate with one listed failure prints as "found [network ] skill a".
void PrintTo(const Answer& answer, std::ostream* out) {
  *out << answer.kind << " [";
  for (const auto& code : answer.failures) *out << code << " ";
  *out << "] " << answer.candidate_name;
}

// Only codes are kept, which keeps the table short; the message texts are covered by separate
// tests below.
Answer answer_of(const sp::ProviderResult<sp::CandidateCheckOutcome>& checked) {
  // Has to come first, because everything after it dereferences the result.
  if (!checked) return {checked.error().code, {}, {}};
  Answer answer;
  // Lets both outcomes share the loop at the end. Each branch sets it, and it points into the
  // caller's result, which outlives this function.
  const std::vector<SourceProviderError>* failures = nullptr;
  if (const auto* found = std::get_if<sp::CandidateCheckOutcome::Present>(&checked->value)) {
    answer.kind = "found";
    answer.candidate_name = found->candidate.name;
    failures = &found->diagnostics;
  } else {
    // If the value held neither outcome, std::get would throw and the test would fail instead of
    // reporting a wrong kind.
    const auto& missing = std::get<sp::CandidateCheckOutcome::Absent>(checked->value);
    answer.kind = "missing";
    failures = &missing.diagnostics;
  }
  for (const auto& failure : *failures) answer.failures.push_back(failure.code);
  return answer;
}

struct CheckCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits or underscores.
  std::string name;
  // Whether the provider also offers a refresh of a single source, besides the provider-wide one.
  bool source_scoped;
  std::vector<sp::ProviderSourceRecord> records;
  std::vector<SourceProviderError> failures;
  // The path the check asks for; it need not be among the records' candidates.
  std::string path;
  Answer expected;
};

// Adds nothing of its own; it exists to bind the table to the test.
class DefaultCheck : public ::testing::TestWithParam<CheckCase> {};

// Besides the answer, this pins down how it was obtained: one refresh, with the right target, and
// a read only when there is a candidate to read.
TEST_P(DefaultCheck, AnswersFromTheRefreshOfTheOneSource) {
  ScriptedProvider provider;
  if (GetParam().source_scoped) {
    provider.scopes = {ext::SourceRefreshScope::provider, ext::SourceRefreshScope::source};
  } else {
    provider.scopes = {ext::SourceRefreshScope::provider};
  }
  provider.refreshed = outcome(GetParam().records, GetParam().failures);
  sp::CancellationFlag flag;
  EXPECT_EQ(answer_of(provider.check({saved(), GetParam().path}, flag)), GetParam().expected);
  // An assertion that stops the test, since the lines below index the first entry of both lists.
  ASSERT_EQ(provider.refresh_targets.size(), 1u);
  // A source-scoped refresh names the saved id. Without that scope the target is empty and the
  // whole provider is refreshed.
  EXPECT_EQ(provider.refresh_targets[0],
            GetParam().source_scoped ? std::optional<std::string>(k_source_id) : std::nullopt);
  // The saved source is handed over in both modes, even when the target is empty.
  EXPECT_EQ(provider.refresh_sources[0], std::vector<sp::SavedSourceRecord>{saved()});
  // Failing and missing cases must stop before the read. This includes the unsafe path, which is
  // refused although the refresh listed it.
  EXPECT_EQ(provider.reads.size(), GetParam().expected.kind == "found" ? 1u : 0u);
}

// Names no source, so the same failure is only listed after a provider-wide refresh but fails the
// check after a source-scoped one.
const SourceProviderError k_whole_refresh = plain("network", "the provider as a whole");

// Some rows depend on order. With failures of the nines source and then of k_source_id, the first
// is passed over and the answer is "busy". With records "other", "key" holding b and "key" holding
// a, only the first "key" record counts, so "a" is missing. A record of the key without candidates
// means "missing", whereas no record of the key means the refresh said nothing about the source,
// which is "source_check_incomplete".
INSTANTIATE_TEST_SUITE_P(
    DefaultSourceCheck, DefaultCheck,
    ::testing::Values(
        CheckCase{
            "Found", false, {record("key", {candidate("a")})}, {}, "a", {"found", {}, "skill a"}},
        CheckCase{"NoLongerListed",
                  false,
                  {record("key", {candidate("a")})},
                  {},
                  "b",
                  {"missing", {}, ""}},
        // A provider-wide refresh: a failure without a field is not this source's.
        CheckCase{"ProviderWideFailureIsListed",
                  false,
                  {record("key", {candidate("a")})},
                  {k_whole_refresh},
                  "a",
                  {"found", {"network"}, "skill a"}},
        CheckCase{"ProviderWideFailureIsListedWhenMissing",
                  false,
                  {record("key", {})},
                  {k_whole_refresh},
                  "a",
                  {"missing", {"network"}, ""}},
        // A source-scoped refresh: it is.
        CheckCase{"SourceScopedFailureFailsTheCheck",
                  true,
                  {record("key", {candidate("a")})},
                  {k_whole_refresh},
                  "a",
                  {"network", {}, ""}},
        CheckCase{"FailureOfThisSourceFailsTheCheck",
                  false,
                  {record("key", {candidate("a")})},
                  {of_source("source_io", std::string(64, '9')), of_source("busy", k_source_id)},
                  "a",
                  {"busy", {}, ""}},
        CheckCase{"FailureOfAnotherSourceIsListed",
                  true,
                  {record("key", {candidate("a")})},
                  {of_source("source_io", std::string(64, '9'))},
                  "a",
                  {"found", {"source_io"}, "skill a"}},
        CheckCase{"FirstRecordOfTheKey",
                  false,
                  {record("other", {candidate("a")}), record("key", {candidate("b")}),
                   record("key", {candidate("a")})},
                  {},
                  "a",
                  {"missing", {}, ""}},
        CheckCase{"FirstCandidateOfThePath",
                  false,
                  {record("key", {{"first", "a", {}, {}, {}}, {"second", "a", {}, {}, {}}})},
                  {},
                  "a",
                  {"found", {}, "first"}},
        CheckCase{"PathsComparedExactlyInCase",
                  false,
                  {record("key", {candidate("Skill")})},
                  {},
                  "skill",
                  {"missing", {}, ""}},
        CheckCase{"PathsComparedExactlyInSeparator",
                  false,
                  {record("key", {candidate("a/b")})},
                  {},
                  "a\\b",
                  {"missing", {}, ""}},
        CheckCase{"NoRecordAtAll", false, {}, {}, "a", {"source_check_incomplete", {}, ""}},
        CheckCase{"NoRecordOfTheKey",
                  false,
                  {record("other", {candidate("a")})},
                  {},
                  "a",
                  {"source_check_incomplete", {}, ""}},
        CheckCase{"UnsafePath",
                  false,
                  {record("key", {candidate("../a")})},
                  {},
                  "../a",
                  {"invalid_provider_result", {}, ""}}),
    [](const auto& info) { return info.param.name; });

// Follows one found candidate from the refresh through the read into the answer, with a distinct
// value at each stage to show where each field comes from.
TEST(DefaultSourceCheck, ReadsTheRefreshedSourceAndMeasuresWhatItRead) {
  ScriptedProvider provider;
  // "rev-9" is neither the saved revision nor the helper's default, so it can only have come from
  // this refresh.
  provider.refreshed = outcome({record("key", {candidate("a", "v2-reported")}, "rev-9")});
  // The description inside the file differs from the candidate's "described", so the check on the
  // description below can tell the two apart.
  const sp::ContentBundle read = bundle("---\nname: a\ndescription: now\n---\n");
  provider.content = read;
  sp::CancellationFlag flag;
  auto checked = provider.check({saved(), "a"}, flag);
  // The code is streamed only when the assertion fails, so error() is not touched on a success.
  ASSERT_TRUE(checked) << checked.error().code;
  const auto& found = std::get<sp::CandidateCheckOutcome::Present>(checked->value);
  // The hash is computed from the content read and replaces the "v2-reported" the refresh gave.
  EXPECT_EQ(found.candidate.content_hash, content_contracts::content_hash(read));
  // The description stays the one from the refresh; the front matter that was read does not
  // override it.
  EXPECT_EQ(found.candidate.description, "described");
  EXPECT_EQ(found.source.revision, "rev-9");
  EXPECT_EQ(found.source.candidates.size(), 1u);

  ASSERT_EQ(provider.reads.size(), 1u);
  // A reference into the recorded list, valid here because no further check runs that could make
  // the list grow.
  const sp::CandidateReference& reference = provider.reads[0];
  // The refreshed source under the saved id.
  EXPECT_EQ(reference.source.source_id, k_source_id);
  // From here on the refreshed values are expected, not those of saved(): a read with the old
  // revision or address could fetch other content than was just listed.
  EXPECT_EQ(reference.source.revision, "rev-9");
  EXPECT_EQ(reference.source.name, "Refreshed");
  EXPECT_EQ(reference.source.locator, "https://example.com/r.git");
  // record() fills this field with the same value whatever its arguments, so a throwaway record
  // serves as the expectation.
  EXPECT_EQ(reference.source.provider_state, record("key", {}).provider_state);
  // The item id is derived from the saved id and the candidate's path, not taken from the refresh.
  EXPECT_EQ(reference.item_id, content_contracts::candidate_id(k_source_id, "a").value());
  // The reported hash still goes to the read as the expected one, even though the answer carries
  // the measured hash.
  EXPECT_EQ(reference.expected_content_hash, "v2-reported");
  EXPECT_EQ(reference.read_token, candidate("a").read_token);
  EXPECT_EQ(reference.name, "skill a");
}

// Covers three places a failure can come from: the refresh itself, the read after it, and a
// failure listed in an otherwise successful refresh.
TEST(DefaultSourceCheck, PassesTheRefreshAndReadFailuresOnUnchanged) {
  ScriptedProvider provider;
  // Unlike plain(), this sets a field and both flags, so an error rebuilt from code and message
  // alone would not compare equal.
  const SourceProviderError refused{"git_unavailable", "git is missing", "url", true, true};
  provider.refreshed = std::unexpected(refused);
  sp::CancellationFlag flag;
  EXPECT_EQ(provider.check({saved(), "a"}, flag).error(), refused);

  // The refresh now succeeds, so the same error can only come from the read.
  provider.refreshed = outcome({record("key", {candidate("a")})});
  provider.content = std::unexpected(refused);
  EXPECT_EQ(provider.check({saved(), "a"}, flag).error(), refused);

  // The provider's content still holds the refused read here. Getting this error back instead
  // shows that a failure of the source is settled before anything is read.
  const SourceProviderError own{"source_io", "this source", k_source_id, true, true};
  provider.refreshed = outcome({record("key", {candidate("a")})}, {own});
  EXPECT_EQ(provider.check({saved(), "a"}, flag).error(), own);
}

// These two errors are made by the shared check, not by the provider, so their full text is part
// of what is compared.
TEST(DefaultSourceCheck, ItsOwnFailuresCarryTheirTexts) {
  ScriptedProvider provider;
  provider.refreshed = outcome({});
  sp::CancellationFlag flag;
  // An empty refresh is reported with the last argument true, whereas the unsafe path below uses
  // false.
  EXPECT_EQ(
      provider.check({saved(), "a"}, flag).error(),
      SourceProviderError::make("source_check_incomplete",
                                "source refresh completed without an inspectable snapshot", true));
  // The refresh lists the very path that is asked for, so the refusal comes from the path's form
  // and not from a failed lookup.
  provider.refreshed = outcome({record("key", {candidate("../a")})});
  EXPECT_EQ(provider.check({saved(), "../a"}, flag).error(),
            plain("invalid_provider_result", "unsafe source relative path: ../a"));
}

// ---- The answers to what a provider does not support, and the placeholder ----

// Records every batch; a provider that reports none leaves it empty.
class RecordingSink final : public sp::ProgressSink {
 public:
  // Answers success, so a provider that did report would not be stopped by the sink and its
  // batches would all be seen.
  std::expected<void, SourceProviderError> report(sp::ProgressBatch batch) override {
    batches.push_back(std::move(batch));
    return {};
  }
  std::vector<sp::ProgressBatch> batches;
};

// Holds an unavailable provider built from a saved descriptor, a git context inside a temporary
// folder, and the reason that its availability message shows.
class UnavailablePlaceholder : public ::testing::Test {
 protected:
  UnavailablePlaceholder()
      : provider_(descriptor(),
                  sp::GitAccessContext{
                      folder_.path() / "git-cache", nullptr, platform::create_process_host(), {}},
                  sp::k_source_extension_not_loaded) {}

  // Static, so the constructor can call it before any member exists and the tests can call it
  // again for their expected value. It leaves the availability untouched; the placeholder fills
  // that in.
  static sp::SourceProviderDescriptor descriptor() {
    sp::SourceProviderDescriptor saved;
    saved.id = "acme";
    saved.display_name = "Acme";
    saved.tab_visible = true;
    saved.refresh_scopes = {ext::SourceRefreshScope::provider, ext::SourceRefreshScope::source};
    saved.removable = true;
    saved.supported_kinds = {ext::ContentKind::skill};
    return saved;
  }

  // Must stay declared before provider_, whose initialiser asks it for a path. Members are
  // initialised in declaration order and destroyed in reverse, so the folder also outlives the
  // provider.
  testing::TempFolder folder_;
  sp::UnavailableSourceProvider provider_;
};

// What a refused operation answers. It differs from the text in the descriptor, which gives the
// reason for being unavailable.
const SourceProviderError k_inactive =
    plain("provider_unavailable", "Source extension is inactive");

// Asks twice, so an answer that used up or altered the kept descriptor on the first call would be
// noticed.
TEST_F(UnavailablePlaceholder, DescribesItselfAsUnavailableOnEveryCall) {
  sp::SourceProviderDescriptor expected = descriptor();
  // The availability is the only part that may differ; name, scopes and kinds must come through
  // from the saved descriptor.
  expected.availability = {false, "provider_unavailable", "Source extension could not be loaded"};
  EXPECT_EQ(provider_.descriptor(), expected);
  EXPECT_EQ(provider_.descriptor(), expected);
}

TEST_F(UnavailablePlaceholder, RefusesEveryOperationOnItsSources) {
  sp::CancellationFlag flag;
  RecordingSink sink;
  sp::SourceOperationContext context{flag, &sink, 1};
  const sp::SavedSourceRecord source = saved();
  EXPECT_EQ(provider_.add({{"url", "x"}}, flag).error(), k_inactive);
  EXPECT_EQ(provider_.add_with_progress({{"url", "x"}}, context).error(), k_inactive);
  // The batch as a whole succeeds and each input carries its own refusal, so three inputs give
  // three errors.
  auto many = provider_.add_many({{{"url", "a"}}, {{"url", "b"}}, {{"url", "c"}}}, context);
  ASSERT_TRUE(many);
  ASSERT_EQ(many->size(), 3u);
  for (const auto& each : *many) EXPECT_EQ(each.error(), k_inactive);
  // No inputs give an empty list, not an error.
  EXPECT_TRUE(provider_.add_many({}, context)->empty());
  // Refused both without a target here and with the source's id in the next call.
  EXPECT_EQ(provider_.refresh(std::nullopt, {source}, flag).error(), k_inactive);
  EXPECT_EQ(provider_.refresh_with_progress(source.source_id, {source}, context).error(),
            k_inactive);
  EXPECT_EQ(provider_.read({source, "i", "n", "a", std::nullopt, {}}, flag).error(), k_inactive);
  // The check stops at the refresh: nothing is read.
  EXPECT_EQ(provider_.check({source, "a"}, flag).error(), k_inactive);
  // Checked last, so it covers every call above that was given the context.
  EXPECT_TRUE(sink.batches.empty());
}

// The operations a provider may leave out, answered alike by the placeholder and by the built-in
// Skills provider, which supports none of them.
struct UnsupportedCase {
  std::string name;
  // Operations return different types; each entry reduces its result to a void one through drop(),
  // so one table can hold them all.
  std::function<sp::ProviderResult<void>(const sp::SourceProvider&)> call;
  std::optional<SourceProviderError> expected;  // none: an empty answer
};

// Derives from the parameter interface alone, because the fixture already brings the one
// ::testing::Test base that is allowed.
class UnsupportedOperation : public UnavailablePlaceholder,
                             public ::testing::WithParamInterface<UnsupportedCase> {};

// Keeps only whether an operation failed. An error passes through, an empty optional becomes
// success, and an optional holding a value becomes the error "answered", because these providers
// are expected to have nothing to give.
template <typename T>
sp::ProviderResult<void> drop(sp::ProviderResult<T> result) {
  if (!result) return std::unexpected(result.error());
  // Chosen at compile time by the result's type. For a type without has_value() success is
  // reported whatever it holds.
  if constexpr (requires { result->has_value(); }) {
    if (result->has_value()) return std::unexpected(plain("answered", "answered"));
  }
  return {};
}

TEST_P(UnsupportedOperation, AnswersTheSharedDefault) {
  const BuiltinSkillsProvider builtin;
  // The casts give both pointers one type, without which the braced list could not be deduced.
  for (const sp::SourceProvider* provider : {static_cast<const sp::SourceProvider*>(&provider_),
                                             static_cast<const sp::SourceProvider*>(&builtin)}) {
    auto answered = GetParam().call(*provider);
    if (GetParam().expected) {
      // Stops the test on an unexpected success, since reading error() on the next line needs a
      // failure.
      ASSERT_FALSE(answered) << provider->descriptor().id;
      EXPECT_EQ(answered.error(), *GetParam().expected) << provider->descriptor().id;
    } else {
      EXPECT_TRUE(answered) << provider->descriptor().id << ": " << answered.error().code;
    }
  }
}

// At namespace scope, so the captureless lambdas below can use it. Nothing here raises it, so no
// answer is due to a cancellation.
const sp::CancellationFlag k_live;

// Two kinds of answer appear: listing saved content and reading the saved text succeed with
// nothing, while browsing, the browser address and discovery fail with a code and a message.
INSTANTIATE_TEST_SUITE_P(
    DefaultProviderOperations, UnsupportedOperation,
    ::testing::Values(
        UnsupportedCase{"SavedContentListing",
                        [](const sp::SourceProvider& p) {
                          return drop(p.saved_content_listing(saved(), k_live));
                        },
                        std::nullopt},
        UnsupportedCase{
            "PrepareBrowseDirectory",
            [](const sp::SourceProvider& p) {
              return drop(p.prepare_browse_directory(saved(), "a", k_live));
            },
            plain("source_management_not_supported", "local source browsing is unavailable")},
        UnsupportedCase{
            "SavedFileText",
            [](const sp::SourceProvider& p) { return drop(p.saved_readme_text(saved(), k_live)); },
            std::nullopt},
        UnsupportedCase{
            "BrowserAddress",
            [](const sp::SourceProvider& p) { return drop(p.browser_address(saved())); },
            plain("source_management_not_supported", "source browser address is unavailable")},
        UnsupportedCase{"Discover",
                        [](const sp::SourceProvider& p) {
                          return drop(
                              p.discover(sp::DiscoveryScope{sp::DiscoveryScope::All{}}, k_live));
                        },
                        plain("operation_not_supported", "source discovery is not supported")},
        UnsupportedCase{"DiscoverWithProgress",
                        [](const sp::SourceProvider& p) {
                          // Created inside the call, so each of the two providers gets an empty
                          // sink of its own.
                          RecordingSink sink;
                          sp::SourceOperationContext context{k_live, &sink, 5};
                          auto result = drop(p.discover_with_progress(
                              sp::DiscoveryScope{sp::DiscoveryScope::Directory{"/tmp"}}, context));
                          // Checked after the call but before returning. Only an EXPECT fits here,
                          // as a fatal assertion cannot be used in a function that returns a
                          // value.
                          EXPECT_TRUE(sink.batches.empty());
                          return result;
                        },
                        plain("operation_not_supported", "source discovery is not supported")}),
    [](const auto& info) { return info.param.name; });

// Export and restore answer codes of their own instead of the general inactive error.
TEST_F(UnavailablePlaceholder, CannotCarryItsSourcesToAnotherDevice) {
  sp::SourceObject object;
  // Matches the placeholder's own id, so a refusal cannot be put down to a foreign provider.
  object.provider_id = "acme";
  EXPECT_EQ(provider_.restore_configuration(object, std::nullopt).error(),
            plain("configuration_restore_not_supported",
                  "this Provider cannot restore saved configuration"));
  EXPECT_EQ(provider_.export_configuration(saved()).error(),
            plain("configuration_export_not_supported",
                  "saved source configuration cannot be exported by this Provider"));
}

// Here the operation is supported: the variant with progress must give the same records as the
// plain refresh and leave the sink empty.
TEST(DefaultProviderOperations, TheBuiltInSkillsRefreshReportsNoProgress) {
  sp::CancellationFlag flag;
  RecordingSink sink;
  sp::SourceOperationContext context{flag, &sink, 5};
  const BuiltinSkillsProvider provider;
  auto refreshed = provider.refresh_with_progress(std::nullopt, {}, context);
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->records, provider.refresh(std::nullopt, {}, flag)->records);
  EXPECT_TRUE(sink.batches.empty());
}

}  // namespace default_provider_operations_test
}  // namespace corvane::bootstrap

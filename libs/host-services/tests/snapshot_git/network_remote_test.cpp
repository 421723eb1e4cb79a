/*
 * Runs snapshot transfers with a real Git against a test HTTPS service that serves a bare
 * repository. SetUp ties one account, origin, address and generation into the server's state, the
 * local binding and the access records, and tests then bend one of them. Observing lists the
 * remote branch and brings its commit into the local repository, while pushing names the head it
 * expects to replace. NetworkRemoteProbe sits on top and reports failures in its own
 * snapshot_remote_ codes. Tests without the fixture feed captured Git output to the parsing and
 * classifying functions.
 */
#include "corvane/host_services/snapshot_git/network_remote.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../support/account_test_service.hpp"
#include "corvane/host_services/account/base64url.hpp"
#include "corvane/host_services/account/network_owner.hpp"
#include "snapshot_test_support.hpp"

namespace corvane::host_services::testing {
namespace network_remote_test {

using namespace std::chrono_literals;
using Kind = SnapshotGitTransferError::Kind;
using platform::SecretText;

// The server's state, the local binding and the access records all start from this value; tests
// move one of them by one to provoke a mismatch. The expected owner record spells the 7 out and
// must change with it.
constexpr std::uint64_t k_generation = 7;
// 32 characters is the accepted length; a device id of 31 is refused below.
const std::string k_device = std::string(32, 'd');

// Turns a result into one comparable text, "ok" or the error's code, so a table can list successes
// and failures side by side.
template <typename T>
std::string transfer_code(const TransferResult<T>& result) {
  return result ? std::string("ok") : result.error().text();
}

// The same for the probe's error type, whose codes begin with snapshot_remote_ and not
// snapshot_git_.
template <typename T>
std::string remote_code(const std::expected<T, SnapshotRemoteError>& result) {
  return result ? std::string("ok") : std::string(result.error().code());
}

// Holds both ends of a transfer: the service with its bare repository, and the local repository
// bound to it.
class NetworkRemoteTest : public SnapshotRepositoryTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.running());
    auto made = TempDirectory::create();
    ASSERT_TRUE(made);
    remote_root_.emplace(std::move(*made));
    // The root is served before the repository exists in it; the folder is filled in further down,
    // before any transfer.
    service_.serve_git(remote_root_->path());
    token_ = random_token();
    service_.update([this](auto& state) {
      state.access_token = token_;
      state.generation = k_generation;
    });
    account_ = service_.state().account_id;
    // The first 32 characters of the account id name the folder both in the address and on disk.
    // The two must agree, or the service would find no repository at the address.
    git_uri_ = service_.origin() + "/m-" + account_.substr(0, 32) + "/center-library.git";
    server_repository_ =
        remote_root_->path() / ("m-" + account_.substr(0, 32)) / "center-library.git";
    // The initial branch is set explicitly so that the result does not hang on the machine's
    // init.defaultBranch.
    plain_git({"init", "--bare", "--initial-branch=main", server_repository_.native()});
    binding_ = SnapshotSyncBinding{account_, service_.origin(), git_uri_, k_generation};
    // Needs the finished binding, since the local folder's name is derived from it.
    repository_ = open_ok(binding_);
    ASSERT_TRUE(repository_);
    // The service's certificate is handed over explicitly because the client has to verify a
    // server that exists only for the test.
    auto client = new_sync_service_client(service_.origin(), service_.origin(),
                                          service_.certificate_pem(), HttpTimeouts{10s, 30s});
    ASSERT_TRUE(client);
    sync_client_ = *client;
  }

  // Acts on the server's side, apart from the code under test. System and user configuration are
  // shut out and an identity is supplied, so the outcome does not depend on the machine.
  std::string plain_git(const std::vector<std::string>& arguments) {
    platform::ProcessCommand command(k_git);
    command.args(arguments)
        .env("GIT_CONFIG_NOSYSTEM", "1")
        .env("GIT_CONFIG_GLOBAL", "/dev/null")
        .env("GIT_AUTHOR_NAME", "Test")
        .env("GIT_COMMITTER_NAME", "Test")
        .env("GIT_AUTHOR_EMAIL", "test@example.invalid")
        .env("GIT_COMMITTER_EMAIL", "test@example.invalid");
    auto output = platform::run_owned_process(owner_, command);
    // A failure is recorded but does not stop the test; the caller then goes on with whatever
    // output there was.
    EXPECT_TRUE(output && output->exit_code == 0) << (output ? output->stderr : "");
    return output ? output->stdout : "";
  }

  // What the server's repository holds under `reference`, or "" when nothing.
  std::string server_ref(const std::string& reference) {
    platform::ProcessCommand command(k_git);
    // With --verify --quiet a missing reference gives a silent non-zero exit, which is turned into
    // the empty string and not into a test failure.
    command.arg("--git-dir=" + server_repository_.native())
        .args({"rev-parse", "--verify", "--quiet", reference});
    auto output = platform::run_owned_process(owner_, command);
    if (!output || output->exit_code != 0) return "";
    // Drops the newline that rev-parse prints after the object name. On success the output is not
    // empty, so the subtraction cannot wrap.
    return output->stdout.substr(0, output->stdout.size() - 1);
  }

  // One full reference name per line, or the empty string when nothing lies below the prefix. It
  // looks at the fixture's own repository, not at a second device's.
  std::string local_refs(const std::string& prefix) {
    return git(repository_path(binding_), {"for-each-ref", "--format=%(refname)", prefix});
  }

  // Opens a remote on the fixture's repository unless another is given. With trusted false no
  // certificate is passed, and Git is left with its usual roots.
  std::shared_ptr<NetworkSnapshotRemote> remote(
      std::shared_ptr<LocalSnapshotRepository> repository = nullptr, bool trusted = true) {
    auto opened = open_network_remote(
        repository ? repository : repository_, service_.origin(), account_,
        trusted ? std::optional<std::string_view>(service_.certificate_pem()) : std::nullopt);
    EXPECT_TRUE(opened) << transfer_code(opened);
    return opened ? *opened : nullptr;
  }

  // Both helpers build fresh values that pass the checks, so a test may alter its copy without
  // touching the fixture.
  SnapshotRemoteAccess access() const { return {account_, git_uri_, "main", k_generation}; }
  SyncCredential credential() const {
    return {account_, k_device, platform::SecretText(std::string(token_))};
  }

  std::size_t fetches() const {
    std::size_t count = 0;
    for (const auto& request : service_.requests()) {
      // In Git's protocol version 2, listing references and fetching objects are both posted to
      // git-upload-pack. The path cannot tell them apart, but the command in the body can.
      count += request.body.find("command=fetch") != std::string::npos ? 1 : 0;
    }
    return count;
  }
  std::size_t pushes() const {
    std::size_t count = 0;
    for (const auto& request : service_.requests()) {
      // Matches the request that carries the pack. The listing that precedes a push asks for
      // info/refs with the service as a query, so it is not counted.
      count += request.path.ends_with("/git-receive-pack") ? 1 : 0;
    }
    return count;
  }

  // Makes the server decline pushes through a pre-receive hook. Git relays what the hook writes to
  // stderr as "remote: " lines, and its exit status of 1 refuses every reference in the push.
  void refuse_pushes_with(const std::string& output) {
    const fs::path marker = remote_root_->path() / "refusal";
    // The text goes through a file and cat, so it needs no shell quoting. The stream is a
    // temporary and is closed at the end of the statement, before Git can run the hook.
    std::ofstream(marker, std::ios::binary | std::ios::trunc) << output;
    const fs::path hook = server_repository_ / "hooks" / "pre-receive";
    std::ofstream(hook, std::ios::binary | std::ios::trunc)
        << "#!/bin/sh\ncat '" << marker.native() << "' >&2\nexit 1\n";
    // Git ignores a hook that is not executable, and the push would then go through.
    fs::permissions(hook, fs::perms::owner_all);
  }

  // Declared first and so destroyed last: the local repository and the client are gone before the
  // service stops.
  AccountTestService service_;
  std::optional<TempDirectory> remote_root_;
  std::string token_;
  std::string account_;
  std::string git_uri_;
  fs::path server_repository_;
  SnapshotSyncBinding binding_;
  std::shared_ptr<LocalSnapshotRepository> repository_;
  std::shared_ptr<SyncServiceClient> sync_client_;
};

TEST_F(NetworkRemoteTest, OpeningRefusesWhatCannotNameTheAccountsRemote) {
  struct Case {
    std::string origin;
    std::string account;
    std::string expected;  // the origin text, or the error code
  };
  const std::string a = account_;
  // Scheme and host are lowered, and the default port 443 and a lone slash dropped, while port
  // 8443 stays. A path, query, fragment, user part, plain http or missing scheme is refused. The
  // account needs 64 lower-case digits: the last two cases have 63 characters and one capital.
  const std::vector<Case> cases = {
      {"https://git.example.test", a, "https://git.example.test"},
      {"HTTPS://Git.EXAMPLE.test:443/", a, "https://git.example.test"},
      {"https://git.example.test:8443", a, "https://git.example.test:8443"},
      {"https://git.example.test/sync", a, "snapshot_git_remote_invalid"},
      {"https://git.example.test/?x=1", a, "snapshot_git_remote_invalid"},
      {"https://git.example.test/#top", a, "snapshot_git_remote_invalid"},
      {"https://user@git.example.test", a, "snapshot_git_remote_invalid"},
      {"http://git.example.test", a, "snapshot_git_remote_invalid"},
      {"git.example.test", a, "snapshot_git_remote_invalid"},
      {"https://git.example.test", a.substr(1), "snapshot_git_remote_invalid"},
      {"https://git.example.test", std::string(63, 'a') + "A", "snapshot_git_remote_invalid"},
  };
  for (const auto& c : cases) {
    // Opening alone settles each case, so the invented hosts are never contacted.
    auto opened = open_network_remote(repository_, c.origin, c.account, std::nullopt);
    EXPECT_EQ(opened ? (*opened)->origin() : opened.error().text(), c.expected) << c.origin;
  }
  // One byte over k_trust_certificate_limit; an oversized certificate gets the same code as an
  // unusable origin.
  auto oversized = open_network_remote(repository_, "https://git.example.test", a,
                                       std::string(k_trust_certificate_limit + 1, 'x'));
  EXPECT_EQ(transfer_code(oversized), "snapshot_git_remote_invalid");
}

TEST_F(NetworkRemoteTest, TheTrustCopyLivesInAPrivateFolderThatGoesWithTheRemote) {
  auto opened = remote();
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->trust_file());
  EXPECT_EQ(read_text(*opened->trust_file()), service_.certificate_pem());
  // Copied before the reset, because the remote that reports the path is about to be destroyed.
  const fs::path folder = opened->transfer_directory();
  // Masked to the permission bits, the mode must be exactly 0700: full access for the owner and
  // none for group or others.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  opened.reset();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(remote(nullptr, false)->trust_file());
}

TEST_F(NetworkRemoteTest, AccessRecordsAndCredentialsAreCheckedBeforeAnyRequest) {
  auto transport = remote();
  ASSERT_TRUE(transport);
  struct Case {
    std::string name;
    SnapshotRemoteAccess access;
    SyncCredential credential;
  };
  // 43 characters that decode to 32 bytes, but whose last one carries bits beyond them.
  std::string loose = token_;
  // 43 characters of 6 bits make 258 bits, two more than 32 bytes need, so the last character must
  // end in two zero bits. 'B' stands for 1 and 'C' for 2 in base64url; both set a spare bit,
  // whatever the random token ended in.
  loose.back() = loose.back() == 'B' ? 'C' : 'B';
  ASSERT_FALSE(is_canonical_token(loose));
  // Copies a valid record and applies one change, so each case is wrong in one respect.
  const auto with = [this](auto change) {
    SnapshotRemoteAccess out = access();
    change(out);
    return out;
  };
  const auto credential_with = [this](auto change) {
    SyncCredential out = credential();
    change(out);
    return out;
  };
  std::vector<Case> cases;
  // The address is compared literally: an added slash or different capitals is refused, even where
  // a server might treat them alike.
  cases.push_back(
      {"git address with a trailing slash", with([](auto& a) { a.git_uri += "/"; }), credential()});
  cases.push_back({"git address in capitals", with([](auto& a) {
                     for (char& c : a.git_uri) c = static_cast<char>(std::toupper(c));
                   }),
                   credential()});
  cases.push_back({"branch Main", with([](auto& a) { a.branch = "Main"; }), credential()});
  cases.push_back({"generation 0", with([](auto& a) { a.generation = 0; }), credential()});
  cases.push_back({"another account", with([](auto& a) { a.account_id = std::string(64, 'b'); }),
                   credential()});
  cases.push_back({"a device id of 31 digits", access(),
                   credential_with([](auto& c) { c.device_id = std::string(31, 'd'); })});
  cases.push_back({"the credential of another account", access(),
                   credential_with([](auto& c) { c.account_id = std::string(64, 'b'); })});
  cases.push_back({"a token that is not canonical", access(), credential_with([&](auto& c) {
                     c.access_token = SecretText(std::string(loose));
                   })});
  for (const auto& c : cases) {
    // Both operations are tried with every case, since each has to check the records for itself.
    // The candidate of 40 'a' is a mere placeholder: these refusals concern the records.
    EXPECT_EQ(transfer_code(transport->observe_remote(c.access, c.credential)),
              "snapshot_git_remote_invalid")
        << c.name;
    EXPECT_EQ(transfer_code(transport->push_candidate(c.access, c.credential, std::string(40, 'a'),
                                                      std::nullopt)),
              "snapshot_git_remote_invalid")
        << c.name;
  }
  // No request reached the repository's address, so a bad token or address is caught before
  // anything is sent.
  EXPECT_EQ(service_.request_count_below("/m-"), 0u);
}

TEST_F(NetworkRemoteTest, AnEmptyRemoteHasNoHeadAndNothingIsFetched) {
  auto transport = remote();
  ASSERT_TRUE(transport);
  auto observed = transport->observe_remote(access(), credential());
  ASSERT_TRUE(observed) << transfer_code(observed);
  // The result has two layers: the call succeeded, and the optional inside it is empty. An empty
  // remote is an answer, not an error.
  EXPECT_FALSE(*observed);
  NetworkRemoteProbe probe(transport, sync_client_);
  auto state = probe.observe_cloud_head(access(), token_);
  ASSERT_TRUE(state) << remote_code(state);
  EXPECT_EQ(*state, (SnapshotCloudState{account_, std::nullopt, k_generation}));
  // No fetch, yet some requests were made: the remote was really asked, and its empty listing
  // ended the matter.
  EXPECT_EQ(fetches(), 0u);
  EXPECT_GT(service_.request_count_below("/m-"), 0u);
  EXPECT_EQ(local_refs("refs/cloud/"), "");
}

TEST_F(NetworkRemoteTest, APushedCandidateIsObservedFetchedAndProbed) {
  auto transport = remote();
  ASSERT_TRUE(transport);
  const SnapshotFileMap files = sample_files();
  const std::string first = commit(*repository_, files);
  // An absent expected head stands for "the branch does not exist yet". The next push names first
  // instead, the head it means to replace.
  auto pushed = transport->push_candidate(access(), credential(), first, std::nullopt);
  ASSERT_TRUE(pushed) << transfer_code(pushed);
  EXPECT_EQ(server_ref("refs/heads/main"), first);

  const std::string second = commit(*repository_, sample_files("two"), {first});
  ASSERT_TRUE(transport->push_candidate(access(), credential(), second, first));
  EXPECT_EQ(server_ref("refs/heads/main"), second);

  // The owner record was written by the first transfer and is only compared afterwards.
  const fs::path owner_file = repository_path(binding_) / "network-owner.json";
  // Pins the record's bytes: field order, no spaces and no final newline. It is read after two
  // pushes, so the second one left it as it was.
  EXPECT_EQ(read_text(owner_file), "{\"account_id\":\"" + account_ + "\",\"origin\":\"" +
                                       service_.origin() + "\",\"generation\":7}");

  // A second device sees the cloud head.
  DataFolder other_data;
  // The same binding in another data folder plays the second device; its lock and repository lie
  // apart from the first one's.
  auto other = open_account_sync_repository(k_git, owner_, other_data.path(), binding_, checks_);
  ASSERT_TRUE(other);
  auto other_transport = remote(*other);
  auto observed = other_transport->observe_remote(access(), credential());
  ASSERT_TRUE(observed) << transfer_code(observed);
  EXPECT_EQ(*observed, std::optional<std::string>(second));
  // The tree can be read locally, which shows that observing brought the commit's objects along
  // and not just its name.
  EXPECT_EQ(value_of((*other)->read_snapshot_tree(second)), sample_files("two"));

  NetworkRemoteProbe probe(other_transport, sync_client_);
  auto state = probe.observe_cloud_head(access(), token_);
  ASSERT_TRUE(state) << remote_code(state);
  ASSERT_TRUE(state->head);
  // The head pairs the revision with the digest of its files, computed here from the expected
  // files.
  EXPECT_EQ(*state->head,
            (SnapshotAcceptance{second, checks_->snapshot_digest(sample_files("two"))}));
  // Asked about first, the probe answers with first and the digest of its files, although the
  // branch stands at second.
  auto since_first = probe.observe_cloud_head_since(access(), token_, first);
  ASSERT_TRUE(since_first) << remote_code(since_first);
  EXPECT_EQ(since_first->head, (SnapshotAcceptance{first, checks_->snapshot_digest(files)}));
  // A revision this device cannot read gives no head.
  auto unknown = probe.observe_cloud_head_since(access(), token_, std::string(40, 'e'));
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->head);
  // Transfers go through refs/incoming/, and nothing may stay there once they are finished.
  EXPECT_EQ(local_refs("refs/incoming/"), "");
  EXPECT_EQ(
      git(repository_path(binding_), {"for-each-ref", "--format=%(refname)", "refs/incoming/"}),
      "");
}

TEST_F(NetworkRemoteTest, ARemoteThatMovedIsReportedWithoutPushing) {
  auto transport = remote();
  const std::string base = commit(*repository_, sample_files());
  ASSERT_TRUE(transport->push_candidate(access(), credential(), base, std::nullopt));

  // Another device publishes on top.
  DataFolder other_data;
  auto other = open_account_sync_repository(k_git, owner_, other_data.path(), binding_, checks_);
  ASSERT_TRUE(other);
  auto other_transport = remote(*other);
  // The second device has to fetch base first: it is the parent of the commit made next and the
  // head that commit's push expects to replace.
  ASSERT_TRUE(other_transport->observe_remote(access(), credential()));
  const std::string theirs = commit(**other, sample_files("theirs"), {base});
  ASSERT_TRUE(other_transport->push_candidate(access(), credential(), theirs, base));

  // Taken after the two legitimate pushes, so any later difference comes from the refused ones.
  const std::size_t pushes_before = pushes();
  const std::string mine = commit(*repository_, sample_files("mine"), {base});
  // The first call expects an empty remote and the second expects base, but the branch stands at
  // theirs. Both views are out of date and get the same code.
  EXPECT_EQ(transfer_code(transport->push_candidate(access(), credential(), mine, std::nullopt)),
            "snapshot_git_remote_changed");
  EXPECT_EQ(transfer_code(transport->push_candidate(access(), credential(), mine, base)),
            "snapshot_git_remote_changed");
  // A candidate that does not descend from the expected head is refused before the network.
  const std::string unrelated = commit(*repository_, sample_files("unrelated"));
  EXPECT_EQ(transfer_code(transport->push_candidate(access(), credential(), unrelated, base)),
            "snapshot_git_remote_changed");
  EXPECT_EQ(pushes(), pushes_before);
  EXPECT_EQ(server_ref("refs/heads/main"), theirs);
}

TEST_F(NetworkRemoteTest, RefusedPushesAreClassifiedByTheServicesMarkerLines) {
  auto transport = remote();
  const std::string candidate = commit(*repository_, sample_files());
  struct Case {
    std::string output;
    std::string expected;
  };
  // Where two markers appear, exceeded capacity wins over a deferred upload although it comes
  // second. Text without a known marker, or no text at all, remains an ordinary rejection.
  const std::vector<Case> cases = {
      {"sync_maintenance_busy\n", "snapshot_git_transfer_busy"},
      {"sync_hook_admission_pending\n", "snapshot_git_transfer_busy"},
      {"sync_upload_deferred_before_publication\n", "snapshot_sync_upload_deferred"},
      {"sync_upload_deferred_before_publication\nsync_capacity_rejected_before_publication\n",
       "snapshot_sync_capacity_exceeded"},
      {"quota of pushes reached\n", "snapshot_git_push_rejected"},
      {"", "snapshot_git_push_rejected"},
  };
  for (const auto& c : cases) {
    // Rewrites the hook for each case. The branch stays absent after each refusal, so expecting no
    // head remains right in the next round.
    refuse_pushes_with(c.output);
    EXPECT_EQ(
        transfer_code(transport->push_candidate(access(), credential(), candidate, std::nullopt)),
        c.expected)
        << c.output;
    EXPECT_EQ(server_ref("refs/heads/main"), "");
  }
}

TEST_F(NetworkRemoteTest, APushThatNeverGotItsAnswerIsUnavailableAndGoesThroughLater) {
  auto transport = remote();
  const std::string candidate = commit(*repository_, sample_files());
  // Only the request that carries the pack is scripted. The listing before it still works, so the
  // failure strikes in the middle of the push.
  const std::string receive =
      "/m-" + account_.substr(0, 32) + "/center-library.git/git-receive-pack";
  struct Case {
    int status;
    std::string expected;
  };
  // The service's front failing is no refusal of the library; an answer of the 400s is.
  const std::vector<Case> cases = {
      {500, "snapshot_git_transfer_unavailable"},
      {502, "snapshot_git_transfer_unavailable"},
      {403, "snapshot_git_push_rejected"},
  };
  for (const auto& c : cases) {
    service_.script(receive, reply(c.status, "down"));
    EXPECT_EQ(
        transfer_code(transport->push_candidate(access(), credential(), candidate, std::nullopt)),
        c.expected)
        << c.status;
    EXPECT_EQ(server_ref("refs/heads/main"), "");
  }
  // The same candidate passes once the service answers again, so the failed attempts left nothing
  // behind that blocks a retry.
  service_.clear_script(receive);
  EXPECT_EQ(
      transfer_code(transport->push_candidate(access(), credential(), candidate, std::nullopt)),
      "ok");
  EXPECT_EQ(server_ref("refs/heads/main"), candidate);
}

TEST(ClassifyFailedPushTest, OnlyTheServicesAnswerIsARefusal) {
  struct Case {
    std::string output;
    std::string error;
    Kind expected;
  };
  // Git's machine-readable push report, as written to stdout: a flag, the reference pair and the
  // reason, separated by tabs. The "!" line is there only when a reference was refused.
  const std::string refused =
      "To https://git.example.test/x.git\n"
      "!\tabc:refs/heads/main\t[remote rejected] (pre-receive hook declined)\n"
      "Done\n";
  // A "!" line or a marker from the service shows that an answer came. Without one, a lost
  // connection, a timeout, an HTTP 503 or silence means unavailable, while HTTP 413, an answer of
  // the 400s, counts as a rejection.
  const std::vector<Case> cases = {
      {refused, "remote: quota\nerror: failed to push some refs\n", Kind::PushRejected},
      {refused, "remote: sync_maintenance_busy\n", Kind::TransferBusy},
      {"To https://git.example.test/x.git\n!\tabc:refs/heads/main\t[rejected] (fetch first)\n", "",
       Kind::PushRejected},
      {"", "remote: sync_upload_deferred_before_publication\n", Kind::SyncUploadDeferred},
      {"", "fatal: unable to access 'https://git.example.test/x.git/': Failed to connect\n",
       Kind::TransferUnavailable},
      {"",
       "error: RPC failed; curl 56 Recv failure: Connection reset by peer\n"
       "send-pack: unexpected disconnect while reading sideband packet\n"
       "fatal: the remote end hung up unexpectedly\n",
       Kind::TransferUnavailable},
      {"", "error: RPC failed; curl 28 Operation too slow. Less than 1 bytes/sec transferred\n",
       Kind::TransferUnavailable},
      {"", "error: RPC failed; HTTP 503 curl 22 The requested URL returned error: 503\n",
       Kind::TransferUnavailable},
      {"", "error: RPC failed; HTTP 413 curl 22 The requested URL returned error: 413\n",
       Kind::PushRejected},
      {"", "", Kind::TransferUnavailable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_failed_push(c.output, c.error).kind(), c.expected) << c.output << c.error;
  }
}

TEST(ClassifyPushRejectionTest, ReadsTrimmedRemoteLines) {
  struct Case {
    std::string output;
    Kind expected;
  };
  // Trailing blanks and a carriage return are trimmed, and the space after "remote:" is optional,
  // but a marker must fill its line: "note sync_maintenance_busy" does not count. Empty output is
  // a rejection here, whereas classify_failed_push calls it unavailable.
  const std::vector<Case> cases = {
      {"remote: sync_maintenance_busy   \r\nerror: failed to push\n", Kind::TransferBusy},
      {"remote:sync_upload_deferred_before_publication", Kind::SyncUploadDeferred},
      {"remote: sync_capacity_rejected_before_publication\nremote: "
       "sync_upload_deferred_before_publication\n",
       Kind::SyncCapacityExceeded},
      {"remote: note sync_maintenance_busy\n", Kind::PushRejected},
      {"\xff\xfe remote: x\n", Kind::PushRejected},
      {"", Kind::PushRejected},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_push_rejection(c.output).kind(), c.expected) << c.output;
  }
}

TEST(ParseLsRemoteTest, AcceptsExactlyOneMainLine) {
  const std::string revision = std::string(40, 'a');
  EXPECT_EQ(parse_ls_remote_main(revision + "\trefs/heads/main\n").value(), revision);
  struct Case {
    std::string output;
    std::string expected;
  };
  // The line must end in a bare newline and have a tab after the revision. Capitals pass the
  // line's shape but not the revision's, hence the other code. The second case has two lines
  // because ls-remote matches a pattern against the tail of a name.
  const std::vector<Case> cases = {
      {revision + "\trefs/heads/main\r\n", "snapshot_git_remote_invalid"},
      {revision + "\trefs/heads/main\n" + revision + "\trefs/x/refs/heads/main\n",
       "snapshot_git_remote_invalid"},
      {revision + "\trefs/heads/main", "snapshot_git_remote_invalid"},
      {revision + " refs/heads/main\n", "snapshot_git_remote_invalid"},
      {std::string(40, 'A') + "\trefs/heads/main\n", "snapshot_git_revision_invalid"},
      {"\xff\trefs/heads/main\n", "snapshot_git_remote_invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(transfer_code(parse_ls_remote_main(c.output)), c.expected);
}

TEST_F(NetworkRemoteTest, ARemoteWithASecondMatchingReferenceIsInvalid) {
  auto transport = remote();
  const std::string candidate = commit(*repository_, sample_files());
  ASSERT_TRUE(transport->push_candidate(access(), credential(), candidate, std::nullopt));
  // This name ends in refs/heads/main, so ls-remote lists it next to the real branch. Two lines
  // leave the head ambiguous, and the remote is refused even though both point at the same commit.
  plain_git({"--git-dir=" + server_repository_.native(), "update-ref", "refs/other/refs/heads/main",
             candidate});
  EXPECT_EQ(transfer_code(transport->observe_remote(access(), credential())),
            "snapshot_git_remote_invalid");
}

TEST_F(NetworkRemoteTest, ARevisionAlreadyHereIsFetchedWithoutTheNetwork) {
  auto transport = remote();
  const std::string here = commit(*repository_, sample_files());
  const std::size_t before = service_.request_count_below("/m-");
  // The commit is already in the local object store, so the fetch is answered from there, as the
  // unchanged request count shows.
  auto fetched = transport->fetch_remote(access(), credential(), here);
  ASSERT_TRUE(fetched) << transfer_code(fetched);
  EXPECT_EQ(service_.request_count_below("/m-"), before);

  // A retained version that only the cloud holds arrives under refs/cloud/versions.
  DataFolder other_data;
  auto other = open_account_sync_repository(k_git, owner_, other_data.path(), binding_, checks_);
  ASSERT_TRUE(other);
  auto other_transport = remote(*other);
  const std::string retained = commit(**other, sample_files("retained"));
  // Expecting no head is right here, because the earlier local commit was never pushed.
  ASSERT_TRUE(other_transport->push_candidate(access(), credential(), retained, std::nullopt));
  // Places the reference by which the server retains a version: the tag's name carries the
  // revision, so it can be asked for by that alone.
  plain_git({"--git-dir=" + server_repository_.native(), "update-ref",
             "refs/tags/product-sync/" + retained, retained});
  auto version = transport->fetch_remote(access(), credential(), retained);
  ASSERT_TRUE(version) << transfer_code(version);
  EXPECT_EQ(local_refs("refs/cloud/versions/"), "refs/cloud/versions/" + retained + "\n");
  EXPECT_EQ(value_of(repository_->read_snapshot_tree(retained)), sample_files("retained"));
  EXPECT_EQ(local_refs("refs/incoming/"), "");
  // A version the cloud does not retain cannot be fetched.
  EXPECT_EQ(transfer_code(transport->fetch_remote(access(), credential(), std::string(40, 'c'))),
            "snapshot_git_transfer_unavailable");
  // A failed fetch has to clear its temporary reference as well.
  EXPECT_EQ(local_refs("refs/incoming/"), "");
}

TEST_F(NetworkRemoteTest, TheOwnerRecordTiesTheCacheToOneAccountOriginAndGeneration) {
  auto transport = remote();
  const fs::path owner_file = repository_path(binding_) / "network-owner.json";
  struct Case {
    network_owner::Binding stored;
    std::string expected;
  };
  // An older generation has a code of its own, so callers can tell it from a foreign origin or
  // account. The last case matches in all three fields and shows that a planted record as such is
  // no obstacle.
  const std::vector<Case> cases = {
      {{account_, service_.origin(), k_generation - 1}, "snapshot_git_remote_generation_changed"},
      {{account_, "https://other.example.test", k_generation}, "snapshot_git_remote_invalid"},
      {{std::string(64, 'b'), service_.origin(), k_generation}, "snapshot_git_remote_invalid"},
      {{account_, service_.origin(), k_generation}, "ok"},
  };
  for (const auto& c : cases) {
    // In the first round no record exists yet; fs::remove then returns false and does not throw.
    fs::remove(owner_file);
    ASSERT_TRUE(write_network_owner(repository_path(binding_), owner_file, c.stored));
    EXPECT_EQ(transfer_code(transport->observe_remote(access(), credential())), c.expected);
  }
  NetworkRemoteProbe probe(transport, sync_client_);
  fs::remove(owner_file);
  ASSERT_TRUE(write_network_owner(repository_path(binding_), owner_file,
                                  {account_, service_.origin(), k_generation - 1}));
  // The same stale record seen through the probe: the transfer's code is translated into the
  // probe's own family.
  EXPECT_EQ(remote_code(probe.observe_cloud_head(access(), token_)),
            "snapshot_remote_generation_changed");
  fs::remove(owner_file);
  // A folder in the record's place is a damaged local repository, not a wrong remote, and the code
  // says so.
  fs::create_directory(owner_file);
  EXPECT_EQ(transfer_code(transport->observe_remote(access(), credential())),
            "snapshot_git_repository_invalid");
}

TEST_F(NetworkRemoteTest, ALockFileThatIsNotAFileIsRefused) {
  auto transport = remote();
  const fs::path lock = repository_path(binding_) / "network.lock";
  fs::create_directory(lock);
  EXPECT_EQ(transfer_code(transport->observe_remote(access(), credential())),
            "snapshot_git_repository_invalid");
  fs::remove(lock);
  // The target does not exist. An opening that creates files and follows links would make it,
  // which the last check rules out.
  fs::create_symlink(repository_path(binding_) / "elsewhere", lock);
  EXPECT_EQ(transfer_code(transport->observe_remote(access(), credential())),
            "snapshot_git_repository_invalid");
  EXPECT_FALSE(fs::exists(repository_path(binding_) / "elsewhere"));
}

TEST_F(NetworkRemoteTest, ASecondTransferWhileOneRunsIsBusyAndTheFirstIsUnaffected) {
  auto transport = remote();
  const std::string candidate = commit(*repository_, sample_files());
  // Gives the remote a head, so the held transfer has a definite result to deliver at the end.
  ASSERT_TRUE(transport->push_candidate(access(), credential(), candidate, std::nullopt));
  const std::size_t before = service_.request_count_below("/m-");
  service_.hold_git(true);
  // A placeholder that the thread overwrites. The main thread reads it only after the join, so the
  // two do not race.
  TransferResult<std::optional<std::string>> first = std::optional<std::string>();
  std::thread running([&] { first = transport->observe_remote(access(), credential()); });
  // Bounded only against a hang: the first transfer is held at the server until released.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  // A new request at the server proves that the first transfer has begun and holds the lock.
  // Starting the thread would not prove that by itself.
  while (service_.request_count_below("/m-") == before &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GT(service_.request_count_below("/m-"), before);

  // Busy is reported through the same remote, through a second one on the same repository, and
  // through the probe in its own code. The lock therefore belongs to the repository and not to one
  // remote object.
  EXPECT_EQ(transfer_code(transport->observe_remote(access(), credential())),
            "snapshot_git_transfer_busy");
  auto second_remote = remote();
  EXPECT_EQ(
      transfer_code(second_remote->push_candidate(access(), credential(), candidate, candidate)),
      "snapshot_git_transfer_busy");
  NetworkRemoteProbe probe(second_remote, sync_client_);
  EXPECT_EQ(remote_code(probe.observe_cloud_head(access(), token_)), "snapshot_remote_busy");

  // The server has to be released before the join, or both threads would wait on each other.
  service_.hold_git(false);
  running.join();
  ASSERT_TRUE(first) << transfer_code(first);
  EXPECT_EQ(*first, std::optional<std::string>(candidate));
  // The lock was released when the first transfer returned.
  EXPECT_TRUE(transport->observe_remote(access(), credential()));
}

TEST_F(NetworkRemoteTest, TheTokenReachesGitOnlyThroughItsEnvironment) {
  auto transport = remote();
  // Builds the command without running it, so arguments and environment can be examined as Git
  // would receive them.
  const platform::GitCommand command = transport->network_git_command(access(), token_);
  const platform::ProcessCommand& process = command.process();
  for (const std::string& argument : process.arg_list()) {
    // Other local users can often read a process's arguments in the process list, so the token
    // must not appear there.
    EXPECT_EQ(argument.find(token_), std::string::npos) << argument;
  }
  for (const auto& [key, value] : process.envs()) {
    EXPECT_EQ(value.find(token_), std::string::npos) << key;
    if (key == "GIT_CONFIG_KEY_1") {
      // Git pairs GIT_CONFIG_KEY_1 with GIT_CONFIG_VALUE_1. Putting the address into the key
      // limits the header to requests below that address.
      EXPECT_EQ(value, "http." + git_uri_ + "/.extraHeader");
    }
  }
  // The token sits in this one secret entry and not in the ordinary environment checked above.
  ASSERT_EQ(process.secret_envs().size(), 1u);
  EXPECT_EQ(process.secret_envs()[0].first, "GIT_CONFIG_VALUE_1");
  EXPECT_EQ(process.secret_envs()[0].second.view(), "Authorization: Bearer " + token_);
  const std::vector<std::string>& args = process.arg_list();
  EXPECT_NE(
      std::find(args.begin(), args.end(), "http.sslCAInfo=" + transport->trust_file()->native()),
      args.end());
  EXPECT_EQ(process.timeout(), std::chrono::seconds(300));
  EXPECT_EQ(process.output_limit(), 65536u);

  // The header went only to the repository, and nothing is left on disk for it.
  ASSERT_TRUE(transport->observe_remote(access(), credential()));
  // Each recorded request carries the token and stays below the repository's address. Nothing here
  // uses the sync client, so Git's requests are the ones expected.
  for (const auto& request : service_.requests()) {
    EXPECT_EQ(request.authorization, "Bearer " + token_) << request.path;
    EXPECT_TRUE(request.path.starts_with("/m-" + account_.substr(0, 32) + "/center-library.git/"))
        << request.path;
  }
}

TEST_F(NetworkRemoteTest, TransfersFailWithoutTheRightTokenOrTheTrustedRoot) {
  auto transport = remote();
  SyncCredential wrong = credential();
  // Another well-formed token, so it passes the local check and is turned down by the server. That
  // shows up as unavailable, since Git could not complete the transfer.
  wrong.access_token = SecretText(random_token());
  EXPECT_EQ(transfer_code(transport->observe_remote(access(), wrong)),
            "snapshot_git_transfer_unavailable");
  NetworkRemoteProbe probe(transport, sync_client_);
  EXPECT_EQ(remote_code(probe.observe_cloud_head(access(), wrong.access_token.view())),
            "snapshot_remote_unavailable");
  // Without the configured root Git trusts nothing it could verify this server with.
  auto untrusted = remote(nullptr, false);
  EXPECT_EQ(transfer_code(untrusted->observe_remote(access(), credential())),
            "snapshot_git_transfer_unavailable");
}

// The paths libcurl reports loading roots from ("found <n> certificates in <path>") in Git's
// trace of one transfer.
std::vector<std::string> root_sources(std::string_view trace) {
  constexpr std::string_view k_in = " certificates in ";
  std::vector<std::string> sources;
  for (std::string_view line : split_git_lines(trace)) {
    const std::size_t found = line.find("Info: found ");
    const std::size_t in = line.find(k_in);
    // Both phrases must occur, and in this order. "Info: found 1 certificates in /x/ca.pem" gives
    // "/x/ca.pem", everything up to the end of the line.
    if (found != std::string_view::npos && in != std::string_view::npos && found < in) {
      sources.emplace_back(line.substr(in + k_in.size()));
    }
  }
  return sources;
}

TEST_F(NetworkRemoteTest, WithATrustCertificateGitTrustsThatRootAlone) {
  auto transport = remote();
  ASSERT_TRUE(transport && transport->trust_file() && transport->trust_folder());
  const fs::path file = *transport->trust_file();
  const fs::path folder = *transport->trust_folder();
  // Lies inside the transfer directory, so it is removed together with the remote.
  EXPECT_EQ(folder.parent_path(), transport->transfer_directory());
  EXPECT_TRUE(fs::is_directory(folder));
  // An empty folder adds no roots, yet naming it keeps the TLS library from turning to its default
  // certificate folder.
  EXPECT_TRUE(fs::is_empty(folder));
  platform::GitCommand command = transport->network_git_command(access(), token_);
  const std::vector<std::string>& args = command.process().arg_list();
  EXPECT_NE(std::find(args.begin(), args.end(), "http.sslCAPath=" + folder.native()), args.end());

  // What Git's TLS library read its roots from, as it reports them: the copy and the empty
  // folder, nothing of the system's.
  command.env("GIT_TRACE_CURL", "1").env("GIT_TRACE_CURL_NO_DATA", "1").output_limit(1 << 22);
  // Extends the prepared command, so the traced run uses the very configuration that real
  // transfers get.
  command.args({"ls-remote", "--refs"}).value(git_uri_);
  auto traced = platform::run_isolated_git(owner_, command);
  ASSERT_TRUE(traced);
  EXPECT_EQ(traced->exit_code, 0) << traced->stderr;
  const std::vector<std::string> sources = root_sources(traced->stderr);
  // Needed beside the loop below, which would also pass if the trace named no source at all.
  EXPECT_NE(std::find(sources.begin(), sources.end(), file.native()), sources.end());
  for (const std::string& source : sources) {
    EXPECT_TRUE(source == file.native() || source == folder.native()) << source;
  }

  // Without one, Git keeps the roots it was built with.
  auto plain = remote(nullptr, false);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->trust_folder());
  const platform::GitCommand plain_command = plain->network_git_command(access(), token_);
  // Neither the file nor the folder setting may appear, because either would replace Git's
  // built-in choice of roots.
  for (const std::string& argument : plain_command.process().arg_list()) {
    EXPECT_FALSE(argument.starts_with("http.sslCA")) << argument;
  }
}

TEST_F(NetworkRemoteTest, AServerThatAnotherRootCertifiesIsRefused) {
  AccountTestService other;
  ASSERT_TRUE(other.running());
  // Opening succeeds because it does not contact the server; the wrong root shows only when a
  // transfer tries to connect.
  auto opened =
      open_network_remote(repository_, service_.origin(), account_, other.certificate_pem());
  ASSERT_TRUE(opened);
  EXPECT_EQ(transfer_code((*opened)->observe_remote(access(), credential())),
            "snapshot_git_transfer_unavailable");
  NetworkRemoteProbe probe(*opened, sync_client_);
  EXPECT_EQ(remote_code(probe.observe_cloud_head(access(), token_)), "snapshot_remote_unavailable");
  // The connection fails in the TLS handshake, before any HTTP request, so the token was not sent
  // either.
  EXPECT_EQ(service_.request_count_below("/m-"), 0u);
}

TEST_F(NetworkRemoteTest, TheProbeComparesTheGenerationWithTheService) {
  auto transport = remote();
  NetworkRemoteProbe probe(transport, sync_client_);
  // The service now stands at 8 while the access record and local binding still say 7. The local
  // side agrees with itself, so only asking the service reveals the change.
  service_.update([](auto& state) { state.generation = k_generation + 1; });
  EXPECT_EQ(remote_code(probe.observe_cloud_head(access(), token_)),
            "snapshot_remote_generation_changed");
  SnapshotRemoteAccess other = access();
  // The folder is right but the host is another. As a binding's address this shape would be valid,
  // so the refusal comes from comparing it with the bound one.
  other.git_uri =
      "https://elsewhere.example.test/m-" + account_.substr(0, 32) + "/center-library.git";
  EXPECT_EQ(remote_code(probe.observe_cloud_head(other, token_)),
            "snapshot_remote_binding_mismatch");
}

}  // namespace network_remote_test
}  // namespace corvane::host_services::testing

/*
 * Runs Git commands that observe, fetch and push the main branch of one account's remote, with a
 * local snapshot repository as the cache. observe_remote, fetch_remote and push_candidate start
 * with begin_transfer, which checks the credential and the access data and returns a file lock to
 * be held until the transfer ends. observe_cloud_head takes a bare token, so it does the access
 * check and the locking itself. A downloaded commit lands under a temporary reference and is
 * checked before a lasting reference moves. Failures travel as transfer kinds that tell a remote
 * that did not answer from a local Git error, and observe_cloud_head maps them once more for its
 * callers.
 */
#include "corvane/host_services/snapshot_git/network_remote.hpp"

#include <mutex>

#include "corvane/base/utf8.hpp"
#include "corvane/host_services/account/base64url.hpp"
#include "corvane/host_services/account/network_owner.hpp"
#include "corvane/host_services/account/url.hpp"
#include "corvane/host_services/snapshot_git/config_check.hpp"
#include "corvane/host_services/snapshot_git/tree_reading.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/fs/private_file.hpp"
#include "corvane/platform/process/run_owned_process.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"
#include "corvane/sync_contracts/git_revision.hpp"

namespace corvane::host_services {
namespace {

namespace fs = std::filesystem;
using TransferKind = SnapshotGitTransferError::Kind;
using GitKind = SnapshotGitError::Kind;

std::unexpected<SnapshotGitTransferError> transfer_failure(TransferKind kind) {
  return std::unexpected(SnapshotGitTransferError(kind));
}

std::unexpected<SnapshotGitTransferError> git_failure(SnapshotGitError error) {
  return std::unexpected(SnapshotGitTransferError::git(std::move(error)));
}

// A local Git result as a transfer result.
template <typename T>
TransferResult<T> local(SnapshotGitResult<T> result) {
  if (!result) return git_failure(std::move(result.error()));
  // A void result has no value to move out, so this choice has to be made at compile time: the
  // other branch would not compile for it.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// A network command's run. One that outlives its time-out met a service or a network that
// stopped answering: the transfer failed, not the repository.
TransferResult<platform::ProcessOutput> run_network_git(const SnapshotGitContext& context,
                                                        const platform::GitCommand& command) {
  auto output = platform::run_isolated_git(context.owner, command, context.cancellation);
  if (!output) {
    if (output.error().code == platform::k_process_timed_out) {
      return transfer_failure(TransferKind::TransferUnavailable);
    }
    // Any other runner error counts as a local Git failure. A non-zero exit code is no error at
    // this point: the output comes back as it is, and the caller judges the code.
    return git_failure(snapshot_git_error_from_runner(output.error().code));
  }
  return std::move(*output);
}

// Runs when the remote is opened and again before each lock is taken, since the files on disk can
// change between two transfers. The configuration goes first; the layout is looked at once it has
// passed.
TransferResult<void> check_repository(const LocalSnapshotRepository& repository) {
  CORVANE_TRY(local(check_repository_config(repository.repository_directory())));
  return local(repository.check_layout());
}

constexpr std::string_view k_main_branch = "main";

}  // namespace

// Takes its values as they come: open_network_remote has checked the account id and rebuilt the
// origin before it calls this.
NetworkSnapshotRemote::NetworkSnapshotRemote(std::shared_ptr<LocalSnapshotRepository> repository,
                                             std::string origin, std::string account_id,
                                             std::optional<fs::path> trust_file,
                                             TempDirectory transfer)
    : transfer_(std::move(transfer)),
      trust_file_(std::move(trust_file)),
      account_id_(std::move(account_id)),
      origin_(std::move(origin)),
      repository_(std::move(repository)) {}

// Checks its inputs, then the repository, and creates the temporary folder last, so a refused
// input leaves nothing on disk. The remote takes over the folder and shares the repository.
TransferResult<std::shared_ptr<NetworkSnapshotRemote>> open_network_remote(
    std::shared_ptr<LocalSnapshotRepository> repository, std::string_view sync_origin,
    std::string_view account_id, std::optional<std::string_view> trust_certificate) {
  // expected_git_uri puts the first 32 characters of this id into a path. The fixed length and
  // alphabet mean that the cut is full and holds no slash or other special character.
  if (!sync_contracts::is_lower_hex(account_id, 64))
    return transfer_failure(TransferKind::RemoteInvalid);
  auto url = Url::parse(sync_origin);
  // Only a bare https origin passes: a host, perhaps a port, and the path "/". User data, a query
  // or a fragment would otherwise be dropped without a word when the origin is rebuilt below.
  if (!url || url->scheme() != "https" || url->host().empty() || !url->username().empty() ||
      url->password() || url->path() != "/" || url->query() || url->fragment()) {
    return transfer_failure(TransferKind::RemoteInvalid);
  }
  // Built from the parsed parts, not copied from the input, so that the owner record and
  // expected_git_uri work from one spelling. With port 8443 the result ends in ":8443"; with no
  // port reported, nothing follows the host.
  std::string origin = "https://" + url->host();
  if (url->port()) origin += ":" + std::to_string(*url->port());

  CORVANE_TRY(check_repository(*repository));
  auto transfer = TempDirectory::create();
  if (!transfer) return transfer_failure(TransferKind::TransferUnavailable);
  std::optional<fs::path> trust_file;
  if (trust_certificate) {
    // A certificate of exactly the limit is accepted; one byte more is refused before anything is
    // written.
    if (trust_certificate->size() > k_trust_certificate_limit) {
      return transfer_failure(TransferKind::RemoteInvalid);
    }
    // Both go with the folder when the remote does; nothing reads them after a crash, so they
    // are not flushed.
    trust_file = transfer->path() / std::string(k_trust_file);
    // The folder is created empty and stays so here. network_git_command names it as
    // http.sslCAPath, which keeps Git from using another certificate folder beside the given file.
    if (!platform::create_new_file_unflushed(*trust_file, *trust_certificate, 0600) ||
        !platform::make_directory(transfer->path() / std::string(k_trust_folder), 0700)) {
      return transfer_failure(TransferKind::TransferUnavailable);
    }
  }
  return std::shared_ptr<NetworkSnapshotRemote>(
      new NetworkSnapshotRemote(std::move(repository), std::move(origin), std::string(account_id),
                                std::move(trust_file), std::move(*transfer)));
}

// Has a value exactly when trust_file_ does, because open_network_remote creates the file and the
// folder together or fails.
std::optional<fs::path> NetworkSnapshotRemote::trust_folder() const {
  if (!trust_file_) return std::nullopt;
  return transfer_.path() / std::string(k_trust_folder);
}

// The one address this remote accepts. An account id made of "ab" 32 times gives "/m-", then "ab"
// 16 times, then "/center-library.git" after the origin.
std::string NetworkSnapshotRemote::expected_git_uri() const {
  return origin_ + "/m-" + account_id_.substr(0, 32) + "/center-library.git";
}

// Ties the credential to the account this remote was opened for and checks the form of the device
// id. The token is not looked at here; validate_remote_access does that.
TransferResult<void> NetworkSnapshotRemote::check_credential(
    const SyncCredential& credential) const {
  if (credential.account_id != account_id_ ||
      !sync_contracts::is_lower_hex(credential.device_id, 32)) {
    return transfer_failure(TransferKind::RemoteInvalid);
  }
  return {};
}

// The address in the access data is compared with the one built locally, so an address on another
// host or for another account never gets as far as a Git command that carries the token.
// Generation 0 is refused.
TransferResult<void> NetworkSnapshotRemote::validate_remote_access(
    const SnapshotRemoteAccess& access, std::string_view access_token) const {
  if (access.account_id != account_id_ || !is_canonical_token(access_token) ||
      access.git_uri != expected_git_uri() || access.branch != k_main_branch ||
      access.generation == 0) {
    return transfer_failure(TransferKind::RemoteInvalid);
  }
  return {};
}

// Takes the lock file without waiting, then settles who owns the cache. The owner record is read
// or written only under the lock, so two processes cannot both find it missing and write it. The
// caller has to keep the returned guard for as long as it uses the cache.
TransferResult<platform::FileLockGuard> NetworkSnapshotRemote::lock_network_cache(
    std::uint64_t generation) const {
  CORVANE_TRY(check_repository(*repository_));
  const fs::path directory = repository_->repository_directory();
  const fs::path lock_path = directory / std::string(k_network_lock_file);
  // An entry that cannot be inspected, for instance because it does not exist yet, is passed on to
  // the open below, which decides. A directory or a symbolic link is refused at once.
  if (auto seen = platform::inspect_entry(lock_path);
      seen && (seen->is_directory() || seen->is_symlink())) {
    return git_failure(SnapshotGitError(GitKind::RepositoryInvalid));
  }
  auto file = platform::open_regular_file_nofollow(lock_path);
  if (!file) return transfer_failure(TransferKind::TransferUnavailable);
  // Two results are nested here: the outer one fails when locking itself went wrong, and the inner
  // one is empty when the lock is held elsewhere, which the caller sees as TransferBusy.
  auto locked = platform::try_lock_open_file(std::move(*file));
  if (!locked) return transfer_failure(TransferKind::TransferUnavailable);
  if (!*locked) return transfer_failure(TransferKind::TransferBusy);

  // The lock is released by the guard on every failure below.
  platform::FileLockGuard guard = std::move(**locked);
  // Account, origin and generation together name the owner, so the same account at a new
  // generation is a different binding.
  const network_owner::Binding expected{account_id_, origin_, generation};
  const fs::path owner_file = directory / std::string(k_network_owner_file);
  auto owner = platform::inspect_entry(owner_file);
  if (!owner) {
    // A record is written only when the file is known to be missing. After any other error one may
    // exist, and writing would replace the binding it holds.
    if (!owner.error().is_not_found()) return transfer_failure(TransferKind::TransferUnavailable);
    CORVANE_TRY(write_network_owner(directory, owner_file, expected));
  } else {
    CORVANE_TRY(read_network_owner(owner_file, *owner, expected));
  }
  return guard;
}

// Builds the part that every network command shares. Callers append the subcommand and its values
// to what this returns, and must do so afterwards, since Git reads the -c options only ahead of
// the subcommand.
platform::GitCommand NetworkSnapshotRemote::network_git_command(
    const SnapshotRemoteAccess& access, std::string_view access_token) const {
  // Protocols are first all refused and then https alone is allowed. With redirects off, requests
  // stay at the address that validate_remote_access compared. The empty credential.helper clears
  // helpers set in configuration files, and the fsckObjects settings make Git check the objects it
  // receives.
  platform::GitCommand command = git_command(repository_->context());
  // A transfer that stops moving (under a byte a second for a minute) ends then, not at the
  // time-out.
  command.args({"-c", "protocol.allow=never",
                "-c", "protocol.https.allow=always",
                "-c", "http.followRedirects=false",
                "-c", "http.sslVerify=true",
                "-c", "http.maxRetries=0",
                "-c", "http.lowSpeedLimit=1",
                "-c", "http.lowSpeedTime=60",
                "-c", "credential.helper=",
                "-c", "credential.interactive=false",
                "-c", "http.cookieFile=",
                "-c", "http.saveCookies=false",
                "-c", "http.proxy=",
                "-c", "fetch.fsckObjects=true",
                "-c", "transfer.fsckObjects=true"});
  command.timeout(k_network_git_timeout).output_limit(k_network_git_output_limit);
  // The first pair drops any header a configuration might add; the second applies only below
  // the repository's own URL.
  constexpr std::string_view bearer = "Authorization: Bearer ";
  // The full length is reserved first, so the appends do not reallocate and leave a partial copy
  // of the token in a released buffer.
  std::string header;
  header.reserve(bearer.size() + access_token.size());
  header.append(bearer).append(access_token);
  // Git reads as many numbered key and value pairs as the count says, so the count has to change
  // with the pairs. Passing the header through the environment keeps the token out of the
  // command's arguments, which other processes may be able to list.
  command.env("GIT_CONFIG_COUNT", "2")
      .env("GIT_CONFIG_KEY_0", "http.extraHeader")
      .env("GIT_CONFIG_VALUE_0", "")
      .env("GIT_CONFIG_KEY_1", "http." + access.git_uri + "/.extraHeader")
      .env_secret("GIT_CONFIG_VALUE_1", std::move(header));
  // Without a certificate of its own the remote leaves both keys unset, and Git's usual trust
  // settings apply; verification stays on either way.
  if (trust_file_) {
    command.config("http.sslCAInfo", trust_file_->native())
        .config("http.sslCAPath", trust_folder()->native());
  }
  return command;
}

// Accepts exactly one line: a revision, a tab, the main reference and a newline. Everything after
// the first tab is compared as a whole, so a second line, another reference or a missing final
// newline fails.
TransferResult<std::string> parse_ls_remote_main(std::string_view output) {
  const std::size_t tab = output.find('\t');
  if (!base::is_valid_utf8(output) || tab == std::string_view::npos ||
      output.substr(tab + 1) != std::string(k_remote_main_ref) + "\n") {
    return transfer_failure(TransferKind::RemoteInvalid);
  }
  return local(parse_git_revision(output.substr(0, tab)));
}

// Returns the revision main points to, or an empty value when the remote has no such branch. A
// remote without the branch is thus a success, not a failure.
TransferResult<std::optional<std::string>> NetworkSnapshotRemote::ls_remote_main(
    const SnapshotRemoteAccess& access, std::string_view access_token) const {
  platform::GitCommand command = network_git_command(access, access_token);
  command.args({"ls-remote", "--exit-code", "--refs"})
      .value(access.git_uri)
      .value(k_remote_main_ref);
  const platform::ProcessOutput output =
      CORVANE_TRY(run_network_git(repository_->context(), command));
  // With --exit-code, Git ends with 2 when no reference matches. Code 2 together with any output
  // is not taken as an absent branch and falls through to the failure below.
  if (output.exit_code == 2 && output.stdout.empty()) return std::optional<std::string>();
  if (output.exit_code != 0) return transfer_failure(TransferKind::TransferUnavailable);
  return std::optional<std::string>(CORVANE_TRY(parse_ls_remote_main(output.stdout)));
}

// Brings one commit into the repository and points local_reference at it. On success the result
// always equals expected_revision. The callers hold the network lock throughout.
TransferResult<std::string> NetworkSnapshotRemote::fetch_into_ref(
    const SnapshotRemoteAccess& access, std::string_view access_token,
    std::string_view remote_reference, const std::string& expected_revision,
    std::string_view local_reference) const {
  const SnapshotGitContext& context = repository_->context();
  // The remote named a commit this repository already holds as a valid snapshot (its own
  // push, or one fetched before): a fetch would bring nothing, and a reference this handle set
  // to it already names it.
  if (verify_revision_files(*repository_, expected_revision)) {
    if (repository_->known_reference(local_reference) == expected_revision) {
      return expected_revision;
    }
    platform::GitCommand update = git_command(context);
    update.args({"update-ref", "--no-deref"}).value(local_reference).value(expected_revision);
    CORVANE_TRY(local(run_git_stdout(context, update)));
    // Remembered only after the update succeeded. Were it set earlier, a failed update would make
    // the next call take the shortcut above and leave the reference where it was.
    repository_->remember_reference(local_reference, expected_revision);
    return expected_revision;
  }
  // A separate name leaves local_reference untouched until the commit has passed its checks, and
  // keeps the new objects reachable in the meantime.
  const std::string incoming = random_incoming_ref();
  // The steps sit in a lambda so that an early return from any of them still reaches the removal
  // of the incoming reference below.
  auto fetched = [&]() -> TransferResult<std::string> {
    platform::GitCommand fetch = network_git_command(access, access_token);
    // The flags narrow the fetch to the one reference in the refspec: no tags, no FETCH_HEAD, no
    // submodules and no maintenance run started on the side.
    fetch
        .args({"fetch", "--no-tags", "--update-shallow", "--no-write-fetch-head",
               "--no-auto-maintenance", "--no-recurse-submodules", "--no-write-commit-graph"})
        .value(access.git_uri)
        .value(std::string(remote_reference) + ":" + incoming);
    // The fetch writes its pack into the repository, as an import does.
    const platform::ProcessOutput output = CORVANE_TRY([&] {
      // Held for the fetch alone: it is released when this inner lambda returns, so the resolving
      // and checking that follow run without it.
      std::lock_guard lock(repository_->pack_mutex());
      return run_network_git(context, fetch);
    }());
    if (output.exit_code != 0) return transfer_failure(TransferKind::TransferUnavailable);

    // The suffix peels an annotated tag down to its commit, which matters for fetch_remote because
    // it fetches a tag. A reference that leads to no commit fails here.
    platform::GitCommand resolve = git_command(context);
    resolve.args({"rev-parse", "--verify"}).value(incoming + "^{commit}");
    const platform::ProcessOutput resolved = CORVANE_TRY(local(run_git(context, resolve)));
    if (resolved.exit_code != 0) return git_failure(SnapshotGitError(GitKind::Unavailable));
    std::string revision = CORVANE_TRY(local(parse_revision_output(resolved.stdout)));
    // The remote can move between two commands: if ls-remote named A and main is at B when the
    // fetch runs, B arrives, the comparison fails and local_reference stays as it was.
    if (revision != expected_revision) return transfer_failure(TransferKind::RemoteChanged);

    CORVANE_TRY(local(verify_revision_files(*repository_, revision)));
    platform::GitCommand update = git_command(context);
    update.args({"update-ref", "--no-deref"}).value(local_reference).value(revision);
    CORVANE_TRY(local(run_git_stdout(context, update)));
    repository_->remember_reference(local_reference, revision);
    return revision;
  }();

  // Runs after success and failure alike, since a failed check can leave the incoming reference
  // behind.
  platform::GitCommand remove = git_command(context);
  remove.args({"update-ref", "--no-deref", "-d"}).value(incoming);
  auto removed = run_git(context, remove);
  // The fetch's own error comes first, as it tells the caller more than a failed removal. When
  // only the removal fails, the call reports a failure although local_reference has already moved.
  if (!fetched) return fetched;
  if (!removed || removed->exit_code != 0)
    return transfer_failure(TransferKind::TransferUnavailable);
  return fetched;
}

// The checks that need no disk or network come before the lock. Callers bind the guard to a named
// variable; a discarded one would release the lock at once.
TransferResult<platform::FileLockGuard> NetworkSnapshotRemote::begin_transfer(
    const SnapshotRemoteAccess& access, const SyncCredential& credential) const {
  CORVANE_TRY(check_credential(credential));
  CORVANE_TRY(validate_remote_access(access, credential.access_token.view()));
  return lock_network_cache(access.generation);
}

TransferResult<std::optional<std::string>> NetworkSnapshotRemote::observe_remote(
    const SnapshotRemoteAccess& access, const SyncCredential& credential) {
  const platform::FileLockGuard lock = CORVANE_TRY(begin_transfer(access, credential));
  const std::string_view token = credential.access_token.view();
  const std::optional<std::string> head = CORVANE_TRY(ls_remote_main(access, token));
  // A remote without main yields an empty value, and k_observed_ref keeps whatever it named
  // before.
  if (!head) return std::optional<std::string>();
  return std::optional<std::string>(
      CORVANE_TRY(fetch_into_ref(access, token, k_remote_main_ref, *head, k_observed_ref)));
}

// Fetches through the version's own tag, not through main, so a revision that main has since moved
// past can still be had.
TransferResult<std::string> NetworkSnapshotRemote::fetch_remote(const SnapshotRemoteAccess& access,
                                                                const SyncCredential& credential,
                                                                const std::string& revision) {
  const platform::FileLockGuard lock = CORVANE_TRY(begin_transfer(access, credential));
  // The revision becomes part of reference names.
  CORVANE_TRY(local(parse_git_revision(revision)));
  // A revision already held returns here without network use and without its local version
  // reference being set.
  if (verify_revision_files(*repository_, revision)) return revision;
  // Source and target names both end in the revision, which is also the expected commit. A tag
  // that points to another commit therefore ends as RemoteChanged.
  return fetch_into_ref(access, credential.access_token.view(),
                        std::string(k_remote_version_tag_prefix) + revision, revision,
                        std::string(k_cloud_version_ref_prefix) + revision);
}

// Moves main from expected to candidate, where an empty expected value means that the remote
// should have no main yet. Local checks come first, then the remote's head is read, the push is
// made and the head is read again.
TransferResult<std::string> NetworkSnapshotRemote::push_candidate(
    const SnapshotRemoteAccess& access, const SyncCredential& credential,
    const std::string& candidate, const std::optional<std::string>& expected) {
  const platform::FileLockGuard lock = CORVANE_TRY(begin_transfer(access, credential));
  const std::string_view token = credential.access_token.view();
  CORVANE_TRY(local(verify_revision_files(*repository_, candidate)));
  if (expected) {
    const std::optional<std::string> base =
        CORVANE_TRY(local(repository_->merge_base(*expected, candidate)));
    // The merge base equals expected only when expected is an ancestor of the candidate. In a
    // history A, B, C, expected B and candidate C give B and pass; a candidate forked from A gives
    // A and stops before any network command.
    if (base != expected) return transfer_failure(TransferKind::RemoteChanged);
  }
  // Two empty values compare as equal, which lets the first push to a remote without main go
  // ahead.
  if (CORVANE_TRY(ls_remote_main(access, token)) != expected) {
    return transfer_failure(TransferKind::RemoteChanged);
  }

  // The refspec has no leading plus sign, so this is not a forced push: if main moved after the
  // check to a commit outside the candidate's history, the push is refused and nothing there is
  // overwritten.
  platform::GitCommand push = network_git_command(access, token);
  push.args({"push", "--porcelain", "--no-follow-tags"})
      .value(access.git_uri)
      .value(candidate + ":" + std::string(k_remote_main_ref));
  const platform::ProcessOutput output = CORVANE_TRY(run_network_git(repository_->context(), push));
  if (output.exit_code != 0) {
    return std::unexpected(classify_failed_push(output.stdout, output.stderr));
  }

  // A zero exit code is not taken as the last word. If another push lands right after this one,
  // the head is no longer the candidate and the caller gets RemoteChanged, even though the
  // candidate was accepted.
  if (CORVANE_TRY(ls_remote_main(access, token)) != std::optional<std::string>(candidate)) {
    return transfer_failure(TransferKind::RemoteChanged);
  }
  return candidate;
}

// Rejoins the message lines into one text for the shared classifier. classify_failed_push treats
// PushRejected from here as the general answer that needs a closer look.
SnapshotGitTransferError classify_push_rejection(std::string_view standard_error) {
  std::string lines;
  for (const std::string& line : git_message_lines(standard_error)) {
    lines += line;
    lines += '\n';
  }
  return sync_contracts::classify_rejected_push(lines);
}

// Tells a push the service refused from one that never got its answer. A more specific kind from
// the error text wins; then a refused reference line or an HTTP answer of the 400s keeps
// PushRejected.
SnapshotGitTransferError classify_failed_push(std::string_view standard_output,
                                              std::string_view standard_error) {
  SnapshotGitTransferError marked = classify_push_rejection(standard_error);
  if (marked.kind() != TransferKind::PushRejected) return marked;
  // `--porcelain` gives each reference the service answered for a line of its own, "!" first
  // for one it refused. Without such a line the service refused nothing, unless Git names an
  // HTTP answer of the 400s; the push never got its answer (a connection refused or cut, a
  // transfer that stopped, an answer of the 500s).
  for (std::string_view rest = standard_output; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (line.starts_with("!\t")) return marked;
    // Without a final newline, the last line was taken whole and the loop ends. Otherwise at least
    // the newline is dropped on each pass, so blank lines cannot stall it.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  // The text stops after the first digit of the status, so 403 and 409 both match while 503 does
  // not.
  if (standard_error.find("The requested URL returned error: 4") != std::string_view::npos) {
    return marked;
  }
  return SnapshotGitTransferError(TransferKind::TransferUnavailable);
}

// Reports the cloud's head with its digest. Given a known revision, it reports that one instead,
// provided it lies in the head's history: with A, B, C on the remote and B known, the result names
// B. If B is not in that history, the state comes back without a head.
std::expected<SnapshotCloudState, SnapshotRemoteError> observe_cloud_head(
    NetworkSnapshotRemote& remote, const SnapshotRepositoryProvisioner& provisioner,
    const SnapshotRemoteAccess& access, std::string_view access_token,
    const std::optional<std::string>& known_revision) {
  // Collects each early failure as one transfer result for the switch below. The network lock
  // lives inside the lambda, so it is released before the provisioner is asked for its status.
  auto observed = [&]() -> TransferResult<SnapshotCloudState> {
    CORVANE_TRY(remote.validate_remote_access(access, access_token));
    const platform::FileLockGuard lock = CORVANE_TRY(remote.lock_network_cache(access.generation));
    SnapshotCloudState state{access.account_id, std::nullopt, access.generation};
    const std::optional<std::string> head =
        CORVANE_TRY(remote.ls_remote_main(access, access_token));
    if (!head) return state;
    CORVANE_TRY(
        remote.fetch_into_ref(access, access_token, k_remote_main_ref, *head, k_observed_ref));
    LocalSnapshotRepository& repository = remote.repository();
    std::string snapshot_revision = *head;
    if (known_revision) {
      // A known revision that does not verify in the local repository, even after the fetch, is
      // answered like one outside the history: no head, but no error either.
      if (!verify_revision_files(repository, *known_revision)) return state;
      const std::optional<std::string> base =
          CORVANE_TRY(local(repository.merge_base(*known_revision, *head)));
      if (base != known_revision) return state;
      snapshot_revision = *known_revision;
    }
    // A commit whose tree this handle read or wrote as a valid snapshot needs no second read
    // when its digest is known: the tree id names the files the digest was taken of.
    const std::optional<std::string> tree = repository.known_snapshot_tree(snapshot_revision);
    if (tree) {
      if (auto digest = repository.known_tree_facts(*tree).snapshot_digest) {
        // The remembered digest spares the second read of the files, not this check; if it fails,
        // the call fails.
        CORVANE_TRY(local(verify_revision_files(repository, snapshot_revision)));
        state.head = SnapshotAcceptance{snapshot_revision, *digest};
        return state;
      }
    }
    const SnapshotFileMap files =
        CORVANE_TRY(local(read_revision_files(repository, snapshot_revision)));
    state.head = SnapshotAcceptance{snapshot_revision, snapshot_format::snapshot_digest(files)};
    // Looked up again because the read above can have made the tree known. Storing the digest
    // under the tree lets a later call, even for another commit with the same tree, skip the read.
    if (auto read = repository.known_snapshot_tree(snapshot_revision)) {
      SnapshotTreeFacts facts;
      facts.snapshot_digest = state.head->snapshot_digest;
      repository.remember_tree_facts(*read, facts);
    }
    return state;
  }();
  if (!observed) {
    using RemoteKind = SnapshotRemoteError::Kind;
    switch (observed.error().kind()) {
      case TransferKind::RemoteInvalid:
        return std::unexpected(SnapshotRemoteError(RemoteKind::BindingMismatch));
      case TransferKind::TransferBusy:
        return std::unexpected(SnapshotRemoteError(RemoteKind::Busy));
      case TransferKind::RemoteGenerationChanged:
        return std::unexpected(SnapshotRemoteError(RemoteKind::GenerationChanged));
      // All remaining kinds, RemoteChanged and local Git failures among them, become Unavailable,
      // so a main that moved during the fetch shows up here as well.
      default:
        return std::unexpected(SnapshotRemoteError(RemoteKind::Unavailable));
    }
  }
  // Asked after the observation, because the generation can change while the Git commands run.
  // With 3 in the access data and 4 from the provisioner, the observed head is thrown away.
  const std::uint64_t generation = CORVANE_TRY(provisioner.repository_status(access, access_token));
  if (generation != access.generation) {
    return std::unexpected(SnapshotRemoteError(SnapshotRemoteError::Kind::GenerationChanged));
  }
  return std::move(*observed);
}

std::expected<SnapshotCloudState, SnapshotRemoteError> NetworkRemoteProbe::observe_cloud_head_since(
    const SnapshotRemoteAccess& access, std::string_view access_token,
    const std::string& known_revision) {
  // The qualified name is needed: inside the class, the plain name would find the member function
  // and hide the free one.
  return host_services::observe_cloud_head(*remote_, *provisioner_, access, access_token,
                                           known_revision);
}

std::expected<SnapshotCloudState, SnapshotRemoteError> NetworkRemoteProbe::observe_cloud_head(
    const SnapshotRemoteAccess& access, std::string_view access_token) {
  // With no known revision, the state describes the remote's actual head.
  return host_services::observe_cloud_head(*remote_, *provisioner_, access, access_token,
                                           std::nullopt);
}

}  // namespace corvane::host_services

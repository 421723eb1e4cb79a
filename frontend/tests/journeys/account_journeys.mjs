// The account journeys in the real window, against the loopback account service and its Git
// server: signing in through the journeys' browser, a backup restored on a second home, two
// homes syncing with a conflict settled from the page, and a history version restored with
// the current library kept first. They run with `--keyring yes --account-service <program>`
// (run.mjs): the keyring keeps the sign-in, the program serves the account and the sync
// repository on the loopback interface, and the journeys' browser (the desktop's opener on
// the application's PATH) follows the sign-in page to the application's callback.
import { existsSync, lstatSync, mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import {
  addFolder,
  byTestId,
  checkWindow,
  clickFresh,
  clickTestId,
  errorText,
  installAgentProgram,
  k_wait,
  manageAll,
  openArea,
  waitForAny,
  waitForCount,
  waitGone,
  writeSkills,
} from './journeys.mjs';

const k_long = { timeout: 240_000 };

function needAccount(context) {
  if (!context.account) throw new Error('this journey runs with --keyring yes --account-service <program>');
  return context.account;
}

// A button whose last press is still under way ignores the next: the journey waits until its
// work has ended, as a user waits for the spinner to go.
async function waitIdle(browser, id) {
  await browser.waitUntil(async () => (await byTestId(browser, id).getAttribute('aria-busy')) !== 'true' && (await byTestId(browser, id).isEnabled()), {
    ...k_wait,
    timeoutMsg: `the button ${id} stayed busy`,
  });
}

async function openTab(browser, tab) {
  await openArea(browser, 'account');
  await clickTestId(browser, `tab-${tab}`);
}

// The desktop's folder chooser that a button opens, answered with `folder`; the button names
// the chooser's title, in the interface language. With `field`, waits until the page shows the
// chosen folder there: the chooser's answer reaches the page after its window has gone.
async function chooseFolder(context, button, folder, field) {
  const { browser } = context;
  const title = await byTestId(browser, button).getAttribute('data-chooser-title');
  assert.ok(title, `${button} names its chooser`);
  await clickTestId(browser, button);
  await context.waitForChooser(title);
  await context.answerChooser(title, folder, { folder: true });
  if (field) {
    await browser.waitUntil(async () => (await byTestId(browser, field).getValue()) === folder,
      { ...k_wait, timeoutMsg: `${field} never showed ${folder}` });
  }
}

// Signs in through the page, as a user does: the browser opens the sign-in page and, once
// the user approved it there, the application shows the account.
async function signIn(context) {
  const { browser } = context;
  await openTab(browser, 'account');
  const shown = await waitForAny(browser, ['account-signed-out', 'account-profile', 'account-unavailable', 'account-error']);
  if (shown === 'account-profile') return;
  assert.equal(shown, 'account-signed-out', `the account offers to sign in: ${await errorText(browser, 'account-error')}`);
  needAccount(context).browser.hold(false);
  await clickTestId(browser, 'account-sign-in');
  await byTestId(browser, 'account-profile').waitForExist({ ...k_long, timeoutMsg: async () => `not signed in: ${await errorText(browser, 'sign-in-error')}` });
  context.mark('signed in');
}

// Waits until the element of this test id shows the state.
async function waitForState(browser, id, state) {
  await browser.waitUntil(async () => (await byTestId(browser, id).getAttribute('data-state')) === state, {
    ...k_long,
    timeoutMsg: `${id} does not show ${state}`,
  });
}

// A notice says in words what happened: no error code shows outside its details.
// The notice `id` as one look at the page finds it: its code and the text a user reads (what a
// closed disclosure holds is not on the screen); null when it is not there.
async function noticeNow(browser, id) {
  return browser.execute((wanted) => {
    const notice = document.querySelector(`[data-testid="${wanted}"]`);
    if (!notice) return null;
    const copy = notice.cloneNode(true);
    for (const hidden of copy.querySelectorAll('details:not([open]) > :not(summary)')) hidden.remove();
    return { code: notice.getAttribute('data-code'), text: copy.textContent.replace(/\s+/g, ' ').trim() };
  }, id);
}

function assertPlainWords(id, text) {
  assert.ok(text.length > 0, `${id} says something`);
  assert.doesNotMatch(text, /\b[a-z]+(_[a-z]+)+\b/, `${id} shows a code outside its details: ${text}`);
}

async function plainWords(browser, id) {
  assertPlainWords(id, (await noticeNow(browser, id))?.text ?? '');
}

// What a synchronization answers while another one (the background pass) holds the cloud
// library: the user tries again in a moment, as the page says.
const k_busy = new Set(['snapshot_git_busy', 'snapshot_sync_busy', 'snapshot_remote_busy', 'snapshot_git_transfer_busy', 'account_busy', 'busy']);

// Synchronizes from the sync tab and answers the state it ends in.
async function synchronize(context) {
  const { browser } = context;
  context.mark('synchronizing');
  await openTab(browser, 'sync');
  await byTestId(browser, 'sync-now').waitForExist(k_wait);
  // Tried again while the cloud library stays busy, up to a deadline rather than a number of
  // tries: on a loaded machine the background pass holds it longer.
  const deadline = Date.now() + k_long.timeout;
  for (;;) {
    // The page may handle the click only after WebDriver has answered it, so "not running" right
    // after the click says nothing: the page notes when the running line appears, and the
    // synchronization has ended only once it appeared and went again.
    await browser.execute(() => {
      window.__journeySyncSeen = false;
      window.__journeySyncWatch?.disconnect();
      const seen = () => {
        if (document.querySelector('[data-testid="sync-running"]')) window.__journeySyncSeen = true;
      };
      window.__journeySyncWatch = new MutationObserver(seen);
      window.__journeySyncWatch.observe(document.body, { childList: true, subtree: true });
    });
    // A click can also be lost while the panel draws itself again: one that shows nothing
    // running within a few seconds is given again (a second one meanwhile would only meet the
    // first one running, or run one more synchronization before the journey goes on).
    const started = async () => browser.execute(() => window.__journeySyncSeen === true);
    for (let click = 0; ; click += 1) {
      await clickTestId(browser, 'sync-now');
      const seen = await browser.waitUntil(started, { timeout: 10_000 }).catch(() => false);
      if (seen) break;
      context.mark('the synchronization did not start');
      assert.ok(click < 5, 'the synchronization did not start after six clicks');
    }
    await browser.waitUntil(
      async () => !(await byTestId(browser, 'sync-running').isExisting()) && (await byTestId(browser, 'sync-now').isEnabled()),
      { ...k_long, timeoutMsg: 'the synchronization did not end' },
    );
    await browser.execute(() => window.__journeySyncWatch?.disconnect());
    // One look: the notice, its code and its words together.
    const notice = await noticeNow(browser, 'sync-error');
    if (notice === null) break;
    context.mark(`the synchronization ended with ${notice.code}`);
    assert.ok(k_busy.has(notice.code) && Date.now() < deadline, `the synchronization failed: ${notice.text}`);
    assertPlainWords('sync-error', notice.text);
    await browser.pause(1_000);
  }
  const state = await byTestId(browser, 'sync-status').getAttribute('data-state');
  context.mark(`synchronized: ${state}`);
  return state;
}

async function setTheme(context, theme) {
  const { browser } = context;
  await openArea(browser, 'settings');
  await byTestId(browser, 'settings-theme').selectByAttribute('value', theme);
  // The choice is shown at once; it is saved once the control is offered again, and a
  // synchronization started before then meets a library that changed under it.
  const control = byTestId(browser, 'settings-theme');
  await browser.waitUntil(async () => (await control.getValue()) === theme && (await control.isEnabled()), k_wait);
  context.mark(`the theme is ${theme}`);
}

// Replaces the library with the cloud version after its review, keeping the current one as a
// version in the cloud.
async function applyReview(context, shot) {
  const { browser } = context;
  await clickTestId(browser, 'open-review');
  await byTestId(browser, 'import-changes').waitForExist(k_long);
  if (shot) await context.shot(shot);
  assert.ok(await byTestId(browser, 'protection-cloudVersion').isSelected(), 'keeping a cloud version is the first choice');
  await applyLookingAgain(browser, k_review_apply, 'not applied');
  await clickTestId(browser, 'review-close');
  await waitGone(browser, 'sync-review');
  context.mark('the cloud version is applied');
}

// Applies what the open dialog previewed. A background synchronization since the preview can
// leave it out of date: the dialog then says so and offers to look again (`again`), and the user
// does, then applies.
async function applyLookingAgain(browser, { apply, again, error }, failure) {
  for (let attempt = 0; ; attempt += 1) {
    await clickTestId(browser, apply);
    if ((await waitForAny(browser, ['import-applied', error], k_long.timeout)) === 'import-applied') return;
    const look = byTestId(browser, again);
    const offered = (await look.isExisting()) && (await look.isEnabled());
    assert.ok(offered && attempt < 3, `${failure}: ${await errorText(browser, error)}`);
    await clickTestId(browser, again);
    await browser.waitUntil(() => byTestId(browser, apply).isEnabled(), {
      ...k_long,
      timeoutMsg: async () => `${failure}, not previewed again: ${await errorText(browser, error)}`,
    });
  }
}

const k_review_apply = { apply: 'review-apply', again: 'review-again', error: 'review-apply-error' };

// A backup folder: its manifest beside the snapshot's file tree.
function snapshotFiles(folder) {
  return existsSync(join(folder, 'export.json')) && existsSync(join(folder, 'snapshot', 'repository.json'));
}

export const accountJourneys = {
  // Sign in with the journeys' browser. A pending sign-in shows the page it opened, opens it
  // again and stops when asked; a browser that cannot start leaves the address to copy, and
  // opening the page again once it works signs in. The account shows its membership and this
  // computer's seat (every seat taken, then one freed and checked again), reads the account
  // again, says so in words when the service cannot be reached, and signs out here even when
  // the service cannot be told. A sign-in declined in the browser is a failure of its own; a
  // saved sign-in that cannot be read is forgotten from the page; a seat the service could not
  // report is checked again.
  async account_sign_in(context) {
    const { browser, language } = context;
    const account = needAccount(context);
    await byTestId(browser, 'area-skills').waitForExist(k_wait);
    await checkWindow(context);
    await openTab(browser, 'account');
    await byTestId(browser, 'account-signed-out').waitForExist(k_wait);
    await context.shot('signed-out');

    account.browser.hold(true);
    await clickTestId(browser, 'account-sign-in');
    await byTestId(browser, 'sign-in-waiting').waitForExist(k_long);
    const address = await byTestId(browser, 'sign-in-address').getValue();
    assert.ok(address.startsWith(`${account.websiteOrigin}/${language}/account/device/`), `the sign-in page is the web site's, in the page's language: ${address}`);
    await browser.waitUntil(() => account.browser.opened().includes(address), { ...k_wait, timeoutMsg: 'the browser was not sent to the sign-in page' });
    await context.shot('sign-in-waiting');
    await clickTestId(browser, 'sign-in-reopen');
    await browser.waitUntil(() => account.browser.opened().filter((opened) => opened === address).length === 2, {
      ...k_wait,
      timeoutMsg: 'the sign-in page was not opened again',
    });
    await clickTestId(browser, 'sign-in-cancel');
    await byTestId(browser, 'account-signed-out').waitForExist(k_long);
    assert.ok(!(await byTestId(browser, 'sign-in-error').isExisting()), 'a stopped sign-in is no failure');

    // The browser cannot start, and the account's seats are all taken when this computer joins.
    account.browser.fail(true);
    await account.control({ syncAccess: 'device_limit' });
    await clickTestId(browser, 'account-sign-in');
    await byTestId(browser, 'sign-in-browser-error').waitForExist(k_long);
    const offered = await byTestId(browser, 'sign-in-address').getValue();
    assert.ok(offered.startsWith('https://'), `the address to copy is offered: ${offered}`);
    await plainWords(browser, 'sign-in-browser-error');
    await context.shot('sign-in-browser-failed');
    await clickTestId(browser, 'sign-in-reopen');
    await byTestId(browser, 'sign-in-step-error').waitForExist(k_wait);
    await plainWords(browser, 'sign-in-step-error');
    account.browser.fail(false);
    account.browser.hold(false);
    await clickTestId(browser, 'sign-in-reopen');
    await byTestId(browser, 'account-profile').waitForExist({ ...k_long, timeoutMsg: async () => `not signed in: ${await errorText(browser, 'sign-in-error')}` });
    assert.match(await byTestId(browser, 'account-email').getText(), /@/);
    await byTestId(browser, 'membership-plan').waitForExist(k_wait);
    assert.ok(await byTestId(browser, 'membership-usage').isExisting(), 'the cloud storage in use is shown');
    await waitForState(browser, 'account-sync-access', 'device_limit');
    await context.shot('signed-in-seats-taken');

    // A seat is freed on the web site; this computer checks again and takes part.
    await account.control({ syncAccess: 'ready' });
    await clickTestId(browser, 'acquire-sync');
    await waitForState(browser, 'account-sync-access', 'ready');
    assert.ok(!(await byTestId(browser, 'acquire-sync').isExisting()), 'nothing is left to check once this computer takes part');
    await context.shot('signed-in');

    // The sync and history tabs open without an error: their own screens, or, in a build
    // without their commands, a card that says so.
    for (const [tab, id, working] of [['sync', 'sync-not-in-build', ['sync-status']], ['history', 'history-not-in-build', ['history-list', 'history-empty']]]) {
      await openTab(browser, tab);
      const shown = await waitForAny(browser, [id, `${tab}-error`, `${tab}-status-error`, ...working]);
      if (!working.includes(shown)) assert.equal(shown, id, `the ${tab} tab opens without an error: ${await errorText(browser, shown)}`);
      await context.shot(`${tab}-tab`);
    }

    // The account's web site opens in the browser, in the page's language; a browser that
    // cannot start is said in words.
    await openTab(browser, 'account');
    await clickTestId(browser, 'account-website');
    await browser.waitUntil(() => account.browser.opened().includes(`${account.websiteOrigin}/${language}/account/`), {
      ...k_wait,
      timeoutMsg: 'the browser was not sent to the account web site',
    });
    await waitIdle(browser, 'account-website');
    account.browser.fail(true);
    await clickTestId(browser, 'account-website');
    await byTestId(browser, 'account-action-error').waitForExist(k_wait);
    await plainWords(browser, 'account-action-error');
    account.browser.fail(false);

    // Reading the account again shows what changed at the service; a service that cannot be
    // reached is said in words, and the account stays signed in.
    await account.control({ displayName: 'Journey Tester' });
    await clickTestId(browser, 'account-recheck');
    await browser.waitUntil(async () => (await byTestId(browser, 'account-name').getText()) === 'Journey Tester', {
      ...k_wait,
      timeoutMsg: 'the account was not read again',
    });
    assert.equal(await byTestId(browser, 'account-sync-access').getAttribute('data-state'), 'ready', 'reading the account again keeps the seat');
    await account.control({ script: '/device-auth/session', status: 503 });
    await waitIdle(browser, 'account-recheck');
    await clickTestId(browser, 'account-recheck');
    await browser.waitUntil(async () => (await byTestId(browser, 'account-action-error').getAttribute('data-code')) === 'account_service_unavailable', {
      ...k_long,
      timeoutMsg: 'the unreachable service is not reported',
    });
    await plainWords(browser, 'account-action-error');
    assert.ok(await byTestId(browser, 'account-profile').isExisting(), 'the account stays signed in');
    await context.shot('service-unreachable');
    await account.control({ clear: '/device-auth/session' });

    // Signing out while the service cannot be told: signed out here, and the page says so.
    await account.control({ script: '/device-auth/logout', status: 503 });
    await clickTestId(browser, 'account-sign-out');
    await byTestId(browser, 'account-signed-out').waitForExist(k_long);
    await byTestId(browser, 'sign-out-problem').waitForExist(k_wait);
    await plainWords(browser, 'sign-out-problem');
    await context.shot('signed-out-service-not-told');
    await account.control({ clear: '/device-auth/logout' });

    // Declined on the sign-in page.
    await account.control({ approval: 'deny' });
    await clickTestId(browser, 'account-sign-in');
    await byTestId(browser, 'sign-in-error').waitForExist(k_long);
    await plainWords(browser, 'sign-in-error');
    assert.ok(!(await byTestId(browser, 'sign-out-problem').isExisting()), 'the earlier sign-out is no longer reported');
    await context.shot('sign-in-declined');
    await account.control({ approval: 'approve' });

    // The saved sign-in is damaged in the keyring: the area says it cannot be read and forgets
    // it on request, and signing in works again.
    await signIn(context);
    await account.control({ damageSignIn: context.data });
    await openArea(browser, 'skills');
    await openTab(browser, 'account');
    const unreadable = browser.$('[data-testid="account-unavailable"][data-reason="credentials_unreadable"]');
    await unreadable.waitForExist({ ...k_long, timeoutMsg: async () => `the damaged sign-in is not reported: ${await errorText(browser, 'account-error')}` });
    await context.shot('sign-in-unreadable');
    await clickTestId(browser, 'account-reset');
    await byTestId(browser, 'account-signed-out').waitForExist(k_long);

    // Signed in while the service cannot say whether this computer may sync: said in words,
    // and checking again once it answers lets this computer take part.
    await account.control({ script: '/device-auth/sync-access', status: 503 });
    await signIn(context);
    await byTestId(browser, 'sync-access-error').waitForExist(k_wait);
    await plainWords(browser, 'account-sync-access');
    await context.shot('seat-unknown');
    await account.control({ clear: '/device-auth/sync-access' });
    await clickTestId(browser, 'acquire-sync');
    await waitForState(browser, 'account-sync-access', 'ready');
    await waitGone(browser, 'sync-access-error');
    await clickTestId(browser, 'account-sign-out');
    await byTestId(browser, 'account-signed-out').waitForExist(k_long);
    assert.ok(!(await byTestId(browser, 'sign-out-problem').isExisting()), 'the service was told of the sign-out');
    assert.ok(!(await byTestId(browser, 'startup-error').isExisting()), 'nothing reported an error banner');
    await context.shot('signed-out-again');
  },

  // Back the library up into a folder, then restore it on a second home after looking at what
  // it changes there, with the second home's own library backed up first.
  async backup_restore(context) {
    const { browser, work } = context;
    const names = ['backup-one', 'backup-two', 'backup-three'];
    writeSkills(join(context.home, 'team-skills'), names);
    await byTestId(browser, 'area-skills').waitForExist(k_wait);
    await addFolder(browser, join(context.home, 'team-skills'));
    await manageAll(browser);

    const backups = join(work, 'backups');
    mkdirSync(backups, { recursive: true });
    await openTab(browser, 'backup');
    // The chooser opens where the field points, as a user starts from a folder they know.
    await byTestId(browser, 'backup-folder-parent').setValue(work);
    await chooseFolder(context, 'backup-folder-choose', backups, 'backup-folder-parent');
    await byTestId(browser, 'backup-folder-name').setValue('journey-backup');
    await context.shot('backup-folder');
    await clickTestId(browser, 'backup-export');
    await byTestId(browser, 'backup-exported').waitForExist({ ...k_long, timeoutMsg: async () => `no backup: ${await errorText(browser, 'backup-export-error')}` });
    const backup = join(backups, 'journey-backup');
    assert.ok(snapshotFiles(backup), 'the backup folder holds the library');
    assert.deepEqual(readdirSync(join(backup, 'snapshot', 'library', 'skills')).sort(), [...names].sort(), 'every skill is in the backup');
    await context.shot('backed-up');

    await context.restart({ home: '2' });
    const second = context.browser;
    await byTestId(second, 'area-skills').waitForExist(k_wait);
    await openTab(second, 'backup');
    await chooseFolder(context, 'backup-choose-import', backup);
    await byTestId(second, 'import-changes').waitForExist(k_long);
    await waitForCount(second, '[data-testid="import-change"][data-action="add"][data-kind="skill"]', (n) => n === names.length, 'the review names the three skills');
    await context.shot('backup-review');
    const before = join(work, 'before-restore');
    mkdirSync(before, { recursive: true });
    assert.ok(await byTestId(second, 'protection-localBackup').isSelected(), 'a folder backup comes first');
    await byTestId(second, 'protection-folder-parent').setValue(work);
    await chooseFolder(context, 'protection-folder-choose', before, 'protection-folder-parent');
    await byTestId(second, 'protection-folder-name').setValue('second-home-before');
    await clickTestId(second, 'review-apply');
    await byTestId(second, 'import-applied').waitForExist({ ...k_long, timeoutMsg: async () => `not restored: ${await errorText(second, 'review-apply-error')}` });
    assert.match(await byTestId(second, 'applied-receipt').getText(), /second-home-before/);
    assert.ok(snapshotFiles(join(before, 'second-home-before')), 'the second home was backed up first');
    await context.shot('backup-restored');
    await clickTestId(second, 'review-close');
    await openArea(second, 'skills');
    for (const name of names) {
      await second.$(`[data-testid="skill-row"][data-name="${name}"]`).waitForExist(k_wait);
    }
    await context.shot('restored-library');
  },

  // Two homes on one account: the first sets a dark theme and synchronizes with the empty
  // cloud, the last success shown; the second takes the cloud version after its review,
  // chooses light and synchronizes; the first, which meanwhile chose the system theme, meets
  // the conflict and keeps its own choice from the page. The first home's choice comes before
  // it signs in again, so that a background synchronization after the sign-in meets the
  // conflict too rather than taking the cloud's light theme while nothing has changed here.
  async sync_conflict(context) {
    await byTestId(context.browser, 'area-skills').waitForExist(k_wait);
    await signIn(context);
    await setTheme(context, 'dark');
    assert.equal(await synchronize(context), 'confirmed', 'the first synchronization agrees with the empty cloud');
    // The answer shows the state at once; the recorded activity with its times follows as the
    // page reads the status again.
    await byTestId(context.browser, 'sync-last-success').waitForExist({ ...k_wait, timeoutMsg: 'the last success is not shown' });
    await context.shot('synchronized');

    await context.restart({ home: '2' });
    await byTestId(context.browser, 'area-skills').waitForExist(k_wait);
    await signIn(context);
    assert.equal(await synchronize(context), 'review', 'a new home reviews the cloud version first');
    await applyReview(context, 'second-home-review');
    await setTheme(context, 'light');
    assert.equal(await synchronize(context), 'confirmed');

    await context.restart();
    const { browser } = context;
    await byTestId(browser, 'area-skills').waitForExist(k_wait);
    await setTheme(context, 'system');
    // The loopback service honours only the grant it gave last, the second home's: the first
    // home signs out and in again. A background synchronization may already have met the old
    // grant refused, and then the page offers to sign in at once.
    await openTab(browser, 'account');
    if ((await waitForAny(browser, ['account-profile', 'account-signed-out'], k_long.timeout)) === 'account-profile') {
      // The button goes with the profile when that refusal lands first. The page waits for a
      // background synchronization that holds the account; one that holds it longer still is
      // told in words, and the user signs out again.
      const deadline = Date.now() + k_long.timeout;
      await clickTestId(browser, 'account-sign-out').catch(() => {});
      while ((await waitForAny(browser, ['account-signed-out', 'account-action-error'], k_long.timeout)) === 'account-action-error') {
        // The profile and its notice go at once when a refusal that a background
        // synchronization met signs this home out: the page is looked at again.
        const notice = await noticeNow(browser, 'account-action-error');
        if (notice === null) continue;
        assert.ok(k_busy.has(notice.code) && Date.now() < deadline, `the sign-out failed: ${notice.text}`);
        assertPlainWords('account-action-error', notice.text);
        await clickTestId(browser, 'account-sign-out').catch(() => {});
        await browser.pause(1_000);
      }
    }
    context.mark('signed out');
    await signIn(context);
    assert.equal(await synchronize(context), 'conflicts');
    await clickTestId(browser, 'open-conflicts');
    const conflict = browser.$('[data-testid="conflict"][data-path="settings/preferences.json"]');
    await conflict.waitForExist(k_long);
    for (const side of ['side-base', 'side-local', 'side-remote']) {
      assert.ok(await conflict.$(`[data-testid="${side}"]`).isExisting(), `the conflict shows ${side}`);
    }
    await context.shot('conflicts');
    // Every conflict keeps this home's side.
    for (const choice of await browser.$$('[data-testid="conflict"] [data-testid="choose-local"]')) await choice.click();
    await clickTestId(browser, 'conflicts-preview');
    await browser.waitUntil(() => byTestId(browser, 'conflicts-apply').isEnabled(), { ...k_long, timeoutMsg: async () => `the choices did not settle: ${await errorText(browser, 'conflicts-error')}` });
    await context.shot('conflicts-preview');
    await applyLookingAgain(browser, { apply: 'conflicts-apply', again: 'conflicts-preview', error: 'conflicts-apply-error' }, 'not applied');
    assert.equal(await byTestId(browser, 'import-applied').getAttribute('data-protection'), 'cloudVersion');
    await context.shot('conflicts-applied');
    await clickTestId(browser, 'conflicts-close');
    await openArea(browser, 'settings');
    assert.equal(await byTestId(browser, 'settings-theme').getValue(), 'system', 'this home kept its own theme');
    assert.equal(await synchronize(context), 'confirmed');
  },

  // Restore an earlier version from the history: a skill applied to Claude Code is in the
  // first version, a second skill applied later is not; restoring the first version, with the
  // current library kept as a cloud version, takes the second skill's link out of Claude
  // Code's folder and the history gains the restored version, and the one kept before it.
  async history_restore(context) {
    const { browser, home } = context;
    const names = ['history-one', 'history-two'];
    writeSkills(join(home, 'team-skills'), names);
    installAgentProgram(home, 'claude');
    await byTestId(browser, 'area-skills').waitForExist(k_wait);
    await signIn(context);
    await addFolder(browser, join(home, 'team-skills'));
    await manageAll(browser);
    await openArea(browser, 'skills');
    // Claude Code's toggle in the first row names the agent's id.
    await browser.$('[data-testid="skill-row"] [data-testid^="toggle-"]').waitForExist(k_wait);
    const claude = await browser.execute(() => {
      for (const toggle of document.querySelectorAll('[data-testid="skill-row"] [data-testid^="toggle-"]')) {
        if (toggle.textContent.includes('Claude Code')) return toggle.getAttribute('data-testid').slice('toggle-'.length);
      }
      return null;
    });
    assert.ok(claude, 'the rows offer Claude Code');
    const skills = join(home, '.claude', 'skills');
    const apply = async (name) => {
      await clickFresh(browser, () => browser.$(`[data-testid="skill-row"][data-name="${name}"] [data-testid="toggle-${claude}"]`));
      await browser.waitUntil(() => existsSync(join(skills, name)) && lstatSync(join(skills, name)).isSymbolicLink(), k_wait);
    };
    await apply(names[0]);
    assert.equal(await synchronize(context), 'confirmed');
    await openArea(browser, 'skills');
    await apply(names[1]);
    assert.equal(await synchronize(context), 'confirmed');

    await openTab(browser, 'history');
    await waitForCount(browser, '[data-testid="history-version"]', (n) => n >= 2, 'the history lists both versions');
    await context.shot('history');
    // The version before the newest one: the first skill alone.
    await clickFresh(browser, async () => (await browser.$$('[data-testid="history-version"]'))[1].$('[data-testid="restore-version"]'));
    const previewed = await waitForAny(browser, ['import-changes', 'review-preview-error'], k_long.timeout);
    if (previewed !== 'import-changes') {
      const code = await byTestId(browser, 'review-preview-error').getAttribute('data-code');
      assert.fail(`no preview of the restore (${code}): ${await errorText(browser, 'review-preview-error')}`);
    }
    assert.ok(await byTestId(browser, 'protection-cloudVersion').isSelected(), 'keeping a cloud version is the first choice');
    await context.shot('history-restore');
    await applyLookingAgain(browser, k_review_apply, 'not restored');
    assert.equal(await byTestId(browser, 'import-applied').getAttribute('data-protection'), 'cloudVersion');
    const kept = await byTestId(browser, 'import-applied').getAttribute('data-protected-revision');
    assert.match(kept ?? '', /^[0-9a-f]{40}$/, 'the receipt names the version kept');
    await context.shot('history-restored');
    await clickTestId(browser, 'review-close');
    await browser.waitUntil(() => !existsSync(join(skills, names[1])), { ...k_wait, timeoutMsg: 'the second skill is still in Claude Code' });
    assert.ok(lstatSync(join(skills, names[0])).isSymbolicLink(), 'the first skill stays applied');
    await waitForCount(browser, '[data-testid="history-version"]', (n) => n >= 3, 'the restore is a version of its own');
    // The library the restore replaced is in the history, as its receipt said.
    await browser.waitUntil(async () => (await browser.$$(`[data-testid="history-version"][data-revision="${kept}"]`)).length === 1, {
      ...k_wait,
      timeoutMsg: 'the version kept before the restore is not in the history',
    });
    assert.ok(await browser.$(`[data-testid="history-version"][data-revision="${kept}"] [data-testid="history-kept-before"]`).isExisting(), 'the kept version is not marked');
  },
};

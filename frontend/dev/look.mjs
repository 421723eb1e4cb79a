// Screenshots of the made-up-data page in WebKit's MiniBrowser, to look at the screens
// before the back end serves them. Run under xvfb-run from the repository root after
//   VITE_CORVANE_FIXTURES=1 CORVANE_FRONTEND_OUT=/tmp/fe-fix node node_modules/vite/bin/vite.js build --config frontend/vite.config.mts
//   node frontend/dev/look.mjs /tmp/fe-fix <screenshot folder> [query]
import { createServer } from 'node:http';
import { mkdirSync, readFileSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { startSession } from '../tests/journeys/driver.mjs';

const [root, out, query = ''] = process.argv.slice(2);
mkdirSync(out, { recursive: true });
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
const server = createServer((request, response) => {
  const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
  try {
    const body = readFileSync(join(root, path));
    response.writeHead(200, { 'content-type': types[extname(path)] ?? 'application/octet-stream' });
    response.end(body);
  } catch {
    response.writeHead(404);
    response.end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}/dev/index.html`;
const minibrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const { browser, end } = await startSession({ binary: minibrowser, args: ['--automation'] });
try {
  await browser.setWindowSize(1360, 860);
  const shots = process.env.LOOK_SHOTS?.split(',') ?? [
    'skills', 'detail', 'sources', 'discovery', 'conflict', 'agents', 'subagents', 'extensions', 'settings', 'account',
  ];
  await browser.url(`${base}?${query}`);
  // With ?git=missing the Git step comes first; it is looked at and then passed.
  await browser.waitUntil(
    async () =>
      (await browser.$('[data-testid="area-skills"]').isExisting()) || (await browser.$('[data-testid="git-startup"]').isExisting()),
    { timeout: 15000 },
  );
  await browser.pause(800);
  if (await browser.$('[data-testid="git-startup"]').isExisting()) {
    await browser.saveScreenshot(join(out, 'git.png'));
    await browser.$('[data-testid="git-copy"]').click();
    await browser.$('[data-testid="git-skip"]').click();
  }
  await browser.$('[data-testid="area-skills"]').waitForExist({ timeout: 15000 });
  await browser.pause(500);
  await browser.saveScreenshot(join(out, 'skills.png'));
  if (shots.includes('detail')) {
    await browser.$('[data-testid="skill-row"] .skill-name').click();
    await browser.$('[data-testid="skill-detail"] h2').waitForExist({ timeout: 5000 });
    await browser.pause(400);
    await browser.saveScreenshot(join(out, 'detail.png'));
  }
  if (shots.includes('sources')) {
    await browser.$('[data-testid="nav-sources"]').click();
    await browser.pause(300);
    await browser.$('[data-testid="tab-local-directory"]').click();
    await browser.pause(300);
    await browser.saveScreenshot(join(out, 'sources.png'));
    await browser.$('[data-testid="add-local-directory"]').click();
    await browser.$('[data-testid="field-path"]').setValue('/home/dev/new-skills');
    await browser.$('[data-testid="add-source-submit"]').click();
    await browser.pause(1500);
    await browser.saveScreenshot(join(out, 'progress.png'));
  }
  if (shots.includes('discovery')) {
    await browser.$('[data-testid="nav-discovery"]').click();
    await browser.pause(300);
    await browser.$('[data-testid="candidate-row"]').click();
    await browser.pause(300);
    await browser.saveScreenshot(join(out, 'discovery.png'));
  }
  if (shots.includes('conflict')) {
    await browser.$('[data-testid="tab-managed"]').click();
    await browser.pause(200);
    const rows = await browser.$$('[data-testid="candidate-row"]');
    await rows[2].click();
    await browser.$('[data-testid="open-conflict"]').click();
    await browser.pause(500);
    await browser.saveScreenshot(join(out, 'conflict.png'));
    await browser.keys(['Escape']);
  }
  if (shots.includes('agents')) {
    await browser.$('[data-testid="nav-agents"]').click();
    await browser.$('[data-testid="agent-detail"]').waitForExist({ timeout: 5000 });
    await browser.pause(800);
    await browser.saveScreenshot(join(out, 'agents.png'));
    const codex = await browser.$('[data-testid="agent-row"][data-agent="codex"]');
    await codex.click();
    await browser.pause(300);
    if (await browser.$('[data-testid="decide-conflict"]').isExisting()) {
      await browser.$('[data-testid="decide-conflict"]').click();
      await browser.$('[data-testid="comparison"]').waitForExist({ timeout: 5000 });
      await browser.pause(300);
      await browser.saveScreenshot(join(out, 'agent-conflict.png'));
      await browser.keys(['Escape']);
    }
    await browser.$('[data-testid="agent-row"][data-agent="claude-code"]').click();
    await browser.pause(600);
    if (await browser.$('[data-testid="restore-original"]').isExisting()) {
      await browser.$('[data-testid="restore-original"]').click();
      await browser.$('[data-testid="confirm-restore-original"]').waitForExist({ timeout: 5000 });
      await browser.pause(300);
      await browser.saveScreenshot(join(out, 'restore-original.png'));
      await browser.keys(['Escape']);
    }
  }
  if (shots.includes('subagents')) {
    await browser.$('[data-testid="nav-subagents"]').click();
    await browser.$('[data-testid="area-subagents"]').waitForExist({ timeout: 5000 });
    await browser.pause(300);
    if (await browser.$('[data-testid="subagent-row"]').isExisting()) {
      await browser.$('[data-testid="subagent-row"]').click();
      await browser.pause(800);
    }
    await browser.saveScreenshot(join(out, 'subagents.png'));
    if (await browser.$('[data-testid="edit-subagent"]').isExisting()) {
      await browser.$('[data-testid="edit-subagent"]').click();
      await browser.$('[data-testid="subagent-description"]').setValue('Use it to review a change before it is merged.');
      await browser.$('[data-testid="draft-description"]').click();
      await browser.pause(300);
      await browser.saveScreenshot(join(out, 'subagent-edit.png'));
      await browser.pause(1400);
      await browser.$('[data-testid="subagent-submit"]').click();
      await browser.$('[data-testid="subagent-change-dialog"]').waitForExist({ timeout: 5000 });
      await browser.pause(300);
      await browser.saveScreenshot(join(out, 'subagent-save.png'));
      await browser.keys(['Escape']);
    }
  }
  if (shots.includes('extensions')) {
    await browser.$('[data-testid="nav-extensions"]').click();
    await browser.$('[data-testid="extension-detail"]').waitForExist({ timeout: 5000 });
    await browser.pause(300);
    await browser.saveScreenshot(join(out, 'extensions.png'));
    await browser.$('[data-testid="extension-row"][data-id="source.github"]').click();
    await browser.pause(300);
    await browser.saveScreenshot(join(out, 'extension-problem.png'));
    await browser.$('[data-testid="install-extension"]').click();
    await browser.$('[data-testid="choose-extension"]').click();
    await browser.$('[data-testid="install-preview"]').waitForExist({ timeout: 5000 });
    await browser.$('[data-testid="permission-file_sources"]').click();
    await browser.pause(300);
    await browser.saveScreenshot(join(out, 'extension-install.png'));
    await browser.keys(['Escape']);
  }
  if (shots.includes('settings')) {
    await browser.$('[data-testid="nav-settings"]').click();
    await browser.$('[data-testid="settings-appearance"]').waitForExist({ timeout: 5000 });
    await browser.pause(300);
    await browser.saveScreenshot(join(out, 'settings.png'));
    await browser.$('[data-testid="check-updates"]').click();
    await browser.$('[data-testid="update-result"]').waitForExist({ timeout: 5000 });
    await browser.execute(() => document.querySelector('[data-testid="settings-updates"]')?.scrollIntoView());
    await browser.pause(300);
    await browser.saveScreenshot(join(out, 'settings-more.png'));
  }
  if (shots.includes('account')) await lookAtAccount(browser, out);
} finally {
  await end();
  server.close();
}

// The account area with the made-up account of the query (?account=…&sync=…): each tab, and
// the sign-in, the conflicts, a review and a restore as far as the made-up answers go.
async function lookAtAccount(browser, out) {
  const shot = async (name) => {
    await browser.pause(400);
    await browser.saveScreenshot(join(out, `${name}.png`));
  };
  const exists = (id) => browser.$(`[data-testid="${id}"]`).isExisting();
  const click = (id) => browser.$(`[data-testid="${id}"]`).click();
  const scrollDialog = (fraction) =>
    browser.execute((f) => {
      const body = document.querySelector('.dialog-body');
      if (body) body.scrollTop = (body.scrollHeight - body.clientHeight) * f;
    }, fraction);
  await click('nav-account');
  await browser.$('[data-testid="area-account"]').waitForExist({ timeout: 5000 });
  await shot('account');
  if (await exists('account-sign-in')) {
    await click('account-sign-in');
    await browser.$('[data-testid="sign-in-waiting"]').waitForExist({ timeout: 5000 });
    await shot('account-sign-in');
    await browser.$('[data-testid="account-profile"]').waitForExist({ timeout: 15000 });
    await shot('account-profile');
  }
  if (!(await exists('account-profile'))) {
    for (const tab of ['sync', 'backup']) {
      await click(`tab-${tab}`);
      await shot(`account-${tab}`);
    }
    return;
  }
  await click('tab-sync');
  await browser.$('[data-testid="sync-status"]').waitForExist({ timeout: 5000 });
  await shot('account-sync');
  if (await exists('open-conflicts')) {
    await click('open-conflicts');
    await browser.$('[data-testid="conflict"]').waitForExist({ timeout: 5000 });
    await shot('conflicts');
    const conflicts = await browser.$$('[data-testid="conflict"]');
    await (await conflicts[0].$('[data-testid="choose-local"]')).click();
    await (await conflicts[1].$('[data-testid="choose-edit"]')).click();
    await (await conflicts[2].$('[data-testid="choose-fields"]')).click();
    for (const pick of await conflicts[2].$$('[data-testid="pick-local"]')) await pick.click();
    await (await conflicts[3].$('[data-testid="choose-remote"]')).click();
    await browser.execute(() => document.querySelectorAll('[data-testid="conflict"]')[2]?.scrollIntoView());
    await shot('conflicts-fields');
    await browser.execute(() => document.querySelectorAll('[data-testid="conflict"]')[3]?.scrollIntoView());
    await shot('conflicts-files');
    await click('conflicts-preview');
    await browser.$('[data-testid="import-changes"]').waitForExist({ timeout: 5000 });
    await scrollDialog(1);
    await shot('conflicts-preview');
    await browser.keys(['Escape']);
  }
  if (await exists('open-review')) {
    await click('open-review');
    await browser.$('[data-testid="import-changes"]').waitForExist({ timeout: 5000 });
    await shot('sync-review');
    await scrollDialog(1);
    await shot('sync-review-protection');
    await browser.keys(['Escape']);
  }
  await click('tab-history');
  await browser.$('[data-testid="history-version"]').waitForExist({ timeout: 5000 });
  await shot('account-history');
  await click('history-older');
  await browser.pause(600);
  await shot('account-history-older');
  await click('restore-version');
  await browser.$('[data-testid="import-changes"]').waitForExist({ timeout: 5000 });
  await click('protection-localBackup');
  await scrollDialog(1);
  await shot('history-restore');
  await click('protection-directOverwrite');
  await scrollDialog(1);
  await shot('history-restore-overwrite');
  await click('protection-cloudVersion');
  await click('review-apply');
  await browser.$('[data-testid="import-applied"]').waitForExist({ timeout: 8000 });
  await shot('history-restored');
  await click('review-close');
  await click('tab-backup');
  await click('backup-folder-choose');
  await click('backup-export');
  await browser.$('[data-testid="backup-exported"]').waitForExist({ timeout: 8000 });
  await shot('account-backup');
  await click('backup-choose-import');
  await browser.$('[data-testid="import-changes"]').waitForExist({ timeout: 5000 });
  await shot('backup-review');
  await browser.$('[data-testid="import-source"][data-problem="source_path_mapping_required"] [data-testid="map-source"]').click();
  await browser.pause(900);
  await scrollDialog(0.5);
  await shot('backup-review-mapped');
  await browser.keys(['Escape']);
  await click('tab-account');
  await shot('account-profile-again');
}

// What a user does in the window, journey by journey, checking the screen and the disk.
import { lstatSync, mkdirSync, readdirSync, readFileSync, readlinkSync, symlinkSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import assert from 'node:assert/strict';
import { writeExtensionPackage } from './package.mjs';

// Bounds, not margins: a wait ends as soon as its condition holds; the bound only says how long
// a loaded machine may take before the journey is reported failed.
const k_wait = { timeout: 60_000 };

const byTestId = (browser, id) => browser.$(`[data-testid="${id}"]`);

// Clicks what `find` finds at that moment. The page re-renders when an invalidation makes it read
// a view again, so an element found just before can be stale by the time of the click: it is
// then found again.
async function clickFresh(browser, find) {
  await browser.waitUntil(
    async () => {
      try {
        await (await find()).click();
        return true;
      } catch (error) {
        if (/stale/i.test(String(error?.message ?? error))) return false;
        throw error;
      }
    },
    { ...k_wait, timeoutMsg: 'the element was replaced on every try' },
  );
}

const clickTestId = (browser, id) => clickFresh(browser, () => byTestId(browser, id));

// How many elements match at this moment; -1 when the page re-rendered them while they were
// read, so that a wait on the count simply tries again.
async function countNow(browser, selector) {
  try {
    return (await browser.$$(selector)).length;
  } catch (error) {
    if (/stale/i.test(String(error?.message ?? error))) return -1;
    throw error;
  }
}

const waitForCount = (browser, selector, accept, what) =>
  browser.waitUntil(async () => accept(await countNow(browser, selector)), {
    ...k_wait,
    timeoutMsg: what,
  });

// Waits until nothing with this test id is shown any more.
const waitGone = (browser, id) =>
  waitForCount(browser, `[data-testid="${id}"]`, (n) => n === 0, `${id} is still shown`);

async function waitForAny(browser, ids, timeout = k_wait.timeout) {
  let found = null;
  await browser.waitUntil(
    async () => {
      for (const id of ids) {
        if (await byTestId(browser, id).isExisting()) {
          found = id;
          return true;
        }
      }
      return false;
    },
    { timeout, timeoutMsg: `none of ${ids.join(', ')} appeared` },
  );
  return found;
}

// What an error notice says, for the failure message of a check.
async function errorText(browser, id) {
  const notice = byTestId(browser, id);
  return (await notice.isExisting()) ? (await notice.getText()).replace(/\s+/g, ' ') : '';
}

// The words on screen that look like a code (snake_case), outside paths and outside a details
// disclosure left closed: a code is shown only there, behind a sentence that says what it means.
async function codesOnScreen(browser) {
  return browser.execute(() => {
    const found = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const element = node.parentElement;
      if (!element || element.closest('.mono, code, pre, script, style')) continue;
      const details = element.closest('details');
      if (details && !details.open && !element.closest('summary')) continue;
      if (element.getClientRects().length === 0) continue;
      // A path named inside a sentence, or in brackets after a name, is no code.
      const words = node.textContent.replace(/(^|[\s(\uff08])\/[^\s)\uff09]*/g, ' ');
      found.push(...(words.match(/\b[a-z][a-z0-9]*(?:_[a-z0-9]+)+\b/g) ?? []));
    }
    return found;
  });
}

async function assertNoCodes(browser, where) {
  assert.deepEqual(await codesOnScreen(browser), [], `${where} shows a code outside its details`);
}

async function openArea(browser, key) {
  await clickTestId(browser, `nav-${key}`);
  await byTestId(browser, `area-${key}`).waitForExist(k_wait);
}

// The page is the application's own, in the asked language and theme, and the window fits the
// screen it opened on.
async function checkWindow({ browser, language, theme, screen }) {
  const root = await browser.$('html');
  assert.equal(await root.getAttribute('lang'), language, 'the interface follows the language');
  assert.equal(await root.getAttribute('data-theme'), theme, 'the interface follows the theme');
  const size = await browser.getWindowSize();
  assert.ok(size.width <= screen.width && size.height <= screen.height,
    `the window (${size.width}x${size.height}) fits the ${screen.width}x${screen.height} screen`);
  assert.ok(await (await browser.$('nav')).isDisplayed(), 'the navigation rail is on screen');
}

// A source folder of skills in the fixture home.
function writeSkills(folder, names) {
  for (const name of names) {
    mkdirSync(join(folder, name), { recursive: true });
    writeFileSync(
      join(folder, name, 'SKILL.md'),
      `---\nname: ${name}\ndescription: The ${name} fixture skill.\n---\n# ${name}\n\nA skill made for the journeys.\n`,
    );
  }
}

// A stand-in for the agent's program in the fixture home, so the agent counts as installed.
function installAgentProgram(home, program) {
  const bin = join(home, '.local', 'bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, program), '#!/bin/sh\necho "1.0.0"\n', { mode: 0o755 });
}

// The id of the agent the page names so, read from the batch bar's choices.
async function agentIdNamed(browser, name) {
  const ids = await browser.execute((wanted) => {
    for (const option of document.querySelectorAll('[data-testid="batch-target"] option')) {
      if (option.textContent === wanted) return option.getAttribute('value');
    }
    return null;
  }, name);
  assert.ok(ids, `the page offers ${name}`);
  return ids;
}

// The list paints its rows again whenever the library is read again, which can happen between
// finding a row and clicking it: each box is found afresh until its click lands.
async function checkFirstRows(browser, count) {
  await waitForCount(browser, '[data-testid="skill-row"]', (n) => n >= count, 'too few skill rows');
  for (let index = 0; index < count; index += 1) {
    await browser.waitUntil(async () => {
      try {
        const rows = await browser.$$('[data-testid="skill-row"]');
        await (await rows[index].$('input[type="checkbox"]')).click();
        return true;
      } catch (error) {
        if (/stale/i.test(String(error?.message ?? error))) return false;
        throw error;
      }
    }, { ...k_wait, timeoutMsg: `row ${index + 1} could not be checked` });
  }
}

const twentyNames = Array.from({ length: 20 }, (_, index) => `fixture-skill-${String(index + 1).padStart(2, '0')}`);

// The folder provider sits in the tab of the group it belongs to: the user looks through the
// tabs until the button shows, and opens the add dialog.
async function openAddFolder(browser) {
  await openArea(browser, 'sources');
  await byTestId(browser, 'provider-tabs').waitForExist(k_wait);
  // Folders of skills have the first tab of their own.
  const first = await browser.$('[data-testid="provider-tabs"] [role="tab"]');
  assert.equal(await first.getAttribute('data-testid'), 'tab-local-directory');
  for (const tab of await browser.$$('[data-testid="provider-tabs"] [role="tab"]')) {
    if (await byTestId(browser, 'add-local-directory').isExisting()) break;
    await tab.click();
  }
  await byTestId(browser, 'add-local-directory').waitForExist(k_wait);
  await clickTestId(browser, 'add-local-directory');
}

async function addFolder(browser, folder) {
  await openAddFolder(browser);
  await byTestId(browser, 'field-path').setValue(folder);
  await clickTestId(browser, 'add-source-submit');
}

// The add dialog's folder chooser: the desktop's own dialog, as a user meets it, answered
// with the folder's path.
async function addFolderThroughChooser(context, folder) {
  const { browser } = context;
  await openAddFolder(browser);
  await byTestId(browser, 'add-source-dialog').waitForExist(k_wait);
  // The dialog is named for what it adds, as the button that opened it.
  assert.equal(await byTestId(browser, 'add-source-dialog').getAttribute('aria-label'),
    (await byTestId(browser, 'add-local-directory').getText()).trim());
  // The chooser opens in the folder the field names: the home, where the folder is.
  await byTestId(browser, 'field-path').setValue(dirname(folder));
  const title = (await byTestId(browser, 'choose-folder').getText()).replace(/…$/, '');
  await clickTestId(browser, 'choose-folder');
  await context.waitForChooser(title);
  await context.shot('folder-chooser');
  await context.answerChooser(title, folder, { folder: true });
  await browser.waitUntil(async () => (await byTestId(browser, 'field-path').getValue()) === folder, {
    ...k_wait,
    timeoutMsg: 'the chosen folder is not in the form',
  });
  await context.shot('add-folder-chosen');
  await clickTestId(browser, 'add-source-submit');
}

// The skill's folder that an agent holds of its own, with a file only the agent has.
function writeOwnSkill(home, agentFolder, name, frontMatter = `name: ${name}\ndescription: My own ${name}.`) {
  const folder = join(home, agentFolder, 'skills', name);
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'SKILL.md'), `---\n${frontMatter}\n---\n# ${name}\n\nEdited by hand.\n`);
  writeFileSync(join(folder, 'NOTES.md'), 'the agent had its own notes\n');
  return folder;
}

// Takes every undecided skill of the folder into the library. The agents' own folders are
// sources too, listed beside it: the search keeps to the folder's skills.
// A folder's skill whose name Claude Code's own folder already holds, taken in and settled
// from the agents area with the library skill: the agent's folder becomes a saved original.
// Answers the selector of the original's row.
async function saveOriginalFromAgents(context, name, shot = null) {
  const { browser, home } = context;
  writeSkills(join(home, 'team-skills'), [name]);
  writeOwnSkill(home, '.claude', name);
  installAgentProgram(home, 'claude');
  await byTestId(browser, 'area-skills').waitForExist(k_wait);
  await addFolder(browser, join(home, 'team-skills'));
  await manageAll(browser);
  await openAgent(browser, 'Claude Code');
  const conflict = browser.$(`[data-testid="agent-conflict"][data-skill="${name}"]`);
  await conflict.waitForExist(k_wait);
  await conflict.$('[data-testid="decide-conflict"]').click();
  await byTestId(browser, 'comparison').waitForExist(k_wait);
  if (shot) await context.shot(shot);
  await clickTestId(browser, 'use-library');
  return `[data-testid="agent-originals"] [data-testid="original"][data-skill="${name}"]`;
}

// Checks every listed candidate. A click that the page re-rendered under is tried again, and
// a box found checked after such a try is left as it is, so a retry never unchecks it.
async function checkAll(browser) {
  await browser.waitUntil(
    async () => {
      if (await byTestId(browser, 'discovery-batch').isExisting()) return true;
      const box = byTestId(browser, 'candidates-check-all');
      try {
        if ((await box.isEnabled()) && !(await box.isSelected())) await box.click();
      } catch (error) {
        if (!/stale/i.test(String(error?.message ?? error))) throw error;
      }
      return false;
    },
    { ...k_wait, interval: 250, timeoutMsg: 'checking all candidates never showed the batch bar' },
  );
}

async function manageAll(browser, source = 'team-skills') {
  await openArea(browser, 'discovery');
  await byTestId(browser, 'candidates-check-all').waitForExist(k_wait);
  await byTestId(browser, 'candidates-search').setValue(source);
  // The agents' own folders can be listed before the folder's scan has landed: until then the
  // search shows nothing to check, and checking all would check nothing.
  await waitForCount(browser, '[data-testid="candidate-row"]', (n) => n > 0, `the folder ${source} lists nothing to take in`);
  await checkAll(browser);
  await clickTestId(browser, 'batch-manage');
  // The folder's skills have all left the undecided list.
  await byTestId(browser, 'tab-empty').waitForExist(k_wait);
}

// Clicks the row of the agent the page names so, in the agents area; answers the agent's id.
export async function clickAgentRow(browser, name) {
  await openArea(browser, 'agents');
  await byTestId(browser, 'agents-list').waitForExist(k_wait);
  const id = await browser.waitUntil(
    () =>
      browser.execute((wanted) => {
        for (const row of document.querySelectorAll('[data-testid="agent-row"]')) {
          if (row.querySelector('.skill-name')?.textContent === wanted) return row.getAttribute('data-agent');
        }
        return null;
      }, name),
    { ...k_wait, timeoutMsg: `the agents area lists ${name}` },
  );
  await clickFresh(browser, () => browser.$(`[data-testid="agent-row"][data-agent="${id}"]`));
  return id;
}

// The row of the agent the page names so, in the agents area.
async function openAgent(browser, name) {
  const id = await clickAgentRow(browser, name);
  await byTestId(browser, 'agent-name').waitForExist(k_wait);
  assert.equal(await byTestId(browser, 'agent-name').getText(), name);
  return id;
}

// The record of one extension in the registry file of the data folder.
function registryRecord(data, id) {
  const find = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) {
        const found = find(path);
        if (found) return found;
      } else if (entry.name === 'registry.json') {
        return path;
      }
    }
    return null;
  };
  const file = find(data);
  if (!file) return null;
  const registry = JSON.parse(readFileSync(file, 'utf8'));
  const records = Array.isArray(registry.records) ? registry.records : Object.values(registry.records ?? {});
  return records.find((record) => record.id === id) ?? null;
}

const k_journey_manifest = `id = "agent.journey"
name = "Journey Agent"
version = "1.0.0"
publisher = "Journey Tests"
api_major = 1
platforms = ["linux"]
capabilities = ["agent.v1"]
permissions = ["file_sources", "cli_probe"]
agent_id = "journey"
cli_program = "journey-agent"
skill_root = ".journey/skills"
file_source_roots = [".journey"]
`;

export const journeys = {
  // First start: the application opens on an empty library with the one button that starts
  // it, every area shows its own state, and nothing reports a failure.
  async first_start(context) {
    const { browser } = context;
    await byTestId(browser, 'area-skills').waitForExist(k_wait);
    await checkWindow(context);
    const state = await waitForAny(browser, ['skills-empty', 'skills-error']);
    await context.shot('skills');
    assert.equal(state, 'skills-empty', `a fresh start shows the empty library, not: ${await errorText(browser, 'skills-error')}`);
    assert.ok(await byTestId(browser, 'empty-add-folder').isDisplayed(), 'the empty library offers to add a folder');
    // Every area can be reached from the keyboard and shows its state.
    await browser.keys(['Tab']);
    const focused = await browser.execute(() => document.activeElement?.getAttribute('data-testid') ?? '');
    assert.ok(focused.startsWith('nav-'), `the first Tab reaches the navigation rail (got ${focused})`);
    for (const [key, ids] of [
      ['sources', ['sources-empty', 'provider-tabs']],
      ['discovery', ['discovery-empty', 'decision-tabs']],
      ['agents', ['agents-empty', 'agents-list']],
      ['subagents', ['subagents-empty', 'subagents-list']],
      ['extensions', ['extensions-empty', 'extensions-list']],
      // Without a keyring the area says why; never an error.
      ['account', ['account-unavailable', 'account-signed-out']],
      ['settings', ['settings-appearance']],
    ]) {
      await openArea(browser, key);
      const shown = await waitForAny(browser, [...ids, `${key}-error`]);
      await context.shot(key);
      assert.notEqual(shown, `${key}-error`, `${key} opens without an error: ${await errorText(browser, `${key}-error`)}`);
      await assertNoCodes(browser, key);
    }
    // The settings were read, so the start is over: it reported no failure.
    assert.ok(!(await byTestId(browser, 'startup-error').isExisting()),
      `a fresh start shows no error banner: ${await errorText(browser, 'startup-error')}`);
    // No keyring answers on this desktop and no network reaches the account service: the
    // account area says why it is out of reach, on each of its tabs that needs the account,
    // trying again says so quietly, backups stay offered, and nothing else reports a failure.
    await openArea(browser, 'account');
    const reason = await byTestId(browser, 'account-unavailable').getAttribute('data-reason');
    assert.equal(reason, 'keyring_unavailable', 'the account says the keyring does not answer');
    await clickTestId(browser, 'account-recover');
    await byTestId(browser, 'account-recover-still').waitForExist(k_wait);
    for (const tab of ['sync', 'history']) {
      await clickTestId(browser, `tab-${tab}`);
      await browser.$('[data-testid="account-unavailable"][data-reason="keyring_unavailable"]').waitForExist(k_wait);
    }
    await clickTestId(browser, 'tab-backup');
    await byTestId(browser, 'backup-export-card').waitForExist(k_wait);
    await context.shot('account-backup');
    await clickTestId(browser, 'tab-account');
    for (const [key, id] of [['skills', 'skills-empty'], ['settings', 'settings-appearance']]) {
      await openArea(browser, key);
      await byTestId(browser, id).waitForExist(k_wait);
      const alerts = await browser.execute(() => [...document.querySelectorAll('[role="alert"]')].map((alert) => alert.textContent));
      assert.deepEqual(alerts, [], `${key} reports no failure without the account`);
    }
    // The empty library's two buttons open the add dialog of their provider, whichever tab
    // holds it.
    for (const [button, field] of [['empty-add-folder', 'field-path'], ['empty-add-git', 'field-url']]) {
      await openArea(browser, 'skills');
      await byTestId(browser, button).waitForExist(k_wait);
      await clickTestId(browser, button);
      await byTestId(browser, 'add-source-dialog').waitForExist(k_wait);
      assert.ok(await byTestId(browser, field).isExisting(), `${button} asks for ${field}`);
      await browser.keys(['Escape']);
      await waitGone(browser, 'add-source-dialog');
    }
  },

  // Add a folder of 20 skills and one edited by hand whose front matter is not YAML (a colon
  // in an unquoted value), watch the progress, see before taking it in that the hand-edited
  // skill's front matter could not be read and where, take them all in, apply three to Claude
  // Code and find the links in the fixture home.
  async add_folder(context) {
    const { browser, home } = context;
    const folder = join(home, 'team-skills');
    writeSkills(folder, twentyNames);
    const handEdited = 'notes-by-hand';
    mkdirSync(join(folder, handEdited));
    writeFileSync(
      join(folder, handEdited, 'SKILL.md'),
      `---\nname: ${handEdited}\ndescription: Notes: kept by hand\n---\n# ${handEdited}\n\nEdited by hand.\n`,
    );
    const found = twentyNames.length + 1;
    installAgentProgram(home, 'claude');
    await byTestId(browser, 'area-skills').waitForExist(k_wait);
    await addFolderThroughChooser(context, folder);
    await byTestId(browser, 'operation').waitForExist(k_wait);
    await context.shot('progress');
    await browser.waitUntil(async () => Number(await byTestId(browser, 'operation').getAttribute('data-found')) === found, k_wait);
    // The finished scan points to where its skills are taken in.
    await byTestId(browser, 'operation-next').waitForExist(k_wait);
    await context.shot('added-next-step');
    await clickTestId(browser, 'operation-take-in');
    await byTestId(browser, 'area-discovery').waitForExist(k_wait);
    await byTestId(browser, 'candidates-check-all').waitForExist(k_wait);
    // Before it is taken in, the hand-edited skill's row warns that its front matter could not
    // be read, and its detail says in which file and at which line, with no description made up.
    const brokenRow = `[data-testid="candidate-row"][data-name="${handEdited}"]`;
    await byTestId(browser, 'candidates-search').setValue(handEdited);
    await browser.$(`${brokenRow} [data-testid="front-matter-badge"]`).waitForExist(k_wait);
    await clickFresh(browser, () => browser.$(`${brokenRow} .skill-name`));
    const detail = byTestId(browser, 'candidate-detail');
    await detail.$('h2').waitForExist(k_wait);
    assert.equal(await detail.$('h2').getText(), handEdited);
    const issue = detail.$('[data-testid="front-matter-issue"]');
    await issue.waitForExist(k_wait);
    const said = (await issue.getText()).replace(/\s+/g, ' ');
    assert.match(said, /SKILL\.md/, `the notice names the file: ${said}`);
    // The description's line, the third of the file.
    assert.match(said, /\b3\b/, `the notice names the line where reading stopped: ${said}`);
    assert.ok(!(await detail.getText()).includes('kept by hand'), 'no description is read from the broken front matter');
    await context.shot('front-matter-unreadable');
    await assertNoCodes(browser, 'the found skill whose front matter cannot be read');
    await byTestId(browser, 'candidates-search').setValue('team-skills');
    // The skills whose front matter reads carry no such warning: the one listed next to it.
    const cleanRow = browser.$(`[data-testid="candidate-row"][data-name="${twentyNames.at(-1)}"]`);
    await cleanRow.waitForExist(k_wait);
    assert.ok(!(await cleanRow.$('[data-testid="front-matter-badge"]').isExisting()), 'a readable skill is not marked unreadable');
    await checkAll(browser);
    await clickTestId(browser, 'batch-manage');
    // While it runs, the line names how many it takes in and nothing else can start.
    const during = await browser.waitUntil(
      () =>
        browser.execute(() => {
          const count = document.querySelector('[data-testid="decision-progress"]');
          const translate = document.querySelector('[data-testid="batch-translate"]');
          return count ? { text: count.textContent, translateDisabled: translate?.disabled ?? null } : null;
        }),
      { ...k_wait, timeoutMsg: 'no count while the skills are taken in' },
    );
    assert.match(during.text, new RegExp(`\\b${found}\\b`), `the line names the total: ${during.text}`);
    assert.equal(during.translateDisabled, true, 'translating waits while the skills are taken in');
    await context.shot('taking-in');
    await browser.waitUntil(async () => (await byTestId(browser, 'tab-pending').$('.tab-count').getText()) === '0', k_wait);
    await byTestId(browser, 'managed-next').waitForExist(k_wait);
    assert.equal(await byTestId(browser, 'tab-empty-skills').isExisting(), false, 'one way to the skills while the banner shows it');
    await context.shot('discovery-managed');
    await clickTestId(browser, 'go-skills');
    await byTestId(browser, 'area-skills').waitForExist(k_wait);
    await checkFirstRows(browser, 3);
    const claude = await agentIdNamed(browser, 'Claude Code');
    await byTestId(browser, 'batch-target').selectByAttribute('value', claude);
    await clickTestId(browser, 'batch-apply');
    const skills = join(home, '.claude', 'skills');
    await browser.waitUntil(() => twentyNames.slice(0, 3).every((name) => existsSync(join(skills, name))), k_wait);
    // The list is read again once the batch has ended: the three rows show Claude Code's
    // toggle on.
    await waitForCount(
      browser,
      `[data-testid="skill-row"] [data-testid="toggle-${claude}"][data-state="enabled"]`,
      (n) => n === 3,
      'the list does not show the three applied skills',
    );
    await context.shot('skills-applied');
    for (const name of twentyNames.slice(0, 3)) {
      assert.ok(lstatSync(join(skills, name)).isSymbolicLink(), `${name} is a managed link`);
      assert.ok(readlinkSync(join(skills, name)).length > 0);
    }
    assert.ok(!existsSync(join(skills, twentyNames[3])), 'only the three chosen skills are applied');
  },

  // Applying to every agent while one agent has its own folder of the skill's name: the free
  // agent gets the skill, the other is offered as a decision naming both, the agent's folder is
  // left as it was, and the message goes once the decision is made. A folder that appears
  // while the application runs opens the decision on the first click.
  async mixed_conflict(context) {
    const { browser, home } = context;
    // Twenty skills, so the list scrolls behind the dialogs.
    const names = twentyNames.slice(0, 2);
    writeSkills(join(home, 'team-skills'), twentyNames);
    const own = writeOwnSkill(home, '.claude', names[0]);
    installAgentProgram(home, 'claude');
    installAgentProgram(home, 'codex');
    await byTestId(browser, 'area-skills').waitForExist(k_wait);
    await addFolder(browser, join(home, 'team-skills'));
    // Before it is taken in, the folder's skill says that the agent already has its own.
    await openArea(browser, 'discovery');
    const held = browser.$(`[data-testid="candidate-row"][data-name="${names[0]}"] [data-testid="held-badge"]`);
    await held.waitForExist(k_wait);
    assert.match(await held.getText(), /Claude Code/);
    await context.shot('candidate-held');
    await manageAll(browser);
    await openArea(browser, 'skills');
    await checkFirstRows(browser, 1);
    const claude = await agentIdNamed(browser, 'Claude Code');
    const codex = await agentIdNamed(browser, 'Codex');
    // The agent's own folder is a decision to make, not something broken.
    const row = `[data-testid="skill-row"][data-name="${names[0]}"]`;
    await browser.$(`${row} [data-testid="toggle-${claude}"][data-decision="own-folder"]`).waitForExist(k_wait);
    await byTestId(browser, 'batch-target').selectByAttribute('value', 'all_detected');
    await clickTestId(browser, 'batch-apply');
    const codexEntry = join(home, '.codex', 'skills', names[0]);
    await browser.waitUntil(() => existsSync(codexEntry), { ...k_wait, timeoutMsg: 'Codex did not get the skill' });
    assert.ok(lstatSync(codexEntry).isSymbolicLink(), 'Codex has the managed link');
    assert.ok(!lstatSync(own).isSymbolicLink(), "Claude Code's own folder is left as it was");
    const decision = browser.$(`[data-testid="batch-decision"][data-agent="${claude}"]`);
    await decision.waitForExist(k_wait);
    const said = await decision.getText();
    assert.ok(said.includes('Claude Code') && said.includes(names[0]), `the decision names the agent and the skill: ${said}`);
    assert.ok(!(await byTestId(browser, 'batch-failures').isExisting()), 'nothing is reported as failed');
    await waitForCount(browser, `${row} [data-testid="toggle-${codex}"][data-state="enabled"]`, (n) => n === 1, 'Codex is not shown applied');
    // The skill's detail offers the decision too, and calls nothing unavailable.
    await clickFresh(browser, () => browser.$(`${row} .skill-name`));
    const application = browser.$(`[data-testid="application-${claude}"]`);
    await application.$('[data-testid="application-decision"]').waitForExist(k_wait);
    const drawn = await application.getText();
    assert.ok(!/Unavailable|不可用/.test(drawn), `the conflict is not drawn as unavailable: ${drawn}`);
    assert.ok(await application.$(`[data-testid="resolve-${claude}"]`).isExisting(), 'the detail offers the decision');
    await context.shot('mixed-batch');
    await assertNoCodes(browser, 'the batch with a decision');
    await decision.$('[data-testid="batch-decide"]').click();
    await byTestId(browser, 'agent-conflict-dialog').waitForExist(k_wait);
    await byTestId(browser, 'comparison').waitForExist(k_wait);
    // The list behind the dialog keeps its place but draws no scroll bar over it.
    const behind = await browser.execute(() => getComputedStyle(document.querySelector('.vlist')).overflowY);
    assert.equal(behind, 'hidden', 'the list behind the dialog still scrolls');
    await context.shot('mixed-decide');
    await assertNoCodes(browser, 'the decision');
    await clickTestId(browser, 'use-library');
    await browser.waitUntil(() => lstatSync(own).isSymbolicLink(), k_wait);
    await waitGone(browser, 'agent-conflict-dialog');
    await waitGone(browser, 'batch-decisions');
    await context.shot('mixed-settled');

    // A folder of Claude Code's own appears while the application runs.
    const late = writeOwnSkill(home, '.claude', names[1]);
    const lateRow = `[data-testid="skill-row"][data-name="${names[1]}"]`;
    await clickFresh(browser, () => browser.$(`${lateRow} [data-testid="toggle-${claude}"]`));
    await byTestId(browser, 'agent-conflict-dialog').waitForExist(k_wait);
    assert.ok(!(await byTestId(browser, 'error-notice').isExisting()), 'the first click opens the decision, not an error');
    await byTestId(browser, 'comparison').waitForExist(k_wait);
    await context.shot('late-folder-decide');
    await browser.keys(['Escape']);
    await waitGone(browser, 'agent-conflict-dialog');
    assert.ok(!lstatSync(late).isSymbolicLink(), 'cancelling leaves the folder as it was');
  },

  // An agent that already has a folder of the skill's name: the conflict is shown side by
  // side and resolved with the library skill, the agent's folder kept as its own copy.
  async agent_conflict(context) {
    const { browser, home } = context;
    const name = 'fixture-skill-01';
    writeSkills(join(home, 'team-skills'), [name]);
    writeSkills(join(home, '.claude', 'skills'), [name]);
    writeFileSync(join(home, '.claude', 'skills', name, 'NOTES.md'), 'the agent had its own notes\n');
    installAgentProgram(home, 'claude');
    await byTestId(browser, 'area-skills').waitForExist(k_wait);
    await addFolder(browser, join(home, 'team-skills'));
    await manageAll(browser);
    await openArea(browser, 'skills');
    await checkFirstRows(browser, 1);
    const claude = await agentIdNamed(browser, 'Claude Code');
    await clickTestId(browser, `toggle-${claude}`);
    await byTestId(browser, 'agent-conflict-dialog').waitForExist(k_wait);
    await byTestId(browser, 'comparison').waitForExist(k_wait);
    await context.shot('agent-conflict');
    await clickTestId(browser, 'use-library');
    const entry = join(home, '.claude', 'skills', name);
    await browser.waitUntil(() => lstatSync(entry).isSymbolicLink(), k_wait);
    await waitGone(browser, 'agent-conflict-dialog');
    await clickFresh(browser, () => browser.$('[data-testid="skill-row"] .skill-name'));
    await byTestId(browser, 'original').waitForExist(k_wait);
    await context.shot('original-kept');
  },

  // A first start with skills already in an agent's own folder, one hand-edited with front
  // matter that is not YAML, and another agent whose configuration folder is a link into the
  // dotfiles: the first screen shows the agent's own skills and takes them in with one click,
  // names the agent left out with its path, and the skill's detail says which line of its
  // front matter could not be read.
  async first_start_own(context) {
    const { browser, home } = context;
    writeOwnSkill(home, '.claude', 'pdf');
    const broken = writeOwnSkill(home, '.claude', 'notes', 'name: notes\ndescription: [not closed');
    installAgentProgram(home, 'claude');
    installAgentProgram(home, 'codex');
    mkdirSync(join(home, 'dotfiles', 'codex', 'skills'), { recursive: true });
    symlinkSync(join(home, 'dotfiles', 'codex'), join(home, '.codex'));
    await byTestId(browser, 'area-skills').waitForExist(k_wait);
    await checkWindow(context);
    const own = browser.$('[data-testid="agent-own"]');
    await own.waitForExist(k_wait);
    const names = await own.$('[data-testid="agent-own-names"]').getText();
    assert.ok(names.includes('pdf') && names.includes('notes'), `the agent's own skills are named: ${names}`);
    assert.ok((await own.getText()).includes('Claude Code'), 'the agent is named');
    const left = browser.$('[data-testid="left-out-agent"]');
    await left.waitForExist(k_wait);
    assert.ok((await left.getText()).includes('Codex'), 'the agent left out is named');
    assert.equal(await left.$('[data-testid="left-out-path"]').getText(), join(home, '.codex', 'skills'));
    await context.shot('first-start-own');
    await assertNoCodes(browser, "the first start with the agents' own skills");
    // The agents' tab of the sources counts the same skills, and the look at the agent's
    // folder that found them says so too.
    await openArea(browser, 'sources');
    await clickTestId(browser, 'tab-agent-filesystem');
    const agentSource = browser.$('[data-testid="source-row"]');
    await agentSource.waitForExist(k_wait);
    assert.match(await agentSource.$('[data-testid="source-counts"]').getText(), /2/);
    // The look at the agents' folders counts what it found; what it could not read (Codex,
    // through the link) is said with its place.
    const look = byTestId(browser, 'operation');
    await look.waitForExist(k_wait);
    assert.equal(await look.getAttribute('data-found'), '2', 'the look at the agent folders found 2 skills');
    const unread = await browser.$$('[data-testid="operation-diagnostic"]');
    for (const diagnostic of unread) assert.match(await diagnostic.getText(), /codex/);
    await context.shot('sources-agents');
    await assertNoCodes(browser, "the look at the agents' folders");
    await openArea(browser, 'skills');
    await clickTestId(browser, 'take-own-skills');
    await waitForCount(browser, '[data-testid="skill-row"]', (n) => n === 2, 'the two own skills are not in the library');
    assert.ok(lstatSync(broken).isDirectory() && !lstatSync(broken).isSymbolicLink(), "the agent's folder stays as it was");
    await clickFresh(browser, () => browser.$('[data-testid="skill-row"][data-name="notes"] .skill-name'));
    const issue = byTestId(browser, 'front-matter-issue');
    await issue.waitForExist(k_wait);
    assert.match(await issue.getText(), /SKILL\.md/);
    await context.shot('front-matter-issue');
    await assertNoCodes(browser, 'the front matter that cannot be read');
    await openArea(browser, 'agents');
    await byTestId(browser, 'left-out-agents').waitForExist(k_wait);
    await context.shot('agents-left-out');
    await assertNoCodes(browser, 'the agents with one left out');
    assert.ok(lstatSync(join(home, '.codex')).isSymbolicLink(), 'the linked folder is left alone');
  },

  // A saved original exported: the page says first what exporting does, the desktop's save
  // dialog chooses the folder, and a notice outside the list says where it went.
  async original_export(context) {
    const { browser, home } = context;
    const name = 'fixture-skill-01';
    const originalRow = await saveOriginalFromAgents(context, name);
    await browser.$(originalRow).waitForExist(k_wait);
    await browser.$(originalRow).$('[data-testid="export-original"]').click();
    await byTestId(browser, 'export-original-dialog').waitForExist(k_wait);
    const told = await byTestId(browser, 'export-original-dialog').getText();
    assert.ok(told.includes(name) && told.includes('Claude Code'), `the confirmation names the skill and the agent: ${told}`);
    await context.shot('export-confirm');
    await clickTestId(browser, 'confirm-export-original');
    await context.waitForChooser(name);
    await context.shot('export-save-dialog');
    const destination = join(home, 'exported-original');
    await context.answerChooser(name, destination);
    const notice = byTestId(browser, 'original-exported');
    await notice.waitForExist(k_wait);
    assert.equal(await byTestId(browser, 'original-exported-path').getText(), destination);
    await waitForCount(browser, originalRow, (n) => n === 0, 'the exported original is still listed');
    assert.equal(readFileSync(join(destination, 'NOTES.md'), 'utf8'), 'the agent had its own notes\n');
    await context.shot('export-notice');
    await assertNoCodes(browser, 'the notice of the export');
  },

  // Removing a source keeps the skills it brought in, applied where they were.
  async remove_source(context) {
    const { browser, home } = context;
    const names = twentyNames.slice(0, 2);
    writeSkills(join(home, 'team-skills'), names);
    installAgentProgram(home, 'claude');
    await byTestId(browser, 'area-skills').waitForExist(k_wait);
    await addFolder(browser, join(home, 'team-skills'));
    await manageAll(browser);
    await openArea(browser, 'skills');
    await checkFirstRows(browser, 1);
    const claude = await agentIdNamed(browser, 'Claude Code');
    await clickTestId(browser, `toggle-${claude}`);
    const entry = join(home, '.claude', 'skills', names[0]);
    await browser.waitUntil(() => existsSync(entry), k_wait);
    // The skill's detail is left open while its source goes.
    await clickFresh(browser, () => browser.$(`[data-testid="skill-row"][data-name="${names[0]}"] .skill-name`));
    await byTestId(browser, 'check-source').waitForExist(k_wait);
    await openArea(browser, 'sources');
    await clickTestId(browser, 'remove-source');
    await byTestId(browser, 'source-removal-impact').waitForExist(k_wait);
    await context.shot('remove-source');
    await clickTestId(browser, 'confirm-remove-source');
    await waitGone(browser, 'source-row');
    await openArea(browser, 'skills');
    await waitForCount(browser, '[data-testid="skill-row"]', (n) => n === names.length, 'the skills are not all listed');
    await context.shot('skills-kept');
    assert.ok(lstatSync(entry).isSymbolicLink(), 'the applied skill is still linked');
    // The detail left open shows the library's own SKILL.md, and no longer offers a check of
    // the source that is gone.
    await byTestId(browser, 'skill-detail').waitForExist(k_wait);
    await waitGone(browser, 'check-source');
    await byTestId(browser, 'skill-markdown').waitForExist(k_wait);
    assert.equal(await byTestId(browser, 'detail-name').getText(), names[0]);
    await context.shot('detail-after-removal');
    await assertNoCodes(browser, 'the detail after its source went');
  },

  // An agent's own folder in the place of a library skill: the agents area shows the conflict,
  // compares both side by side, settles it with the library skill while keeping the folder as a
  // saved original, and puts the original back.
  async agent_original(context) {
    const { browser, home } = context;
    const name = 'fixture-skill-01';
    const entry = join(home, '.claude', 'skills', name);
    const originalRow = await saveOriginalFromAgents(context, name, 'agent-conflict');
    await browser.waitUntil(() => lstatSync(entry).isSymbolicLink(), k_wait);
    const original = browser.$(originalRow);
    await original.waitForExist(k_wait);
    await context.shot('original-saved');
    await original.$('[data-testid="restore-original"]').click();
    await byTestId(browser, 'confirm-restore-original').waitForEnabled(k_wait);
    await context.shot('restore-original');
    await clickTestId(browser, 'confirm-restore-original');
    await browser.waitUntil(() => existsSync(entry) && !lstatSync(entry).isSymbolicLink(), k_wait);
    assert.ok(lstatSync(entry).isDirectory(), "the agent's own folder is back");
    assert.equal(readFileSync(join(entry, 'NOTES.md'), 'utf8'), 'the agent had its own notes\n');
    await waitForCount(browser, originalRow, (n) => n === 0, 'the original is still listed');
    await context.shot('original-restored');
  },

  // A new subagent installed into Codex: the agent's own file is written in the fixture home,
  // and uninstalling takes it away again.
  async subagent_codex(context) {
    const { browser, home } = context;
    const name = 'fixture-reviewer';
    const file = join(home, '.codex', 'agents', `${name}.toml`);
    installAgentProgram(home, 'codex');
    await byTestId(browser, 'area-skills').waitForExist(k_wait);
    await openArea(browser, 'subagents');
    const start = await waitForAny(browser, ['empty-new-subagent', 'subagents-list']);
    await clickTestId(browser, start === 'empty-new-subagent' ? 'empty-new-subagent' : 'new-subagent');
    await byTestId(browser, 'subagent-name').setValue(name);
    await byTestId(browser, 'subagent-description').setValue('Use it to review a change before it is merged.');
    await byTestId(browser, 'subagent-prompt').setValue('You review changes carefully and point out missing tests.');
    await context.shot('subagent-new');
    await clickTestId(browser, 'subagent-submit');
    await browser.waitUntil(async () => (await byTestId(browser, 'subagent-title').isExisting()) && (await byTestId(browser, 'subagent-title').getText()) === name, k_wait);
    const codex = await browser.waitUntil(
      () =>
        browser.execute(() => {
          for (const row of document.querySelectorAll('[data-testid^="installation-"]')) {
            if (row.querySelector('strong')?.textContent === 'Codex') return row.getAttribute('data-testid').slice('installation-'.length);
          }
          return null;
        }),
      { ...k_wait, timeoutMsg: 'the subagent can go to Codex' },
    );
    await clickTestId(browser, `install-${codex}`);
    await browser.waitUntil(() => existsSync(file), k_wait);
    const text = readFileSync(file, 'utf8');
    assert.match(text, /name = "fixture-reviewer"/);
    assert.match(text, /You review changes carefully/);
    await browser.waitUntil(async () => (await byTestId(browser, `installation-${codex}`).getAttribute('data-state')) === 'installed', k_wait);
    await context.shot('subagent-installed');
    // In a narrow window the row's badge stays whole on one line: the name and description
    // give way to it.
    const size = await browser.getWindowSize();
    await browser.setWindowSize(800, 600);
    await browser.waitUntil(() => browser.execute(() => window.innerWidth <= 800), { ...k_wait, timeoutMsg: 'the window is narrowed' });
    const badge = await browser.execute(() => {
      const row = document.querySelector('[data-testid="subagent-row"]');
      const mark = row.querySelector('.badge');
      const box = mark.getBoundingClientRect();
      const line = parseFloat(getComputedStyle(mark).lineHeight) || 20;
      return { cut: mark.scrollWidth > mark.clientWidth + 1, out: box.right > row.getBoundingClientRect().right + 1, lines: Math.round(mark.clientHeight / line) };
    });
    await context.shot('subagent-narrow');
    assert.deepEqual(badge, { cut: false, out: false, lines: 1 }, 'the subagent row\'s badge is whole in a narrow window');
    await browser.setWindowSize(size.width, size.height);
    await clickTestId(browser, `uninstall-${codex}`);
    await browser.waitUntil(() => !existsSync(file), k_wait);
    await browser.waitUntil(async () => (await byTestId(browser, `installation-${codex}`).getAttribute('data-state')) === 'not_installed', k_wait);
  },

  // An extension package built here is read, granted and installed, then disabled and
  // removed; the registry in the data folder follows each step.
  async extension_install(context) {
    const { browser, home, data } = context;
    assert.ok(context.component && existsSync(context.component), 'the journey is given an extension component');
    const file = join(home, 'journey-agent.cvnx');
    writeExtensionPackage(file, k_journey_manifest, readFileSync(context.component));
    await byTestId(browser, 'area-skills').waitForExist(k_wait);
    await openArea(browser, 'extensions');
    await clickTestId(browser, 'install-extension');
    await byTestId(browser, 'extension-path').setValue(file);
    await clickTestId(browser, 'read-extension');
    await byTestId(browser, 'install-preview').waitForExist(k_wait);
    assert.match(await byTestId(browser, 'install-preview').getText(), /Journey Agent/);
    // The extension shown behind the dialog has permission boxes of its own.
    const dialog = byTestId(browser, 'install-extension-dialog');
    await dialog.$('[data-testid="permission-file_sources"]').click();
    await dialog.$('[data-testid="permission-cli_probe"]').click();
    await context.shot('extension-preview');
    await clickTestId(browser, 'install-extension-submit');
    await browser.$('[data-testid="extension-detail"][data-id="agent.journey"]').waitForExist(k_wait);
    const installed = registryRecord(data, 'agent.journey');
    assert.ok(installed, 'the registry holds the extension');
    assert.deepEqual([...installed.permissions].sort(), ['cli_probe', 'file_sources']);
    assert.equal(installed.enabled, true);
    // The package itself is kept below the extensions folder, byte for byte as it was chosen.
    const versions = join(data, 'extensions', 'packages', 'agent.journey');
    const stored = readdirSync(versions);
    assert.equal(stored.length, 1, 'one version of the package is stored');
    assert.ok(stored[0].startsWith('1.0.0-'), `the stored version is named by its version: ${stored[0]}`);
    assert.ok(readFileSync(join(versions, stored[0], 'extension.cvnx')).equals(readFileSync(file)),
      'the stored package is the chosen file');
    await context.shot('extension-installed');
    await clickTestId(browser, 'extension-enabled');
    await browser.waitUntil(() => registryRecord(data, 'agent.journey')?.enabled === false, k_wait);
    await clickTestId(browser, 'remove-extension');
    await clickTestId(browser, 'confirm-remove-extension');
    await browser.waitUntil(() => registryRecord(data, 'agent.journey')?.removed === true, k_wait);
    await waitGone(browser, 'remove-extension');
    await context.shot('extension-removed');
  },

  // The language changes in place: the page speaks Chinese at once, without being loaded again.
  async language_switch(context) {
    const { browser } = context;
    await byTestId(browser, 'area-skills').waitForExist(k_wait);
    await openArea(browser, 'settings');
    await byTestId(browser, 'settings-language').waitForExist(k_wait);
    await browser.execute(() => {
      window.__journeyPage = 'kept';
    });
    await byTestId(browser, 'settings-language').selectByAttribute('value', 'zh-CN');
    await browser.waitUntil(async () => (await browser.$('html').getAttribute('lang')) === 'zh-CN', k_wait);
    assert.equal(await byTestId(browser, 'nav-skills').getText(), '技能');
    assert.equal(await byTestId(browser, 'nav-settings').getText(), '设置');
    assert.equal(await browser.execute(() => window.__journeyPage), 'kept', 'the page was not loaded again');
    await context.shot('settings-zh');
    // The about corner answers from the product's own configuration, in the new language too.
    const version = byTestId(browser, 'product-version');
    await version.waitForExist(k_wait);
    await version.scrollIntoView();
    assert.match(await version.getText(), /^\d+\.\d+\.\d+/);
    await context.shot('about-zh');
    await openArea(browser, 'skills');
    await context.shot('skills-zh');
    await openArea(browser, 'settings');
    await byTestId(browser, 'settings-language').selectByAttribute('value', 'en');
    await browser.waitUntil(async () => (await browser.$('html').getAttribute('lang')) === 'en', k_wait);
    assert.equal(await byTestId(browser, 'nav-skills').getText(), 'Skills');
  },

  // Start at login writes the desktop's autostart entry and takes it away again.
  async login_autostart(context) {
    const { browser, config } = context;
    const entry = join(config, 'autostart', 'corvane.desktop');
    await byTestId(browser, 'area-skills').waitForExist(k_wait);
    await openArea(browser, 'settings');
    const toggle = byTestId(browser, 'settings-login');
    await toggle.waitForExist(k_wait);
    assert.equal(await toggle.isSelected(), false);
    assert.ok(!existsSync(entry), 'a fresh start has no autostart entry');
    await toggle.click();
    await browser.waitUntil(() => existsSync(entry), k_wait);
    assert.match(readFileSync(entry, 'utf8'), /^Exec=.*--login-startup/m);
    await browser.waitUntil(() => toggle.isSelected(), k_wait);
    await context.shot('login-on');
    await toggle.click();
    await browser.waitUntil(() => !existsSync(entry), k_wait);
    await browser.waitUntil(async () => !(await toggle.isSelected()), k_wait);
  },

  // A start without Git on the PATH stands at the Git step: what to run, the official page,
  // a new look that still finds nothing, and going on without Git.
  async git_missing(context) {
    const { browser } = context;
    await byTestId(browser, 'git-startup').waitForExist(k_wait);
    assert.equal(await byTestId(browser, 'git-status').getAttribute('data-state'), 'unavailable');
    if (await byTestId(browser, 'git-command').isExisting()) {
      assert.ok((await byTestId(browser, 'git-command').getValue()).length > 0, 'the install command is shown');
    }
    assert.ok(await byTestId(browser, 'git-official').isExisting(), 'the official page is offered');
    await context.shot('git-startup');
    await clickTestId(browser, 'git-recheck');
    await byTestId(browser, 'git-error').waitForExist(k_wait);
    assert.equal(await byTestId(browser, 'git-status').getAttribute('data-state'), 'unavailable');
    await context.shot('git-recheck');
    await clickTestId(browser, 'git-skip');
    await byTestId(browser, 'area-skills').waitForExist(k_wait);
    assert.ok(!(await byTestId(browser, 'git-startup').isExisting()), 'the page goes on without Git');
  },

  // The links of a skill's SKILL.md: a secure web link opens in the user's browser, the window
  // stays on the application; a plain web link, a mail address and a link to one of the
  // skill's own files go nowhere, and nothing says anything went wrong. Pointed at, each link
  // says which of the two it is.
  async skill_links(context) {
    const { browser, home, opener, language } = context;
    const name = 'linked-skill';
    const web = 'https://example.com/guide?from=skill';
    const folder = join(home, 'team-skills', name);
    mkdirSync(folder, { recursive: true });
    writeFileSync(
      join(folder, 'SKILL.md'),
      `---\nname: ${name}\ndescription: A skill that points elsewhere.\n---\n# ${name}\n\n` +
        `Read [the guide](${web}) first.\n\n` +
        '- [plain web page](http://example.com/plain)\n' +
        '- [write to us](mailto:someone@example.com?attach=/etc/passwd)\n' +
        '- [the reference](references/guide.md)\n',
    );
    await byTestId(browser, 'area-skills').waitForExist(k_wait);
    await addFolder(browser, join(home, 'team-skills'));
    await manageAll(browser);
    await openArea(browser, 'skills');
    await clickFresh(browser, () => browser.$(`[data-testid="skill-row"][data-name="${name}"] .skill-name`));
    const markdown = byTestId(browser, 'skill-markdown');
    await markdown.waitForExist(k_wait);
    const page = await browser.getUrl();
    const links = await browser.execute(() =>
      [...document.querySelectorAll('[data-testid="skill-markdown"] a')].map((link) => ({
        text: link.textContent,
        href: link.getAttribute('href'),
        target: link.getAttribute('target'),
        title: link.getAttribute('title'),
      })),
    );
    assert.equal(links.length, 4, `the four links are drawn: ${JSON.stringify(links)}`);
    const opens = language === 'zh-CN' ? '在浏览器中打开' : 'Opens in your browser';
    const inert = language === 'zh-CN' ? '此处不会打开' : 'Not opened from here';
    assert.equal(links[0].href, web);
    assert.equal(links[0].target, '_blank', 'the web link opens a new window, which goes to the browser');
    assert.ok(links[0].title.startsWith(opens), `the web link says where it goes: ${links[0].title}`);
    for (const link of links.slice(1)) {
      assert.equal(link.href, null, `${link.text} has no address to follow`);
      assert.ok(link.title.startsWith(inert), `${link.text} says it is not opened: ${link.title}`);
    }
    await context.shot('skill-links');

    // The links that go nowhere: clicked, nothing opens and nothing complains.
    for (const text of links.slice(1).map((link) => link.text)) {
      await clickFresh(browser, () => markdown.$(`a=${text}`));
    }
    // Nothing happening cannot be waited for: a short settle, which a slow machine can only
    // make miss a fault, never report one that is not there.
    await browser.pause(1500);
    assert.deepEqual(opener.opened(), [], 'no link but the secure web link reaches the browser');
    assert.equal(await browser.getUrl(), page, 'the window stays on the application');
    assert.ok(!(await byTestId(browser, 'error-notice').isExisting()), 'a link that goes nowhere is no error');

    await clickFresh(browser, () => markdown.$(`a=the guide`));
    await browser.waitUntil(() => opener.opened().length > 0, { ...k_wait, timeoutMsg: 'the browser was not asked to open the guide' });
    await browser.pause(500);
    assert.deepEqual(opener.opened(), [web], 'the browser opens the guide, once');
    assert.equal(await browser.getUrl(), page, 'the window stays on the application');
    assert.equal((await browser.getWindowHandles()).length, 1, 'no window of the application opens for it');
    assert.ok(!(await byTestId(browser, 'error-notice').isExisting()), 'opening the guide is no error');
    await context.shot('skill-link-opened');
  },

  // Leaving with unsaved work asks first: staying keeps the application and the work.
  async leave_guard(context) {
    const { browser, home } = context;
    await byTestId(browser, 'area-skills').waitForExist(k_wait);
    await openAddFolder(browser);
    // The quit must meet the guard the page sets for the typed work: the page's bridge notes
    // when the shell has answered it.
    await browser.execute(() => {
      const bridge = window.webkit.messageHandlers.corvane;
      const post = bridge.postMessage.bind(bridge);
      window.journeyGuardSet = false;
      bridge.postMessage = (message) =>
        post(message).then((reply) => {
          // The window's bridge sends the call's text with the page's token and the call's number.
          const { command, args } = JSON.parse(typeof message === 'string' ? message : message.text);
          if (command === 'set_navigation_guard' && args?.enabled === true) window.journeyGuardSet = true;
          return reply;
        });
    });
    await byTestId(browser, 'field-path').setValue(join(home, 'not-sent-yet'));
    await browser.waitUntil(() => browser.execute(() => window.journeyGuardSet === true), {
      ...k_wait,
      timeoutMsg: 'the shell was not told of the unsaved work',
    });
    context.requestQuit();
    await byTestId(browser, 'leave-dialog').waitForExist(k_wait);
    await context.shot('leave-guard');
    await browser.keys(['Escape']);
    await waitGone(browser, 'leave-dialog');
    assert.equal(await byTestId(browser, 'field-path').getValue(), join(home, 'not-sent-yet'), 'the work is kept');
  },
};

// What the account journeys share with these.
export {
  addFolder,
  agentIdNamed,
  addFolderThroughChooser,
  byTestId,
  checkAll,
  checkWindow,
  clickFresh,
  clickTestId,
  codesOnScreen,
  errorText,
  installAgentProgram,
  k_wait,
  manageAll,
  openArea,
  waitForAny,
  waitForCount,
  waitGone,
  writeSkills,
};

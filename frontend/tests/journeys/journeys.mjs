// What a user does in the window, journey by journey, checking the screen and the disk.
import { lstatSync, mkdirSync, readlinkSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';

const k_wait = { timeout: 30_000 };

const byTestId = (browser, id) => browser.$(`[data-testid="${id}"]`);

async function waitForAny(browser, ids, timeout = 30_000) {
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

async function openArea(browser, key) {
  await byTestId(browser, `nav-${key}`).click();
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

async function checkFirstRows(browser, count) {
  await browser.waitUntil(async () => (await browser.$$('[data-testid="skill-row"]')).length >= count, k_wait);
  const rows = await browser.$$('[data-testid="skill-row"]');
  for (const row of rows.slice(0, count)) await (await row.$('input[type="checkbox"]')).click();
}

const twentyNames = Array.from({ length: 20 }, (_, index) => `fixture-skill-${String(index + 1).padStart(2, '0')}`);

async function addFolder(browser, folder) {
  await openArea(browser, 'sources');
  await byTestId(browser, 'add-local-directory').waitForExist(k_wait);
  await byTestId(browser, 'add-local-directory').click();
  await byTestId(browser, 'field-path').setValue(folder);
  await byTestId(browser, 'add-source-submit').click();
}

async function manageAll(browser) {
  await openArea(browser, 'discovery');
  await byTestId(browser, 'candidates-check-all').waitForExist(k_wait);
  await byTestId(browser, 'candidates-check-all').click();
  await byTestId(browser, 'batch-manage').click();
  await browser.waitUntil(async () => (await byTestId(browser, 'tab-pending').getText()).match(/\b0\b/) !== null, k_wait);
}

export const journeys = {
  // First start: the application shows its own state at once, never a blank page: an empty
  // library with the one button that starts it, or, while the build has no runtime, the
  // stored runtime error presented from its code.
  async first_start(context) {
    const { browser } = context;
    await byTestId(browser, 'area-skills').waitForExist(k_wait);
    await checkWindow(context);
    const state = await waitForAny(browser, ['skills-empty', 'skills-error']);
    await context.shot('skills');
    if (state === 'skills-empty') {
      assert.ok(await byTestId(browser, 'empty-add-folder').isDisplayed(), 'the empty library offers to add a folder');
    } else {
      const banner = byTestId(browser, 'startup-error');
      assert.ok(await banner.isDisplayed(), 'a failed start is reported at the top');
      const code = await byTestId(browser, 'skills-error').getAttribute('data-code');
      assert.equal(code, await banner.getAttribute('data-code'), 'the library shows the stored error');
      const text = await byTestId(browser, 'skills-error').getText();
      assert.ok(text.includes(code), 'the error names its code');
      assert.ok(!/undefined|\[object|stack/i.test(text), 'no internal text reaches the user');
    }
    // Every area can be reached from the keyboard and shows its state.
    await browser.keys(['Tab']);
    const focused = await browser.execute(() => document.activeElement?.getAttribute('data-testid') ?? '');
    assert.ok(focused.startsWith('nav-'), `the first Tab reaches the navigation rail (got ${focused})`);
    for (const [key, ids] of [
      ['sources', ['sources-empty', 'sources-error', 'provider-tabs']],
      ['discovery', ['discovery-empty', 'discovery-error', 'decision-tabs']],
    ]) {
      await openArea(browser, key);
      await waitForAny(browser, ids);
      await context.shot(key);
    }
    await openArea(browser, 'skills');
    await waitForAny(browser, ['skills-empty', 'skills-error']);
  },

  // Add a folder of 20 skills, watch the progress, take them all in, apply three to Claude
  // Code and find the links in the fixture home.
  async add_folder(context) {
    const { browser, home } = context;
    const folder = join(home, 'team-skills');
    writeSkills(folder, twentyNames);
    installAgentProgram(home, 'claude');
    await byTestId(browser, 'area-skills').waitForExist(k_wait);
    await addFolder(browser, folder);
    await byTestId(browser, 'operation').waitForExist(k_wait);
    await context.shot('progress');
    await browser.waitUntil(async () => Number(await byTestId(browser, 'operation').getAttribute('data-found')) === 20, k_wait);
    await manageAll(browser);
    await context.shot('discovery-managed');
    await openArea(browser, 'skills');
    await checkFirstRows(browser, 3);
    await byTestId(browser, 'batch-target').selectByAttribute('value', await agentIdNamed(browser, 'Claude Code'));
    await byTestId(browser, 'batch-apply').click();
    await context.shot('skills-applied');
    const skills = join(home, '.claude', 'skills');
    await browser.waitUntil(() => twentyNames.slice(0, 3).every((name) => existsSync(join(skills, name))), k_wait);
    for (const name of twentyNames.slice(0, 3)) {
      assert.ok(lstatSync(join(skills, name)).isSymbolicLink(), `${name} is a managed link`);
      assert.ok(readlinkSync(join(skills, name)).length > 0);
    }
    assert.ok(!existsSync(join(skills, twentyNames[3])), 'only the three chosen skills are applied');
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
    await byTestId(browser, `toggle-${claude}`).click();
    await byTestId(browser, 'agent-conflict-dialog').waitForExist(k_wait);
    await byTestId(browser, 'comparison').waitForExist(k_wait);
    await context.shot('agent-conflict');
    await byTestId(browser, 'use-library').click();
    const entry = join(home, '.claude', 'skills', name);
    await browser.waitUntil(() => lstatSync(entry).isSymbolicLink(), k_wait);
    await browser.$('[data-testid="skill-row"] .skill-name').click();
    await byTestId(browser, 'original').waitForExist(k_wait);
    await context.shot('original-kept');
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
    await byTestId(browser, `toggle-${claude}`).click();
    const entry = join(home, '.claude', 'skills', names[0]);
    await browser.waitUntil(() => existsSync(entry), k_wait);
    await openArea(browser, 'sources');
    await byTestId(browser, 'remove-source').click();
    await byTestId(browser, 'source-removal-impact').waitForExist(k_wait);
    await context.shot('remove-source');
    await byTestId(browser, 'confirm-remove-source').click();
    await byTestId(browser, 'source-row').waitForExist({ ...k_wait, reverse: true });
    await openArea(browser, 'skills');
    await browser.waitUntil(async () => (await browser.$$('[data-testid="skill-row"]')).length === names.length, k_wait);
    await context.shot('skills-kept');
    assert.ok(lstatSync(entry).isSymbolicLink(), 'the applied skill is still linked');
  },

  // Leaving with unsaved work asks first: staying keeps the application and the work.
  async leave_guard(context) {
    const { browser, home } = context;
    await byTestId(browser, 'area-skills').waitForExist(k_wait);
    await openArea(browser, 'sources');
    await byTestId(browser, 'add-local-directory').waitForExist(k_wait);
    await byTestId(browser, 'add-local-directory').click();
    await byTestId(browser, 'field-path').setValue(join(home, 'not-sent-yet'));
    await browser.pause(500);
    context.requestQuit();
    await byTestId(browser, 'leave-dialog').waitForExist(k_wait);
    await context.shot('leave-guard');
    await browser.keys(['Escape']);
    await byTestId(browser, 'leave-dialog').waitForExist({ ...k_wait, reverse: true });
    assert.equal(await byTestId(browser, 'field-path').getValue(), join(home, 'not-sent-yet'), 'the work is kept');
  },
};

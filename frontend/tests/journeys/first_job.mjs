// The first job of a new user, for the campaigns that cut it short (kill_campaign.mjs,
// full_disk_campaign.mjs): a fixture home where Claude Code and Codex already hold skills of the
// user's own, some named like skills of a folder of thirty; the job the user does in the window
// (add the folder, take everything in answering the clashes with the folder's copies, apply
// every skill to both agents, settle each agent's own folder with the library skill); and the
// invariants on disk and on screen that must hold however the job ended.
import { execFileSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, readlinkSync, realpathSync, writeFileSync } from 'node:fs';
import { basename, isAbsolute, join, relative, resolve } from 'node:path';
import { byTestId, checkAll, clickAgentRow, clickFresh, clickTestId, installAgentProgram, k_wait, openArea, waitForCount, waitGone } from './journeys.mjs';

export const k_names = Array.from({ length: 30 }, (_, index) => `fixture-skill-${String(index + 1).padStart(2, '0')}`);

// The folder's skills: each with a reference file beside its SKILL.md.
function writeFolder(folder) {
  for (const name of k_names) {
    mkdirSync(join(folder, name, 'references'), { recursive: true });
    writeFileSync(join(folder, name, 'SKILL.md'), `---\nname: ${name}\ndescription: The ${name} skill of the team.\n---\n# ${name}\n\nFrom the team's folder.\n`);
    writeFileSync(join(folder, name, 'references', 'guide.md'), `How ${name} is used.\n${'x'.repeat(2000)}\n`);
  }
}

// The user's own skills in an agent's folder, some named like the folder's, with a script, a
// nested file and a file that is not a skill at all beside them.
function writeOwn(home, agentFolder, names) {
  const skills = join(home, agentFolder, 'skills');
  for (const name of names) {
    mkdirSync(join(skills, name, 'scripts'), { recursive: true });
    writeFileSync(join(skills, name, 'SKILL.md'), `---\nname: ${name}\ndescription: My own ${name} for ${agentFolder}.\n---\n# ${name}\n\nEdited by hand in ${agentFolder}.\n`);
    writeFileSync(join(skills, name, 'NOTES.md'), `my notes on ${name} in ${agentFolder}\n`);
    writeFileSync(join(skills, name, 'scripts', 'run.sh'), `#!/bin/sh\necho ${name} of ${agentFolder}\n`, { mode: 0o755 });
  }
  writeFileSync(join(skills, 'README.txt'), `what I keep in ${agentFolder}\n`);
}

export const k_agents = [
  { folder: '.claude', name: 'Claude Code', program: 'claude', own: ['fixture-skill-03', 'fixture-skill-07', 'claude-own-notes'] },
  { folder: '.codex', name: 'Codex', program: 'codex', own: ['fixture-skill-03', 'fixture-skill-12', 'codex-own-tool'] },
];

// A small seeded generator, so that a campaign's moments can be had again.
export function generator(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let value = state;
    value = Math.imul(value ^ (value >>> 15), value | 1);
    value ^= value + Math.imul(value ^ (value >>> 7), value | 61);
    return ((value ^ (value >>> 14)) >>> 0) / 4294967296;
  };
}

// The folder of thirty is the home's team-skills unless `team` names another.
export function writeFixture(home, team = join(home, 'team-skills')) {
  writeFolder(team);
  for (const agent of k_agents) {
    writeOwn(home, agent.folder, agent.own);
    installAgentProgram(home, agent.program);
  }
}

// Every file under a folder, by its path inside it, with its bytes; links are not followed.
export function filesUnder(folder) {
  const found = new Map();
  const walk = (path) => {
    for (const entry of readdirSync(path, { withFileTypes: true })) {
      const inner = join(path, entry.name);
      if (entry.isDirectory()) walk(inner);
      else if (entry.isFile()) found.set(relative(folder, inner), readFileSync(inner));
    }
  };
  if (existsSync(folder)) walk(folder);
  return found;
}

// What the user owns before the application first starts: the agents' folders and the team's.
export function ownedFiles(home, team = join(home, 'team-skills')) {
  const owned = new Map();
  for (const agent of k_agents) {
    for (const [path, bytes] of filesUnder(join(home, agent.folder, 'skills'))) owned.set(join(agent.folder, 'skills', path), bytes);
  }
  return { agents: owned, team: filesUnder(team), teamFolder: team };
}

// The file at this path inside the home, reached through real folders only: a path through a
// link is not the user's file in place.
export function inPlace(home, path) {
  let at = home;
  const parts = path.split('/');
  for (const [index, part] of parts.entries()) {
    at = join(at, part);
    let status;
    try {
      status = lstatSync(at);
    } catch {
      return null;
    }
    if (status.isSymbolicLink()) return null;
    if (index === parts.length - 1) return status.isFile() ? readFileSync(at) : null;
    if (!status.isDirectory()) return null;
  }
  return null;
}

export function query(database, sql) {
  const text = execFileSync('sqlite3', ['-readonly', '-json', database, sql], { encoding: 'utf8', timeout: 60_000 });
  return text.trim() ? JSON.parse(text) : [];
}


export function databaseOf(data) {
  for (const name of ['state.sqlite3', 'state.db']) if (existsSync(join(data, name))) return join(data, name);
  const found = readdirSync(data).find((name) => /\.(sqlite3?|db)$/.test(name));
  return found ? join(data, found) : null;
}

// The copy of a saved original, by its path inside the folder it was: every file of its stored
// content folder.
function originalCopy(data, record) {
  const folder = join(data, 'agent-originals', record.id);
  if (!existsSync(folder)) return null;
  const content = join(folder, 'sha256', record.content_hash.replace(/^v2-/, ''));
  if (existsSync(content)) return filesUnder(content);
  // Laid out otherwise than expected: every folder under sha256 is looked through.
  const hashes = existsSync(join(folder, 'sha256')) ? readdirSync(join(folder, 'sha256')) : [];
  return hashes.length === 1 ? filesUnder(join(folder, 'sha256', hashes[0])) : null;
}

// What the application shows after its start: the unfinished changes it names, and the saved
// originals it lists for each agent.
export async function lookAtScreen(browser) {
  await byTestId(browser, 'area-skills').waitForExist(k_wait);
  await browser.waitUntil(async () => (await byTestId(browser, 'skills-total').isExisting()) || (await byTestId(browser, 'skills-empty').isExisting()), {
    ...k_wait,
    timeoutMsg: 'the skills area does not show the library',
  });
  const notice = byTestId(browser, 'storage-issues');
  const unfinished = (await notice.isExisting()) ? (await notice.getText()).replace(/\s+/g, ' ').trim() : null;
  const listed = {};
  for (const agent of k_agents) {
    listed[agent.folder] = await originalsListed(browser, agent.name);
  }
  await openArea(browser, 'skills');
  return { unfinished, listed };
}

// The saved originals the agents area lists for the agent, by skill name, once it has looked
// through every skill.
async function originalsListed(browser, name) {
  await clickAgentRow(browser, name);
  await byTestId(browser, 'agent-originals').waitForExist(k_wait);
  const settled = () =>
    browser.execute(() => {
      const section = document.querySelector('[data-testid="agent-originals"]');
      if (!section || section.querySelector('[role="status"]')) return null;
      return {
        further: Boolean(section.querySelector('[data-testid="agent-originals-look-further"]')),
        names: [...section.querySelectorAll('[data-testid="original"]')].map((row) => row.getAttribute('data-skill')),
      };
    });
  let seen = await browser.waitUntil(settled, { ...k_wait, timeoutMsg: `the originals of ${name} are not listed` });
  if (seen.further) {
    await clickTestId(browser, 'agent-originals-look-further');
    seen = await browser.waitUntil(async () => {
      const now = await settled();
      return now && !now.further ? now : null;
    }, { ...k_wait, timeoutMsg: `the originals of ${name} are not all looked for` });
  }
  return seen.names;
}

// The invariants on disk and on screen, after the start-up recovery of the run's home. Answers
// what broke, as sentences.
export function checkDisk({ home, data, owned, screen, complete }) {
  const broken = [];
  const database = databaseOf(data);
  if (!database) return ['no state database in the data folder'];
  const originals = query(database, 'SELECT id, agent_id, record_json FROM agent_original_contents').map((row) => ({
    ...JSON.parse(row.record_json),
    agent_id: row.agent_id,
  }));
  const entries = query(database, 'SELECT agent_id, entry_name, entry_path, expected_target_path FROM managed_entries');
  // Unfinished as the application counts it: an ingest ends when it is committed, every other
  // change when it is completed or rolled back.
  const unfinished = query(
    database,
    "SELECT id, kind, state FROM mutations WHERE (kind = 'ingest' AND state = 'prepared') OR (kind <> 'ingest' AND state IN ('prepared', 'committed'))",
  );
  // Nothing taken in yet, there may be no content folder at all.
  const contentRoot = existsSync(join(data, 'content')) ? realpathSync(join(data, 'content')) : resolve(data, 'content');

  // Every file of the user's, in place or in a saved original the application lists.
  const copies = new Map();
  for (const record of originals) copies.set(record.id, originalCopy(data, record));
  for (const [path, bytes] of owned.agents) {
    const here = inPlace(home, path);
    if (here && here.equals(bytes)) continue;
    const [agentFolder, , skill, ...inner] = path.split('/');
    const within = inner.join('/');
    const folder = join(home, agentFolder, 'skills', skill);
    // The originals kept of that very folder of that agent.
    const keeping = originals.filter((record) => record.entry?.entry_path && resolve(record.entry.entry_path) === folder);
    const kept = keeping.find((record) => copies.get(record.id)?.get(within)?.equals(bytes));
    const agent = k_agents.find((entry) => entry.folder === agentFolder);
    if (!kept) {
      broken.push(`${path}: ${here ? 'changed in place' : 'gone from its place'}, and no saved original keeps it byte for byte` +
        ` (${keeping.length} original(s) of ${skill})`);
    } else if (!screen.listed[agentFolder].includes(skill)) {
      broken.push(`${path}: kept in saved original ${kept.id}, which ${agent.name}'s originals do not list (${screen.listed[agentFolder].join(', ') || 'none listed'})`);
    }
  }
  // Every saved original has its copy.
  for (const record of originals) {
    if (!copies.get(record.id)) broken.push(`saved original ${record.id} (${record.name}) has no readable copy in the store`);
  }

  // No leftover of the application's own in the agents' folders.
  for (const agent of k_agents) {
    const root = join(home, agent.folder);
    const walk = (path) => {
      if (!existsSync(path)) return;
      for (const entry of readdirSync(path, { withFileTypes: true })) {
        const inner = join(path, entry.name);
        if (entry.name.startsWith('.corvane-')) broken.push(`leftover ${relative(home, inner)}${entry.isSymbolicLink() ? ` -> ${readlinkSync(inner)}` : ''}`);
        if (entry.isDirectory()) walk(inner);
      }
    };
    walk(root);
  }

  // Every managed entry is a link to the library's copy in the store.
  const managedPaths = new Set();
  for (const entry of entries) {
    managedPaths.add(resolve(entry.entry_path));
    let status;
    try {
      status = lstatSync(entry.entry_path);
    } catch {
      broken.push(`managed entry ${entry.entry_path} is missing`);
      continue;
    }
    if (!status.isSymbolicLink()) {
      broken.push(`managed entry ${entry.entry_path} is not a link`);
      continue;
    }
    const target = readlinkSync(entry.entry_path);
    const absolute = isAbsolute(target) ? target : resolve(entry.entry_path, '..', target);
    let real = null;
    try {
      real = realpathSync(absolute);
    } catch {
      // dangling
    }
    if (!real || !real.startsWith(`${contentRoot}/`)) broken.push(`managed entry ${entry.entry_path} points to ${target}, not into the store`);
    else if (resolve(absolute) !== resolve(entry.expected_target_path)) broken.push(`managed entry ${entry.entry_path} points to ${target}, not ${entry.expected_target_path}`);
  }
  // No link into the store that the application does not manage.
  for (const agent of k_agents) {
    const skills = join(home, agent.folder, 'skills');
    if (!existsSync(skills)) continue;
    for (const entry of readdirSync(skills, { withFileTypes: true })) {
      if (!entry.isSymbolicLink() || entry.name.startsWith('.corvane-')) continue;
      const path = join(skills, entry.name);
      const target = readlinkSync(path);
      const absolute = isAbsolute(target) ? target : resolve(skills, target);
      if (absolute.startsWith(`${contentRoot}/`) && !managedPaths.has(resolve(path))) broken.push(`link ${relative(home, path)} into the store is not a managed entry`);
    }
  }

  // Nothing left unfinished; or the screen names it with words to act on.
  if (unfinished.length > 0) {
    const kinds = unfinished.map((row) => `${row.kind} (${row.state})`).join(', ');
    if (!screen.unfinished) broken.push(`unfinished after the start: ${kinds}, and the screen does not say so`);
    else broken.push(`unfinished after the start: ${kinds}; the screen says: ${screen.unfinished}`);
  } else if (screen.unfinished) {
    broken.push(`the screen names unfinished changes where none is: ${screen.unfinished}`);
  }

  // The job that ran to its end left every skill in the library, applied to both agents, and
  // each of the agents' own folders it replaced kept.
  if (complete) {
    const centers = query(database, 'SELECT COUNT(*) AS n FROM centers')[0].n;
    const names = new Set([...k_names, ...k_agents.flatMap((agent) => agent.own)]);
    if (centers !== names.size) broken.push(`the finished job left ${centers} skills in the library, not ${names.size}`);
    if (entries.length !== names.size * k_agents.length) broken.push(`the finished job left ${entries.length} managed entries, not ${names.size * k_agents.length}`);
    const own = k_agents.reduce((count, agent) => count + agent.own.length, 0);
    if (originals.length !== own) broken.push(`the finished job kept ${originals.length} saved originals, not ${own}`);
  }

  // The team's folder is read, never written.
  const team = filesUnder(owned.teamFolder);
  for (const [path, bytes] of owned.team) if (!team.get(path)?.equals(bytes)) broken.push(`team-skills/${path} changed`);
  if (team.size !== owned.team.size) broken.push(`team-skills holds ${team.size} files, not ${owned.team.size}`);
  return broken;
}

// The failures the window shows in place (an error notice, the start-up banner), each as its
// code and the words shown.
export async function failuresShown(browser) {
  return browser.execute(() =>
    [...document.querySelectorAll('[role="alert"]')]
      .filter((element) => element.getClientRects().length > 0)
      .map((element) => ({
        code: element.getAttribute('data-code') ?? '',
        text: (element.querySelector('.notice-body > p, p') ?? element).textContent.replace(/\s+/g, ' ').trim(),
        testid: element.getAttribute('data-testid') ?? '',
      })),
  );
}

// The job ended where the window showed a failure: `shown` lists what it showed.
export class JobStopped extends Error {
  constructor(phase, shown) {
    super(`the window shows a failure while it does "${phase}": ${shown.map((item) => `${item.text} (${item.code})`).join(' | ')}`);
    this.shown = shown;
    this.phase = phase;
  }
}

// The job the user does, step by step, each step noted in `phase` as it is reached. The folder
// of thirty is the home's team-skills unless `folder` names another. With `stopOnFailure` the
// job ends, with a JobStopped, as soon as the window shows a failure, as a user would stop to
// read it; with `again` it is the user's second go at a job cut short: the folder may be in the
// list already (it is read again then), and some skills in the library and applied.
export async function job(context, phase, { folder = join(context.home, 'team-skills'), stopOnFailure = false, again = false } = {}) {
  const { browser } = context;
  let at = 'start';
  const step = (name) => {
    at = name;
    phase(name);
  };
  // Waits for the condition, or for a failure shown when the job stops on one.
  const until = async (condition, timeoutMsg) => {
    const answer = await browser.waitUntil(
      async () => {
        if (stopOnFailure) {
          const shown = await failuresShown(browser);
          if (shown.length > 0) return { shown };
        }
        return (await condition()) ? { done: true } : false;
      },
      { ...k_wait, timeoutMsg },
    );
    if (answer.shown) throw new JobStopped(at, answer.shown);
  };
  const exists = (id) => () => byTestId(browser, id).isExisting();
  const pendingCount = async () => (await byTestId(browser, 'tab-pending').$('.tab-count').getText()).trim();

  step('add the folder');
  await until(exists('area-skills'), 'the skills area does not open');
  await openArea(browser, 'sources');
  await until(exists('provider-tabs'), 'the sources area shows no kinds of source');
  for (const tab of await browser.$$('[data-testid="provider-tabs"] [role="tab"]')) {
    if (await byTestId(browser, 'add-local-directory').isExisting()) break;
    await tab.click();
  }
  const listed = again
    ? await browser.execute((path) => {
        const rows = [...document.querySelectorAll('[data-testid="source-row"]')];
        const row = rows.find((element) => element.querySelector('.mono')?.textContent.trim() === path);
        if (!row) return false;
        row.setAttribute('data-journey-again', 'yes');
        return true;
      }, folder)
    : false;
  if (listed) {
    // Read again, as a user does with a folder whose reading was cut short.
    const refresh = await browser.$('[data-journey-again="yes"] [data-testid="refresh-source"]');
    await refresh.click();
    await until(async () => !(await refresh.getAttribute('aria-busy') === 'true' || (await refresh.getAttribute('disabled')) !== null),
      'reading the folder again does not end');
  } else {
    await clickTestId(browser, 'add-local-directory');
    await byTestId(browser, 'field-path').setValue(folder);
    await clickTestId(browser, 'add-source-submit');
    await until(exists('operation'), 'adding the folder shows no progress');
    await until(async () => Number(await byTestId(browser, 'operation').getAttribute('data-found')) === k_names.length,
      'the folder scan does not find the thirty skills');
  }

  step('take everything in');
  await openArea(browser, 'discovery');
  await until(exists('candidates-check-all'), 'discovery shows no candidates');
  // The folder's thirty and the agents' own six, the clashing names twice or three times; on a
  // second go, what the first left undecided, once the count has held for a while.
  const expected = k_names.length + k_agents.reduce((count, agent) => count + agent.own.length, 0);
  let remaining = String(expected);
  if (again) {
    let seen = null;
    let since = Date.now();
    await until(async () => {
      const now = await pendingCount().catch(() => null);
      if (now !== seen) [seen, since] = [now, Date.now()];
      return now !== null && Date.now() - since > 3000;
    }, 'the undecided tab does not settle');
    remaining = seen;
  } else {
    await waitForCount(browser, '[data-testid="candidate-row"]', (n) => n > 0, 'nothing to take in');
    await until(async () => (await pendingCount()) === remaining, `the undecided tab does not count ${expected}`);
  }
  if (remaining !== '0') {
    await checkAll(browser);
    await clickTestId(browser, 'batch-manage');
    await until(async () => (await byTestId(browser, 'batch-clash-dialog').isExisting()) || (again && (await pendingCount()) === '0'),
      'taking everything in asks nothing about the clashes');
    if (await byTestId(browser, 'batch-clash-dialog').isExisting()) {
      step('answer the clashes');
      // The folder's copy for every name it shares with an agent's own skill.
      await clickFresh(browser, async () => {
        for (const button of await browser.$$('[data-testid="clash-all-source"]')) {
          if ((await button.getText()).includes(basename(folder))) return button;
        }
        throw new Error(`no choice takes every clash from the ${basename(folder)} folder`);
      });
      await clickTestId(browser, 'batch-clash-confirm');
      await waitGone(browser, 'batch-clash-dialog');
    }
    await until(async () => (await pendingCount()) === '0', 'the skills are not all taken in');
  }

  step('apply to both agents');
  await openArea(browser, 'skills');
  await until(exists('skills-check-all'), 'the skills area lists no skills');
  await clickTestId(browser, 'skills-check-all');
  await byTestId(browser, 'batch-target').selectByAttribute('value', 'all_detected');
  await clickTestId(browser, 'batch-apply');
  const outcomes = ['batch-decisions', 'batch-completed', 'batch-kept', 'batch-failures', 'batch-stopped', 'batch-refused', 'batch-held'];
  await until(
    () =>
      browser.execute((ids) => {
        const apply = document.querySelector('[data-testid="batch-apply"]');
        const running = apply && (apply.disabled || apply.getAttribute('aria-busy') === 'true');
        return !running && ids.some((id) => document.querySelector(`[data-testid="${id}"]`));
      }, outcomes),
    'the batch does not end',
  );

  step('settle the agents\' own folders');
  for (let settled = 0; settled < 12; settled += 1) {
    if (!(await byTestId(browser, 'batch-decision').isExisting())) break;
    await clickFresh(browser, () => browser.$('[data-testid="batch-decision"] [data-testid="batch-decide"]'));
    await until(exists('agent-conflict-dialog'), 'the agent\'s own folder is not compared');
    await until(exists('comparison'), 'the agent\'s own folder is not compared');
    await clickTestId(browser, 'use-library');
    await until(async () => !(await byTestId(browser, 'agent-conflict-dialog').isExisting()), 'the comparison stays open');
  }
  if (stopOnFailure) {
    const shown = await failuresShown(browser);
    if (shown.length > 0) throw new JobStopped(at, shown);
  }
  step('done');
}

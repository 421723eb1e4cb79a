// Killed anywhere, nothing of the user's is lost. A fixture home where Claude Code and Codex
// already hold skills of the user's own, some named like skills of a folder; in the window the
// user adds the folder of thirty skills, takes everything in (answering the clashes with the
// folder's copies), applies every skill to both agents and settles each agent's own folder with
// the library skill. Each run kills the application with SIGKILL at one moment of that job,
// starts it again on the same data folder and home, lets its start-up recovery run, and checks:
//
// - every file the user had in the agents' folders is still in place byte for byte, or is kept
//   as a saved original that the application lists and whose copy is byte for byte the same;
// - no staging or backup leftover (".corvane-…") is left in the agents' folders;
// - every entry the application manages is a link to the library's copy in its store, and no
//   link into the store sits in an agent's folder without the application managing it;
// - no change is left unfinished, on disk or on screen; where one is, the screen says which,
//   with words a user can act on;
// - the folder the skills came from is untouched.
//
// The first run is not killed: it measures the job, and the kill moments of the others are
// spread over it, one in each equal slice, at a random place in the slice: over its time, or
// over the changes it makes on disk (in the agents' folders and the data folder), each change
// as the file system reports it. Every run is bounded, and the campaign within the runner's
// bound; what a run finds is printed as it goes, and the campaign fails at the end when any run
// found anything. It is started by hand, as a journey:
//
//   CORVANE_KILL_RUNS=25 CORVANE_KILL_SEED=1 CORVANE_KILL_SPREAD=time|changes \
//     node frontend/tests/journeys/run.mjs kill_campaign <corvane executable> <work folder>
//
// CORVANE_KILL_AT=0.2,0.5 kills at those fractions of the job instead of at random ones;
// CORVANE_KILL_RECOVERY=yes kills a run that left work for the recovery once more while the
// start-up recovery does it. Each
// run's folders stay in the work folder (home-run01, data-run01, …), its outcome in
// campaign.json. A job the kill cut short goes on waiting on the window it no longer has, in
// vain, for up to a minute: the runner's process ends that much after the campaign has.
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync, watch, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, isAbsolute, join, relative, resolve } from 'node:path';
import { descendants } from './driver.mjs';
import { byTestId, checkAll, clickAgentRow, clickFresh, clickTestId, installAgentProgram, k_wait, openArea, waitForCount, waitGone } from './journeys.mjs';

const pause = (ms) => new Promise((done) => setTimeout(done, ms));

// A run, start to check, is bounded by this. No run starts once the campaign has run this
// long: the runner ends a journey that takes more than 880 s.
const k_run_ms = 120_000;
const k_campaign_ms = 700_000;

// The application's own process of this home, and every process below it (its web processes).
function processesOf(home) {
  const mark = Buffer.from(`\0CORVANE_DESKTOP_ACCEPTANCE_HOME=${home}\0`);
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (basename(readlinkSync(`/proc/${name}/exe`)) !== 'corvane') continue;
      const environment = Buffer.concat([Buffer.from('\0'), readFileSync(`/proc/${name}/environ`)]);
      if (environment.includes(mark) && alive(Number(name))) found.push(Number(name));
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  return { applications: found, below: found.flatMap((pid) => descendants(pid)) };
}

function alive(pid) {
  try {
    return !/^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, 'utf8'));
  } catch {
    return false;
  }
}

// Ends the application of this home with SIGKILL at once, as a crash or a power cut would, and
// waits until it and its web processes have ended; one that outlives it by the bound is ended
// too. Answers the ids it ended.
async function killApplication(home, limitMs = 30_000) {
  const { applications, below } = processesOf(home);
  for (const pid of applications) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // ended already
    }
  }
  const deadline = Date.now() + limitMs;
  while (Date.now() < deadline && [...applications, ...below].some(alive)) await pause(25);
  for (const pid of below.filter(alive)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // ended meanwhile
    }
  }
  return applications;
}

// A small seeded generator, so that a campaign's kill moments can be had again.
function generator(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let value = state;
    value = Math.imul(value ^ (value >>> 15), value | 1);
    value ^= value + Math.imul(value ^ (value >>> 7), value | 61);
    return ((value ^ (value >>> 14)) >>> 0) / 4294967296;
  };
}

const k_names = Array.from({ length: 30 }, (_, index) => `fixture-skill-${String(index + 1).padStart(2, '0')}`);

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

const k_agents = [
  { folder: '.claude', name: 'Claude Code', program: 'claude', own: ['fixture-skill-03', 'fixture-skill-07', 'claude-own-notes'] },
  { folder: '.codex', name: 'Codex', program: 'codex', own: ['fixture-skill-03', 'fixture-skill-12', 'codex-own-tool'] },
];

function writeFixture(home) {
  writeFolder(join(home, 'team-skills'));
  for (const agent of k_agents) {
    writeOwn(home, agent.folder, agent.own);
    installAgentProgram(home, agent.program);
  }
}

// Every file under a folder, by its path inside it, with its bytes; links are not followed.
function filesUnder(folder) {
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
function ownedFiles(home) {
  const owned = new Map();
  for (const agent of k_agents) {
    for (const [path, bytes] of filesUnder(join(home, agent.folder, 'skills'))) owned.set(join(agent.folder, 'skills', path), bytes);
  }
  return { agents: owned, team: filesUnder(join(home, 'team-skills')) };
}

// The file at this path inside the home, reached through real folders only: a path through a
// link is not the user's file in place.
function inPlace(home, path) {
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

function query(database, sql) {
  const text = execFileSync('sqlite3', ['-readonly', '-json', database, sql], { encoding: 'utf8', timeout: 60_000 });
  return text.trim() ? JSON.parse(text) : [];
}

// A database a killed process left with its write-ahead log is read from a copy, which the
// reader may settle: the application's own start must meet the files as the kill left them.
function queryAsLeft(database, sql) {
  const copy = mkdtempSync(join(tmpdir(), 'corvane-killed-'));
  try {
    for (const suffix of ['', '-wal', '-journal']) {
      if (existsSync(`${database}${suffix}`)) copyFileSync(`${database}${suffix}`, join(copy, `state${suffix}`));
    }
    const text = execFileSync('sqlite3', ['-json', join(copy, 'state'), sql], { encoding: 'utf8', timeout: 60_000 });
    return text.trim() ? JSON.parse(text) : [];
  } finally {
    rmSync(copy, { recursive: true, force: true });
  }
}

function databaseOf(data) {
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
async function lookAtScreen(browser) {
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
function checkDisk({ home, data, owned, screen, complete }) {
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
  const team = filesUnder(join(home, 'team-skills'));
  for (const [path, bytes] of owned.team) if (!team.get(path)?.equals(bytes)) broken.push(`team-skills/${path} changed`);
  if (team.size !== owned.team.size) broken.push(`team-skills holds ${team.size} files, not ${owned.team.size}`);
  return broken;
}

// What the kill left for the start-up recovery: the unfinished changes in the journal and the
// staging and backup names in the agents' folders.
function leftByKill({ home, data }) {
  const database = databaseOf(data);
  let unfinished = [];
  try {
    if (database) {
      unfinished = queryAsLeft(
        database,
        "SELECT kind, state FROM mutations WHERE (kind = 'ingest' AND state = 'prepared') OR (kind <> 'ingest' AND state IN ('prepared', 'committed'))",
      ).map((row) => `${row.kind} (${row.state})`);
    }
  } catch (error) {
    unfinished = [`(the journal could not be read: ${error.message.split('\n')[0]})`];
  }
  const staged = k_agents.flatMap((agent) => {
    const skills = join(home, agent.folder, 'skills');
    return existsSync(skills) ? readdirSync(skills).filter((name) => name.startsWith('.corvane-')).map((name) => join(agent.folder, 'skills', name)) : [];
  });
  return { unfinished, staged };
}

// The job the user does, step by step, each step noted in `phase` as it is reached.
async function job(context, phase) {
  const { browser, home } = context;
  const folder = join(home, 'team-skills');
  phase('add the folder');
  await byTestId(browser, 'area-skills').waitForExist(k_wait);
  await openArea(browser, 'sources');
  await byTestId(browser, 'provider-tabs').waitForExist(k_wait);
  for (const tab of await browser.$$('[data-testid="provider-tabs"] [role="tab"]')) {
    if (await byTestId(browser, 'add-local-directory').isExisting()) break;
    await tab.click();
  }
  await clickTestId(browser, 'add-local-directory');
  await byTestId(browser, 'field-path').setValue(folder);
  await clickTestId(browser, 'add-source-submit');
  await byTestId(browser, 'operation').waitForExist(k_wait);
  await browser.waitUntil(async () => Number(await byTestId(browser, 'operation').getAttribute('data-found')) === k_names.length, {
    ...k_wait,
    timeoutMsg: 'the folder scan does not find the thirty skills',
  });

  phase('take everything in');
  await openArea(browser, 'discovery');
  await byTestId(browser, 'candidates-check-all').waitForExist(k_wait);
  // The folder's thirty and the agents' own six, the clashing names twice or three times.
  const expected = k_names.length + k_agents.reduce((count, agent) => count + agent.own.length, 0);
  await waitForCount(browser, '[data-testid="candidate-row"]', (n) => n > 0, 'nothing to take in');
  await browser.waitUntil(async () => (await byTestId(browser, 'tab-pending').$('.tab-count').getText()).trim() === String(expected), {
    ...k_wait,
    timeoutMsg: `the undecided tab does not count ${expected}`,
  });
  await checkAll(browser);
  await clickTestId(browser, 'batch-manage');
  await byTestId(browser, 'batch-clash-dialog').waitForExist(k_wait);
  phase('answer the clashes');
  // The folder's copy for every name it shares with an agent's own skill.
  await clickFresh(browser, async () => {
    for (const button of await browser.$$('[data-testid="clash-all-source"]')) {
      if ((await button.getText()).includes('team-skills')) return button;
    }
    throw new Error('no choice takes every clash from the team-skills folder');
  });
  await clickTestId(browser, 'batch-clash-confirm');
  await waitGone(browser, 'batch-clash-dialog');
  await browser.waitUntil(async () => (await byTestId(browser, 'tab-pending').$('.tab-count').getText()).trim() === '0', {
    ...k_wait,
    timeoutMsg: 'the skills are not all taken in',
  });

  phase('apply to both agents');
  await openArea(browser, 'skills');
  await byTestId(browser, 'skills-check-all').waitForExist(k_wait);
  await clickTestId(browser, 'skills-check-all');
  await byTestId(browser, 'batch-target').selectByAttribute('value', 'all_detected');
  await clickTestId(browser, 'batch-apply');
  const outcomes = ['batch-decisions', 'batch-completed', 'batch-kept', 'batch-failures', 'batch-stopped', 'batch-refused', 'batch-held'];
  await browser.waitUntil(
    () =>
      browser.execute((ids) => {
        const apply = document.querySelector('[data-testid="batch-apply"]');
        const running = apply && (apply.disabled || apply.getAttribute('aria-busy') === 'true');
        return !running && ids.some((id) => document.querySelector(`[data-testid="${id}"]`));
      }, outcomes),
    { ...k_wait, timeoutMsg: 'the batch does not end' },
  );

  phase('settle the agents\' own folders');
  for (let settled = 0; settled < 12; settled += 1) {
    if (!(await byTestId(browser, 'batch-decision').isExisting())) break;
    await clickFresh(browser, () => browser.$('[data-testid="batch-decision"] [data-testid="batch-decide"]'));
    await byTestId(browser, 'agent-conflict-dialog').waitForExist(k_wait);
    await byTestId(browser, 'comparison').waitForExist(k_wait);
    await clickTestId(browser, 'use-library');
    await waitGone(browser, 'agent-conflict-dialog');
  }
  phase('done');
}

// The changes of the folders the job writes in: the agents' skill folders, and the library's
// content, originals and staging in the data folder. Each change is counted as the file system
// reports it; `onChange(count)` is told of each.
function watchChanges({ home, data }, onChange) {
  let count = 0;
  const watchers = [];
  const folders = [
    ...k_agents.map((agent) => join(home, agent.folder, 'skills')),
    join(data, 'content'),
    join(data, 'content', 'sha256'),
    join(data, 'content', '.staging'),
    join(data, 'agent-originals'),
  ];
  const watchFolder = (folder) => {
    try {
      const watcher = watch(folder, () => onChange((count += 1)));
      watcher.on('error', () => {});
      watchers.push(watcher);
      return true;
    } catch {
      return false;
    }
  };
  // A folder made by the job is watched from when it is first seen.
  const pending = folders.filter((folder) => !watchFolder(folder));
  const look = setInterval(() => {
    for (let index = pending.length - 1; index >= 0; index -= 1) if (watchFolder(pending[index])) pending.splice(index, 1);
  }, 5);
  watchers.push(data && watch(data, () => onChange((count += 1))));
  return {
    count: () => count,
    close: () => {
      clearInterval(look);
      for (const watcher of watchers) watcher?.close();
    },
  };
}

// Runs the job and kills the application at the moment `at` names: `{ ms }` after the job
// starts, `{ change }` at that change of the watched folders, or never (null). Answers the phase
// the job was in when it was killed ('not killed', or 'after the job' when the job ended first),
// when, and how many changes the watched folders had seen.
async function jobKilledAt(context, at) {
  let phase = 'start';
  const started = Date.now();
  let killing = null;
  const kill = () => {
    // Called at once from the watcher: the kill is sent before anything else runs.
    killing ??= { phase, ms: Date.now() - started, done: killApplication(context.home) };
  };
  const changes = watchChanges(context, (count) => {
    if (at?.change !== undefined && count >= at.change) kill();
  });
  try {
    const running = job(context, (name) => {
      phase = name;
      context.mark(`  job: ${name}`);
    });
    running.catch(() => {});
    if (at === null) {
      await running;
      return { phase: 'not killed', took: Date.now() - started, changes: changes.count() };
    }
    const timer = at.ms !== undefined ? setTimeout(kill, at.ms) : null;
    await Promise.race([running.then(() => {}, () => {}), new Promise((done) => {
      const look = setInterval(() => killing && (clearInterval(look), done()), 5);
    })]);
    clearTimeout(timer);
    if (!killing) {
      // The job ended (or failed) before the moment: the kill lands after it, as late as it can.
      let failure = null;
      await running.catch((error) => (failure = error));
      if (failure) throw failure;
      kill();
      killing.phase = 'after the job';
    }
    const ended = await killing.done;
    context.mark(`the application was killed (${ended.join(', ') || 'none was running'})`);
    return { phase: killing.phase, took: killing.ms, changes: changes.count() };
  } finally {
    changes.close();
  }
}

// Starts the application again on the run's folders and kills it once more at the `change`th
// change of the watched folders, as long as its start has not yet finished its recovery (the
// start has not reached "runtime_ready"); then starts it again. Answers where the second kill
// landed, or null when the recovery was over first.
async function restartKilledInRecovery(context, suffix, change) {
  const smoke = join(context.work, `smoke${suffix}`);
  const stages = () => {
    try {
      return JSON.parse(readFileSync(join(smoke, 'startup.json'), 'utf8')).stages ?? [];
    } catch {
      return [];
    }
  };
  let killed = null;
  const changes = watchChanges(context, (count) => {
    if (killed || count < change) return;
    const reached = stages();
    if (reached.includes('runtime_ready')) return;
    killed = { change: count, stages: reached, done: killApplication(context.home) };
  });
  try {
    await context.restart({ home: suffix });
    // The driver has the page before the start has assembled the library and recovered it.
    const deadline = Date.now() + k_wait.timeout;
    while (!killed && !stages().includes('runtime_ready') && Date.now() < deadline) await pause(5);
  } catch (error) {
    // The kill can end the start before the driver has the page.
    if (!killed) throw error;
  } finally {
    changes.close();
  }
  if (!killed) return null;
  const ended = await killed.done;
  context.mark(`the application was killed in its recovery (${ended.join(', ') || 'none was running'})`);
  await context.restart({ home: suffix });
  return { change: killed.change, stages: killed.stages };
}

export async function killCampaign(context) {
  const seed = Number(process.env.CORVANE_KILL_SEED ?? 1);
  const random = generator(seed);
  const spread = process.env.CORVANE_KILL_SPREAD ?? 'time';
  if (!['time', 'changes'].includes(spread)) throw new Error(`CORVANE_KILL_SPREAD is time or changes, not ${spread}`);
  const runs = Number(process.env.CORVANE_KILL_RUNS ?? 25);
  const fractions = process.env.CORVANE_KILL_AT
    ? process.env.CORVANE_KILL_AT.split(',').map(Number)
    : Array.from({ length: runs }, (_, index) => (index + random()) / runs);
  // CORVANE_KILL_RECOVERY=yes kills each run that left work for the recovery once more while
  // that recovery runs, at one of its first six changes on disk (a recovery of one change makes
// about that many).
  const inRecoveryToo = process.env.CORVANE_KILL_RECOVERY === 'yes';
  const begun = Date.now();
  const results = [];

  const runOne = async (index, fraction, measured) => {
    const suffix = `-run${String(index).padStart(2, '0')}`;
    // The home the runner makes for this suffix, filled before the application first starts.
    const home = join(context.work, `home${suffix}`);
    mkdirSync(home, { recursive: true });
    writeFixture(home);
    const owned = ownedFiles(home);
    await context.restart({ home: suffix });
    if (context.home !== home) throw new Error(`the run's home is ${context.home}, not ${home}`);
    let at = null;
    if (fraction !== null) {
      at = spread === 'changes' ? { change: Math.max(1, Math.ceil(fraction * measured.changes)) } : { ms: Math.round(fraction * measured.took) };
    }
    const killed = await jobKilledAt(context, at);
    const left = fraction === null ? null : leftByKill(context);
    // Started again on the same folders: the start-up recovery runs before the window opens.
    if (killed.phase === 'not killed') context.mark('  the job ended; the application is quit and started again');
    let inRecovery = null;
    if (fraction !== null && inRecoveryToo && (left.unfinished.length > 0 || left.staged.length > 0)) {
      inRecovery = await restartKilledInRecovery(context, suffix, 1 + Math.floor(random() * 6));
    } else {
      await context.restart({ home: suffix });
    }
    const screen = await lookAtScreen(context.browser);
    const broken = checkDisk({ home: context.home, data: context.data, owned, screen, complete: killed.phase === 'not killed' });
    return { ...killed, at, left, inRecovery, broken };
  };

  const bounded = (promise, what) => {
    let timer;
    const late = new Promise((done, fail) => {
      timer = setTimeout(() => fail(new Error(`${what} did not end in ${k_run_ms / 1000} s`)), k_run_ms);
    });
    return Promise.race([promise, late]).finally(() => clearTimeout(timer));
  };
  const where = (result) =>
    result.at?.change !== undefined
      ? `at change ${result.at.change} (${(result.took / 1000).toFixed(2)} s)`
      : `${((result.took ?? result.at?.ms ?? 0) / 1000).toFixed(2)} s`;

  // The first run is not killed: it measures the job, and its end state must hold too.
  const first = await bounded(runOne(0, null, null), 'the run without a kill');
  results.push({ run: 0, ...first });
  console.log(
    `run 0 (not killed): the job took ${(first.took / 1000).toFixed(1)} s and made ${first.changes} changes on disk; ` +
      `${first.broken.length ? `BROKEN: ${first.broken.join('; ')}` : 'every invariant holds'}`,
  );
  for (const [index, fraction] of fractions.entries()) {
    if (Date.now() - begun > k_campaign_ms) {
      console.log(`stopped after run ${index}: the campaign has run ${Math.round((Date.now() - begun) / 1000)} s; the rest of the kill moments are left for another seed`);
      break;
    }
    let result;
    try {
      result = await bounded(runOne(index + 1, fraction, first), `run ${index + 1}`);
    } catch (error) {
      result = { phase: '?', took: null, at: null, broken: [`the run could not finish: ${error.message}`] };
      await killApplication(context.home).catch(() => {});
    }
    results.push({ run: index + 1, ...result });
    console.log(
      `run ${index + 1}: killed ${where(result)} into the job (${result.phase}); ` +
        `${result.left ? `it left ${result.left.unfinished.length} unfinished change(s) and ${result.left.staged.length} staged name(s); ` : ''}` +
        `${result.inRecovery ? `killed again in the recovery at change ${result.inRecovery.change} (${result.inRecovery.stages.at(-1) ?? 'before any stage'}); ` : ''}` +
        `${result.broken.length ? `BROKEN: ${result.broken.join('; ')}` : 'every invariant holds'}`,
    );
  }
  writeFileSync(join(context.work, 'campaign.json'), `${JSON.stringify({ seed, spread, measured: { took: first.took, changes: first.changes }, results }, null, 2)}\n`);
  const failed = results.filter((result) => result.broken.length > 0);
  if (failed.length > 0) throw new Error(`${failed.length} of ${results.length} runs broke an invariant: see above and campaign.json`);
}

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
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, watch, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { descendants } from './driver.mjs';
import { checkDisk, databaseOf, generator, job, k_agents, lookAtScreen, ownedFiles, writeFixture } from './first_job.mjs';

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

// A full disk part way through the first job loses nothing of the user's. The job and its
// fixture are the kill campaign's (first_job.mjs): Claude Code and Codex hold skills of the
// user's own; in the window the user adds a folder of thirty skills, takes everything in,
// applies every skill to both agents and settles each agent's own folder. Here the
// application's data folder and the fixture home (the agents' folders) are on a small tmpfs of
// their own (one file system, bound into the run's data and home folders), and the folder of
// thirty elsewhere. The first run has room to spare: it measures how much the job takes of that
// disk at its fullest, and how much it has taken when each step begins. Each other run fills the
// disk with a filler file so that it is full when the job has taken a share of that room, one
// share in each equal slice, at a random place in the slice. A share that falls in a step before
// the take-in has checked its room is left before the job starts (the take-in's check then
// refuses it, or the scan meets the full disk); one that falls in a later step (applying,
// settling) is left when that step begins, the filler growing then, so that the disk fills
// where those steps write. When the job stops (the window shows a failure, or the job ends),
// the screen is shot and read: the window must still answer and every failure it shows must say
// in words what happened, with no bare code. Then the filler is removed and the application
// started again, and each run checks:
//
// - every file the user had in the agents' folders is still in place byte for byte, or is kept
//   as a saved original that the application lists and whose copy is byte for byte the same;
// - no staging or backup leftover (".corvane-…") is left anywhere on that disk;
// - the start-up recovery leaves no change unfinished;
// - the job done again completes, with every skill in the library and applied to both agents.
//
// It mounts file systems, so it runs as root and by hand, not by ctest:
//
//   CORVANE_FULL_RUNS=10 CORVANE_FULL_SEED=1 CORVANE_FULL_SPREAD=job|late CORVANE_FULL_SIZE_MB=64 \
//     node frontend/tests/journeys/run.mjs full_disk_campaign <corvane executable> <work folder>
//
// CORVANE_FULL_SPREAD=late spreads the shares over the steps after the take-in's check only;
// CORVANE_FULL_AT=0.2,0.5 fills the disk at those shares of the job's room instead of at random
// ones; CORVANE_FULL_SLICES=0-4 runs only those slices (a run takes some twenty seconds; the
// runner's bound holds thirty). Each run's folders stay in the work folder (home-run01,
// data-run01, …, copied out of the tmpfs when it is unmounted), its outcome in campaign.json,
// its screenshots in shots/; the screenshots are for whoever runs it to look at.
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readdirSync, rmSync, statfsSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { checkDisk, failuresShown, generator, job, JobStopped, lookAtScreen, ownedFiles, writeFixture } from './first_job.mjs';
import { byTestId, codesOnScreen, k_wait } from './journeys.mjs';

const k_campaign_ms = 640_000;
const k_run_ms = 200_000;
// The steps of the job that write after the take-in has checked that its room is there.
const k_late_steps = ['apply to both agents', "settle the agents' own folders"];

const run = (program, ...args) => execFileSync(program, args, { encoding: 'utf8', timeout: 120_000 });

// The disk of one run: a tmpfs of `sizeMb`, its data and home folders bound into the run's own.
// `release()` unmounts them; what they held is copied out first, so the run's folders can still
// be looked at.
function mountDisk(work, suffix, sizeMb) {
  const disk = join(work, `disk${suffix}`);
  const places = { data: join(work, `data${suffix}`), home: join(work, `home${suffix}`) };
  mkdirSync(disk, { recursive: true });
  run('mount', '-t', 'tmpfs', '-o', `size=${sizeMb}m,mode=0755`, 'tmpfs', disk);
  const mounted = [disk];
  try {
    for (const [name, place] of Object.entries(places)) {
      mkdirSync(join(disk, name));
      mkdirSync(place, { recursive: true });
      run('mount', '--bind', join(disk, name), place);
      mounted.unshift(place);
    }
  } catch (error) {
    for (const place of mounted) run('umount', '-l', place);
    throw error;
  }
  let released = false;
  const release = () => {
    if (released) return;
    released = true;
    const kept = join(work, `kept${suffix}`);
    try {
      cpSync(disk, kept, { recursive: true, verbatimSymlinks: true });
    } catch {
      // kept as far as it could be
    }
    for (const place of mounted) {
      try {
        run('umount', place);
      } catch {
        run('umount', '-l', place);
      }
    }
    // The run's folders, empty now, show what the disk held.
    for (const [name, place] of Object.entries(places)) {
      if (existsSync(join(kept, name))) {
        rmSync(place, { recursive: true, force: true });
        cpSync(join(kept, name), place, { recursive: true, verbatimSymlinks: true });
      }
    }
    rmSync(kept, { recursive: true, force: true });
  };
  const used = () => {
    const status = statfsSync(disk);
    return (status.blocks - status.bfree) * status.bsize;
  };
  const free = () => {
    const status = statfsSync(disk);
    return status.bavail * status.bsize;
  };
  const filler = join(disk, 'filler');
  return {
    disk,
    used,
    free,
    fill: (bytes) => run('fallocate', '-l', String(bytes), filler),
    unfill: () => rmSync(filler, { force: true }),
    release,
  };
}

// Every ".corvane-…" name on the disk, by its path on it.
function leftovers(disk) {
  const found = [];
  const walk = (path) => {
    for (const entry of readdirSync(path, { withFileTypes: true })) {
      const inner = join(path, entry.name);
      if (entry.name.startsWith('.corvane-')) found.push(relative(disk, inner));
      if (entry.isDirectory()) walk(inner);
    }
  };
  walk(disk);
  return found;
}

// What the window shows once the job has stopped: whether it still answers, the failures it
// shows, and the codes it shows outside their details. A failure must say what happened in a
// sentence, not its code.
async function readWindow(context, name) {
  const { browser } = context;
  try {
    await browser.execute(() => document.readyState);
  } catch (error) {
    return { answers: false, broken: [`the window does not answer: ${error.message.split('\n')[0]}`] };
  }
  await context.shot(name).catch(() => {});
  const shown = await failuresShown(browser);
  const codes = await codesOnScreen(browser);
  const broken = [];
  if (codes.length > 0) broken.push(`the window shows the code(s) ${[...new Set(codes)].join(', ')} outside their details`);
  for (const failure of shown) {
    if (failure.text.length < 12 || /^[a-z0-9_]+$/.test(failure.text)) broken.push(`a failure shows no sentence: "${failure.text}" (${failure.code})`);
  }
  return { answers: true, shown, broken };
}

// Escape closes each dialog on screen, the topmost first; a leave guard it brings up is
// answered by leaving, since what was typed was a path the job gave up on.
async function closeDialogs(browser) {
  for (let tries = 0; tries < 6; tries += 1) {
    const open = await browser.execute(() => document.querySelectorAll('[role="dialog"], dialog[open]').length);
    if (open === 0) return;
    if (await byTestId(browser, 'leave-anyway').isExisting()) await byTestId(browser, 'leave-anyway').click();
    else await browser.keys(['Escape']);
    await browser.waitUntil(async () => (await browser.execute(() => document.querySelectorAll('[role="dialog"], dialog[open]').length)) < open, { timeout: 5_000 }).catch(() => {});
  }
}

export async function fullDiskCampaign(context) {
  if (process.getuid?.() !== 0) throw new Error('the full-disk campaign mounts file systems: run it as root');
  const seed = Number(process.env.CORVANE_FULL_SEED ?? 1);
  const random = generator(seed);
  const runs = Number(process.env.CORVANE_FULL_RUNS ?? 10);
  const sizeMb = Number(process.env.CORVANE_FULL_SIZE_MB ?? 64);
  const spread = process.env.CORVANE_FULL_SPREAD ?? 'job';
  if (!['job', 'late'].includes(spread)) throw new Error(`CORVANE_FULL_SPREAD is job or late, not ${spread}`);
  const late = spread === 'late';
  const all = process.env.CORVANE_FULL_AT
    ? process.env.CORVANE_FULL_AT.split(',').map(Number)
    : Array.from({ length: runs }, (_, index) => (index + random()) / runs);
  const [low, high] = (process.env.CORVANE_FULL_SLICES ?? `0-${all.length - 1}`).split('-').map(Number);
  const fractions = all.map((fraction, index) => ({ index, fraction })).filter(({ index }) => index >= low && index <= (high ?? low));
  const begun = Date.now();
  const results = [];
  const disks = [];
  // Whatever ends the runner, nothing stays mounted.
  const releaseAll = () => {
    for (const disk of disks) {
      try {
        disk.release();
      } catch (error) {
        console.error(`could not unmount ${disk.disk}: ${error.message}`);
      }
    }
  };
  process.on('exit', releaseAll);

  const runOne = async (number, fraction, measured) => {
    const suffix = `-run${String(number).padStart(2, '0')}`;
    const disk = mountDisk(context.work, suffix, sizeMb);
    disks.push(disk);
    const home = join(context.work, `home${suffix}`);
    const team = join(context.work, `team${suffix}`, 'team-skills');
    writeFixture(home, team);
    const owned = ownedFiles(home, team);
    await context.restart({ home: suffix });
    if (context.home !== home) throw new Error(`the run's home is ${context.home}, not ${home}`);
    // The application has left the disks of the runs before.
    for (const earlier of disks) if (earlier !== disk) earlier.release();
    await byTestId(context.browser, 'area-skills').waitForExist(k_wait);
    // The moment is a share of the bytes the measured job took; it falls in one of its steps. A
    // step that writes after the take-in has checked its room (applying, settling) is reached
    // with the disk as the measured job had it there, and the filler grows then.
    let room = null;
    let plan = null;
    if (fraction !== null) {
      const from = late ? measured.usage[k_late_steps[0]] : 0;
      const at = Math.round(from + fraction * (measured.peak - from));
      const steps = Object.entries(measured.usage).filter(([name]) => k_late_steps.includes(name) && measured.usage[name] <= at);
      plan = steps.length > 0 ? { step: steps.at(-1)[0], room: at - steps.at(-1)[1] } : { step: null, room: at };
      room = plan.room;
    }
    const fill = () => {
      disk.fill(Math.max(0, disk.free() - plan.room));
      context.mark(`  the disk is filled, ${plan.room} bytes left`);
    };
    if (plan && plan.step === null) fill();
    const base = disk.used();
    // How full the disk gets while the job runs, and when each step starts.
    let peak = 0;
    const usage = {};
    const sample = setInterval(() => (peak = Math.max(peak, disk.used() - base)), 2);
    const started = Date.now();
    let stopped = null;
    let failed = null;
    let phase = 'start';
    const step = (name) => {
      phase = name;
      context.mark(`  job: ${name}`);
      if (plan?.step === name) fill();
      usage[name] ??= disk.used() - base;
    };
    try {
      await job(context, step, { folder: team, stopOnFailure: true });
    } catch (error) {
      if (error instanceof JobStopped) stopped = error;
      else failed = error;
    } finally {
      clearInterval(sample);
    }
    const took = Date.now() - started;
    peak = Math.max(peak, disk.used() - base);
    const broken = [];
    if (fraction === null && (stopped || failed)) broken.push(`the job with room to spare did not end: ${(stopped ?? failed).message}`);
    if (failed) broken.push(`the job stopped without a failure shown (${phase}): ${failed.message.split('\n')[0]}`);
    const window = await readWindow(context, `full${suffix}`);
    broken.push(...window.broken);

    // The user closes what the failure left open (the add dialog with its path typed, say), as
    // they would before they quit to make room, so that no leave guard holds the quit.
    await closeDialogs(context.browser).catch(() => {});
    // Room again: the filler goes, and the application starts again on the same folders.
    disk.unfill();
    await context.restart({ home: suffix });
    let screen = await lookAtScreen(context.browser);
    await context.shot(`restarted${suffix}`).catch(() => {});
    const left = leftovers(disk.disk);
    if (left.length > 0) broken.push(`leftovers after the start with room: ${left.join(', ')}`);
    broken.push(...checkDisk({ home, data: context.data, owned, screen, complete: false }).map((line) => `after the start with room: ${line}`));

    // The job done again completes, and holds after another start.
    if (fraction !== null) {
      try {
        await job(context, (name) => context.mark(`  job again: ${name}`), { folder: team, stopOnFailure: true, again: true });
      } catch (error) {
        await context.shot(`again${suffix}`).catch(() => {});
        broken.push(`the job done again did not complete: ${error.message.split('\n')[0]}`);
      }
      await context.restart({ home: suffix });
      screen = await lookAtScreen(context.browser);
      await context.shot(`done-again${suffix}`).catch(() => {});
    }
    broken.push(...checkDisk({ home, data: context.data, owned, screen, complete: true }).map((line) => `after the job done again: ${line}`));
    const again = leftovers(disk.disk);
    if (again.length > 0) broken.push(`leftovers after the job done again: ${again.join(', ')}`);
    return { took, peak, usage, room, step: plan?.step ?? null, phase, shown: window.shown ?? null, broken };
  };

  const bounded = (promise, what) => {
    let timer;
    const late = new Promise((done, fail) => {
      timer = setTimeout(() => fail(new Error(`${what} did not end in ${k_run_ms / 1000} s`)), k_run_ms);
    });
    return Promise.race([promise, late]).finally(() => clearTimeout(timer));
  };

  try {
    const first = await bounded(runOne(0, null, null), 'the run with room to spare');
    results.push({ run: 0, ...first });
    console.log(
      `run 0 (room to spare): the job took ${(first.took / 1000).toFixed(1)} s and at most ${first.peak} bytes of the disk ` +
        `(its steps began at ${Object.entries(first.usage).map(([name, bytes]) => `${bytes} (${name})`).join(', ')}); ` +
        `${first.broken.length ? `BROKEN: ${first.broken.join('; ')}` : 'every invariant holds'}`,
    );
    if (first.peak <= 0) throw new Error('the job took no room on the disk: its data folder and home are not on it');
    for (const { index, fraction } of fractions) {
      if (Date.now() - begun > k_campaign_ms) {
        console.log(`stopped before slice ${index}: the campaign has run ${Math.round((Date.now() - begun) / 1000)} s; the rest are left for CORVANE_FULL_SLICES`);
        break;
      }
      let result;
      try {
        result = await bounded(runOne(index + 1, fraction, first), `run ${index + 1}`);
      } catch (error) {
        result = { phase: '?', broken: [`the run could not finish: ${error.message.split('\n')[0]}`] };
      }
      results.push({ run: index + 1, fraction, ...result });
      const said = (result.shown ?? []).map((failure) => `"${failure.text}" (${failure.code})`).join(' | ');
      console.log(
        `run ${index + 1}: the disk full ${result.step ? `${result.room} bytes into "${result.step}"` : `after ${result.room ?? '?'} bytes`} ` +
          `(${(fraction * 100).toFixed(0)} % of ${late ? 'the room the steps after the take-in\'s check took' : `the ${first.peak} bytes`}); ` +
          `the job stopped at "${result.phase}"${said ? `, the window said ${said}` : ' with nothing shown'}; ` +
          `${result.broken.length ? `BROKEN: ${result.broken.join('; ')}` : 'every invariant holds'}`,
      );
    }
  } finally {
    // The application leaves the last disk before it is unmounted.
    await context.restart({ home: '-after' }).catch(() => {});
    releaseAll();
    writeFileSync(join(context.work, 'campaign.json'), `${JSON.stringify({ seed, spread, sizeMb, results }, null, 2)}\n`);
  }
  const failed = results.filter((result) => result.broken.length > 0);
  if (failed.length > 0) throw new Error(`${failed.length} of ${results.length} runs broke an invariant: see above and campaign.json`);
}

// Runs one journey in the real application window: the `corvane` executable under a private
// X server and D-Bus session, in acceptance mode on fresh folders and a fixture home, driven
// by WebKitWebDriver. Screenshots of every screen it passes go to the work folder.
//
//   node run.mjs <journey> <corvane executable> <work folder> [--language zh-CN] [--theme dark]
//                [--component <extension component>] [--no-git yes] [--keyring yes]
//                [--account-service <loopback account service program>]
//
// The run has an X server of its own (scripts/private-display, which lets the server pick a free
// display) and a D-Bus session of its own (dbus-run-session), so journeys run side by side.
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, existsSync, watch, mkdirSync, openSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startDriver, startSession } from './driver.mjs';
import { accountJourneys } from './account_journeys.mjs';
import { journeys as localJourneys } from './journeys.mjs';
import { startShotWriter } from './shot_writer.mjs';
import { takeInJourneys } from './take_in_journeys.mjs';

const journeys = { ...localJourneys, ...accountJourneys, ...takeInJourneys };

const here = dirname(fileURLToPath(import.meta.url));
const k_private_display = resolve(here, '../../../scripts/private-display');
// The Python that runs it: the build names the interpreter itself, which starts faster than a
// version manager's stand-in for it.
const k_python = process.env.CORVANE_JOURNEY_PYTHON && existsSync(process.env.CORVANE_JOURNEY_PYTHON)
  ? process.env.CORVANE_JOURNEY_PYTHON
  : 'python3';
const k_screen = { width: 1400, height: 900 };

const pause = (ms) => new Promise((done) => setTimeout(done, ms));

// The whole screen as the X server holds it, as an X window dump: read from the file the server
// keeps it in, once two reads a frame apart agree (the server is not drawing it just then) or
// after a few frames of a screen that keeps moving (a progress bar), or from xwd where the
// server keeps no such file.
async function screenDump() {
  const framebuffer = process.env.PRIVATE_DISPLAY_FRAMEBUFFER;
  if (!framebuffer) {
    const taken = spawnSync('xwd', ['-root', '-silent'], { timeout: 120_000, maxBuffer: 256 * 1024 * 1024 });
    if (taken.error || taken.status !== 0) throw new Error(`xwd failed: ${taken.error?.message ?? taken.stderr}`);
    return taken.stdout;
  }
  let dump = readFileSync(framebuffer);
  for (let look = 0; look < 6; look += 1) {
    await pause(16);
    const again = readFileSync(framebuffer);
    if (again.equals(dump)) break;
    dump = again;
  }
  return dump;
}

// The journey's timeline: when each phase ended, in seconds since the outer run started, kept
// in timeline.txt of the work folder and printed at the end, so a slow run shows where it was
// slow.
const k_started = Math.round(performance.timeOrigin);
const timeline = [];
function mark(what) {
  timeline.push(`${((Date.now() - k_started) / 1000).toFixed(3).padStart(8)} s  ${what}`);
}

// Marks each stage of the application's start as its startup record names it.
function watchStartup(smoke) {
  const marked = new Set();
  const look = () => {
    try {
      for (const stage of JSON.parse(readFileSync(join(smoke, 'startup.json'), 'utf8')).stages ?? []) {
        if (!marked.has(stage)) {
          marked.add(stage);
          mark(`the application's start: ${stage}`);
        }
      }
    } catch {
      // not written yet, or replaced while it was read
    }
  };
  const watcher = watch(smoke, look);
  watcher.on('error', () => {});
  return () => {
    look();
    watcher.close();
  };
}

// A small window manager on the private X server: without one the desktop's own dialogs (the
// folder chooser, the save dialog) are never mapped in front and stay black. Answers once it
// manages the screen, which it announces on the root window. On a loaded machine it has been
// seen to end at once, before the application ran at all, and once to hang before it said
// anything; it is then started again, a few times, and what it said is in the driver's log.
async function startWindowManager(env, log, attemptMs = 40_000) {
  const failed = [];
  while (failed.length < 3) {
    const manager = spawn('openbox', ['--sm-disable'], { env: { ...process.env, ...env }, stdio: ['ignore', log, log] });
    // A process that could not be started (a busy machine out of processes, say) never ends
    // either: it is a failed attempt, not one to wait for.
    let unstarted = null;
    manager.on('error', (error) => (unstarted = error));
    const deadline = Date.now() + attemptMs;
    while (Date.now() < deadline && manager.exitCode === null && unstarted === null) {
      if (xdotool('get_num_desktops').status === 0) return manager;
      await pause(100);
    }
    if (unstarted !== null) {
      failed.push(`not started: ${unstarted.message}`);
    } else if (manager.exitCode === null) {
      const gone = new Promise((done) => {
        manager.once('exit', done);
        manager.once('error', done);
      });
      manager.kill('SIGKILL');
      // Bounded: a kill that cannot be delivered leaves nothing to wait for.
      await Promise.race([gone, pause(5_000)]);
      failed.push(`no screen managed in ${attemptMs / 1000} s`);
    } else {
      failed.push(`exit ${manager.exitCode}`);
    }
    await pause(500);
  }
  throw new Error(`the window manager did not start, ${failed.length} times (${failed.join('; ')}); see driver.log`);
}

function xdotool(...args) {
  return spawnSync('xdotool', args, { encoding: 'utf8', timeout: 10_000 });
}

// The id of a mapped window whose title holds this text, or null.
function windowNamed(title) {
  const found = xdotool('search', '--onlyvisible', '--name', title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
  const ids = (found.stdout ?? '').split('\n').filter(Boolean);
  return ids.length > 0 ? ids[ids.length - 1] : null;
}

// Waits for the desktop's file chooser titled so, as a user would see it.
async function waitForChooser(title, limitMs = 60_000) {
  const deadline = Date.now() + limitMs;
  while (Date.now() < deadline) {
    const id = windowNamed(title);
    if (id) return id;
    await pause(200);
  }
  throw new Error(`the file chooser "${title}" did not appear`);
}

// Types a path into the chooser's location field and accepts it; waits until it is gone. A
// folder chooser may first open the typed folder, so Return is pressed once more then.
async function answerChooser(title, path, { folder = false } = {}, limitMs = 60_000) {
  const id = await waitForChooser(title);
  xdotool('windowactivate', '--sync', id);
  xdotool('key', '--clearmodifiers', 'ctrl+l');
  await pause(400);
  xdotool('key', '--clearmodifiers', 'ctrl+a');
  const typeAndAccept = async () => {
    xdotool('type', '--delay', '15', path);
    await pause(600);
    // The location field completes a typed folder with the common start of its entries, shown
    // selected after the cursor: it is taken away before the path is accepted.
    xdotool('key', '--clearmodifiers', 'Delete');
    await pause(200);
    xdotool('key', '--clearmodifiers', 'Return');
    if (folder) {
      // A folder chooser may open the typed folder instead; the Open button accepts it.
      await pause(800);
      if (windowNamed(title)) xdotool('key', '--clearmodifiers', 'alt+o');
    }
  };
  await typeAndAccept();
  const deadline = Date.now() + limitMs;
  let again = Date.now() + 2000;
  let retyped = false;
  while (Date.now() < deadline) {
    if (!windowNamed(title)) return;
    if (Date.now() > again) {
      if (!retyped) {
        // Still open a while after Return: on a loaded display a typed key can be lost, doubled
        // ("homee") or taken with the wrong keyboard map, leaving a path that names no folder.
        // The field is typed once more, as a user would after a look at it.
        retyped = true;
        again = Date.now() + 10_000;
        xdotool('windowactivate', '--sync', id);
        if (folder) {
          xdotool('key', '--clearmodifiers', 'ctrl+l');
          await pause(400);
        }
        xdotool('key', '--clearmodifiers', 'ctrl+a');
        await typeAndAccept();
      } else {
        console.error(`the chooser "${title}" is still open after the path was typed twice`);
        again = deadline;
      }
    }
    await pause(250);
  }
  throw new Error(`the file chooser "${title}" is still open`);
}

// What a failed journey's screen held, said in its log: a run's screenshots may not outlive it.
async function sayWhatIsShown(browser) {
  const found = xdotool('search', '--onlyvisible', '--name', '.');
  const titles = (found.stdout ?? '')
    .split('\n')
    .filter(Boolean)
    .map((id) => xdotool('getwindowname', id).stdout?.trim())
    .filter(Boolean);
  console.error(`windows shown: ${titles.join(' | ') || 'none'}`);
  const said = await browser
    .execute(() =>
      [...document.querySelectorAll('[role="alert"], [role="status"], [role="dialog"], .notice')]
        .map((element) => (element.textContent ?? '').replace(/\s+/g, ' ').trim().slice(0, 300))
        .filter(Boolean),
    )
    .catch((error) => [`(the page did not answer: ${error.message})`]);
  console.error(`the page shows: ${said.length ? said.join(' | ') : 'no notice or dialog'}`);
  const place = await browser.execute(() => window.location.href).catch(() => '?');
  console.error(`the page's address: ${place}`);
  // Where the user was and what they had typed and checked: enough to tell a click that was
  // lost from a list that had not arrived.
  const state = await browser
    .execute(() => {
      const main = document.querySelector('[data-testid="main"]');
      const area = main?.querySelector('[data-testid^="area-"]')?.getAttribute('data-testid') ?? 'none';
      const fields = [...(main?.querySelectorAll('input:not([type="checkbox"]), textarea') ?? [])]
        .map((field) => `${field.getAttribute('data-testid') ?? field.name ?? '?'}=${JSON.stringify(field.value.slice(0, 80))}`);
      const boxes = [...(main?.querySelectorAll('input[type="checkbox"]') ?? [])];
      const checked = boxes.filter((box) => box.checked).length;
      const rows = main?.querySelectorAll('[data-testid$="-row"]').length ?? 0;
      return `area ${area}; fields ${fields.join(', ') || 'none'}; ${checked} of ${boxes.length} boxes checked; ${rows} rows`;
    })
    .catch(() => '?');
  console.error(`the page's state: ${state}`);
}

function options(argv) {
  const [journey, executable, work, ...rest] = argv;
  const flags = { language: 'en', theme: 'light' };
  for (let i = 0; i < rest.length; i += 2) flags[rest[i].replace(/^--/, '')] = rest[i + 1];
  return { journey, executable: resolve(executable), work: resolve(work), ...flags };
}

// A PATH on which every program of the real one is found except Git: one folder of links to
// the programs of each PATH folder, leaving out those named git or git-*.
function pathWithoutGit(folder) {
  mkdirSync(folder, { recursive: true });
  for (const directory of (process.env.PATH ?? '').split(':')) {
    if (!directory.startsWith('/') || !existsSync(directory)) continue;
    for (const name of readdirSync(directory)) {
      if (name === 'git' || name.startsWith('git-') || existsSync(join(folder, name))) continue;
      try {
        symlinkSync(join(directory, name), join(folder, name));
      } catch {
        // a name that cannot be linked is not needed
      }
    }
  }
  return folder;
}

// The private session bus of a run: the desktop's usual services can be started on it, but no
// keyring is started for the application by asking for it. A run without `--keyring yes` is a
// desktop without a Secret Service; with it, the journey's own keyring answers.
function sessionBusConfig(work) {
  const folder = join(work, 'bus');
  const services = join(folder, 'services');
  mkdirSync(services, { recursive: true });
  for (const directory of ['/usr/local/share/dbus-1/services', '/usr/share/dbus-1/services']) {
    if (!existsSync(directory)) continue;
    for (const name of readdirSync(directory)) {
      const file = join(directory, name);
      let text = '';
      try {
        text = readFileSync(file, 'utf8');
      } catch {
        continue;
      }
      if (/^Name=.*(secret|keyring|kwallet)/im.test(text) || /^Exec=.*(keyring|kwallet)/im.test(text)) continue;
      if (!existsSync(join(services, name))) symlinkSync(file, join(services, name));
    }
  }
  const config = join(folder, 'session.conf');
  writeFileSync(
    config,
    [
      '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"',
      ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">',
      '<busconfig>',
      '  <type>session</type>',
      '  <keep_umask/>',
      '  <listen>unix:tmpdir=/tmp</listen>',
      '  <auth>EXTERNAL</auth>',
      `  <servicedir>${services}</servicedir>`,
      '  <policy context="default">',
      '    <allow send_destination="*" eavesdrop="true"/>',
      '    <allow eavesdrop="true"/>',
      '    <allow own="*"/>',
      '  </policy>',
      '</busconfig>',
      '',
    ].join('\n'),
  );
  return config;
}

// The run's X server and session bus, around a holder that says where they are and then waits
// until this process closes its standard input, as it does when it ends however it ends; the bus
// and the server end after it. `up` answers the variables that lead to them.
function startDisplay(work) {
  const say = 'printf "%s\\n" "$DISPLAY" "$XAUTHORITY" "$PRIVATE_DISPLAY_FRAMEBUFFER" "$DBUS_SESSION_BUS_ADDRESS"; exec cat > /dev/null';
  const holder = spawn(
    k_python,
    [k_private_display, '--screen', `${k_screen.width}x${k_screen.height}x24`, '--', 'dbus-run-session',
      `--config-file=${sessionBusConfig(work)}`, '--', 'sh', '-c', say],
    { stdio: ['pipe', 'pipe', 'inherit'] },
  );
  const up = new Promise((done, fail) => {
    let text = '';
    holder.stdout.setEncoding('utf8');
    holder.stdout.on('data', (chunk) => {
      text += chunk;
      const lines = text.split('\n');
      if (lines.length < 5) return;
      const [DISPLAY, XAUTHORITY, PRIVATE_DISPLAY_FRAMEBUFFER, DBUS_SESSION_BUS_ADDRESS] = lines;
      done({ DISPLAY, XAUTHORITY, PRIVATE_DISPLAY_FRAMEBUFFER, DBUS_SESSION_BUS_ADDRESS });
    });
    holder.on('error', fail);
    holder.on('exit', (code, signal) => fail(new Error(`the private display ended (${code ?? signal}) before it was up`)));
  });
  const end = () =>
    new Promise((done) => {
      if (holder.exitCode !== null || holder.signalCode !== null) return done();
      holder.once('exit', done);
      holder.stdin.end();
    });
  return { holder, up, end };
}

// The folders of one home the application runs on: its data, its home, its desktop folders.
// The first home's folders have the plain names; another home's carry its suffix.
function homeFolders(work, suffix = '') {
  const folders = {};
  for (const name of ['run', 'data', 'home', 'smoke', 'config', 'cache', 'share']) {
    folders[name] = join(work, `${name}${suffix}`);
    mkdirSync(folders[name], { recursive: true });
  }
  chmodSync(folders.run, 0o700);
  return folders;
}

function homeEnv(folders, { language, theme, token }) {
  // The C library may have no Chinese locale; the interface language comes from LANGUAGE.
  const locale = 'C.UTF-8';
  return {
    XDG_RUNTIME_DIR: folders.run,
    XDG_CONFIG_HOME: folders.config,
    XDG_CACHE_HOME: folders.cache,
    XDG_DATA_HOME: folders.share,
    HOME: folders.home,
    LANG: locale,
    LANGUAGE: language === 'zh-CN' ? 'zh_CN' : 'en_US',
    GTK_THEME: theme === 'dark' ? 'Adwaita:dark' : 'Adwaita',
    CORVANE_DESKTOP_ACCEPTANCE: '1',
    CORVANE_DESKTOP_AUTOMATION: '1',
    CORVANE_DESKTOP_ACCEPTANCE_DATA_DIR: folders.data,
    CORVANE_DESKTOP_ACCEPTANCE_HOME: folders.home,
    CORVANE_DESKTOP_SMOKE_DIR: folders.smoke,
    CORVANE_DESKTOP_SMOKE_TOKEN: token,
    // A private X server has no GPU buffers to share with the web process.
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
  };
}

// The desktop's Secret Service on the private session bus, unlocked, so the application can
// keep a sign-in. Answers the daemon, once it owns its name on the bus.
async function startKeyring(work, log) {
  const folder = join(work, 'keyring');
  for (const name of ['home', 'data', 'config']) mkdirSync(join(folder, name), { recursive: true });
  // Its control socket goes into a runtime folder of its own, not one another run shares.
  mkdirSync(join(folder, 'run'), { recursive: true, mode: 0o700 });
  const daemon = spawn('gnome-keyring-daemon', ['--foreground', '--components=secrets', '--unlock'], {
    env: {
      ...process.env,
      HOME: join(folder, 'home'),
      XDG_DATA_HOME: join(folder, 'data'),
      XDG_CONFIG_HOME: join(folder, 'config'),
      XDG_RUNTIME_DIR: join(folder, 'run'),
    },
    stdio: ['pipe', log, log],
  });
  daemon.on('error', () => {});
  daemon.stdin.end('journey-keyring\n');
  const deadline = Date.now() + 60_000;
  while (Date.now() < deadline) {
    const asked = spawnSync('dbus-send', ['--session', '--dest=org.freedesktop.DBus', '--print-reply', '/org/freedesktop/DBus',
      'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { encoding: 'utf8', timeout: 5_000 });
    if (/boolean true/.test(asked.stdout ?? '')) return daemon;
    await pause(200);
  }
  daemon.kill('SIGTERM');
  throw new Error('the keyring did not come up on the session bus');
}

// The loopback account service with its Git server, a program that prints its origins as one
// line of JSON ({"serviceOrigin", "websiteOrigin", "syncOrigin", "trustCertificate"}) once it
// listens, and serves until it is ended. Each line written to it afterwards changes what it
// answers (`control`), and is answered with one line, {"ok": true} or {"ok": false, "error"}.
async function startAccountService(program, work, log) {
  const state = join(work, 'account-service');
  mkdirSync(state, { recursive: true });
  const service = spawn(resolve(program), ['--state', state], { stdio: ['pipe', 'pipe', log] });
  service.on('error', () => {});
  let text = '';
  const waiting = [];
  let ended = null;
  const lines = () => {
    for (let end = text.indexOf('\n'); end >= 0 && waiting.length > 0; end = text.indexOf('\n')) {
      const line = text.slice(0, end);
      text = text.slice(end + 1);
      waiting.shift().done(line);
    }
  };
  service.stdout.setEncoding('utf8');
  service.stdout.on('data', (chunk) => {
    text += chunk;
    lines();
  });
  service.on('exit', (code) => {
    ended = new Error(`the account service ended with ${code}`);
    for (const wait of waiting.splice(0)) wait.fail(ended);
  });
  const nextLine = (limitMs, what) =>
    new Promise((done, fail) => {
      if (ended) return fail(ended);
      const timer = setTimeout(() => fail(new Error(what)), limitMs);
      waiting.push({ done: (line) => (clearTimeout(timer), done(line)), fail: (error) => (clearTimeout(timer), fail(error)) });
      lines();
    });
  const first = await nextLine(60_000, 'the account service did not say where it listens');
  let queue = Promise.resolve();
  const control = (command) => {
    const answered = queue.then(async () => {
      service.stdin.write(`${JSON.stringify(command)}\n`);
      const answer = JSON.parse(await nextLine(60_000, `the account service did not answer ${JSON.stringify(command)}`));
      if (!answer.ok) throw new Error(`the account service refused ${JSON.stringify(command)}: ${answer.error}`);
    });
    queue = answered.catch(() => {});
    return answered;
  };
  return { process: service, origins: JSON.parse(first), control };
}

// The journeys' browser: every address the application asks the desktop to open comes here
// and is noted. It is found on the application's PATH as the desktop's opener (`xdg-open`),
// and each home's desktop settings name it the default program for web and mail addresses,
// which the window's own opener asks the desktop for. With the account service it follows a
// sign-in page to the loopback callback, unless the journey holds it, the way a browser whose
// user approves does; without it, it only notes the address. While the journey breaks it, it
// cannot start at all.
function writeBrowser(work, { follow = false, trustCertificate = null } = {}) {
  const folder = join(work, 'browser');
  mkdirSync(folder, { recursive: true });
  const opened = join(folder, 'opened.txt');
  const hold = join(folder, 'hold');
  const broken = join(folder, 'broken');
  const quote = (text) => `'${String(text).replace(/'/g, `'\\''`)}'`;
  const script = [
    '#!/bin/sh',
    `printf '%s\\n' "$1" >> ${quote(opened)}`,
    `[ -e ${quote(broken)} ] && exit 1`,
    ...(follow
      ? [
          `case "$1" in *'/account/device/'*) ;; *) exit 0 ;; esac`,
          `[ -e ${quote(hold)} ] && exit 0`,
          `( curl --silent --location --max-time 60 ${trustCertificate ? `--cacert ${quote(trustCertificate)} ` : ''}"$1" > /dev/null 2>&1 & )`,
        ]
      : []),
    'exit 0',
    '',
  ].join('\n');
  const program = join(folder, 'xdg-open');
  writeFileSync(program, script, { mode: 0o755 });
  return {
    folder,
    program,
    opened: () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []),
    hold: (held) => (held ? writeFileSync(hold, '') : rmSync(hold, { force: true })),
    fail: (failing) => (failing ? writeFileSync(broken, '') : rmSync(broken, { force: true })),
  };
}

const k_browser_schemes = ['http', 'https', 'mailto'];

// The journeys' browser as the default program of one home's desktop.
function registerBrowser(folders, browser) {
  const applications = join(folders.share, 'applications');
  mkdirSync(applications, { recursive: true });
  const types = k_browser_schemes.map((scheme) => `x-scheme-handler/${scheme}`);
  writeFileSync(
    join(applications, 'journey-browser.desktop'),
    ['[Desktop Entry]', 'Type=Application', 'Name=Journey Browser', `Exec=${browser.program} %u`, 'NoDisplay=true',
      `MimeType=${types.join(';')};`, ''].join('\n'),
  );
  writeFileSync(
    join(folders.config, 'mimeapps.list'),
    ['[Default Applications]', ...types.map((type) => `${type}=journey-browser.desktop`), ''].join('\n'),
  );
}

// The first report a sanitizer left in the log, with the lines that follow it, or null. The
// application is started by the driver, which never says how it ended, so an instrumented build's
// report of a leak or of a fault while it shut down is only seen here.
function sanitizerReport(file) {
  const lines = readFileSync(file, 'utf8').split('\n');
  const first = lines.findIndex((line) => /==\d+==ERROR: \w+Sanitizer|: runtime error: /.test(line));
  return first < 0 ? null : lines.slice(first, first + 40).join('\n');
}

async function run(argv) {
  const flags = options(argv);
  const { journey, executable, work, language, theme, component, 'no-git': noGit } = flags;
  if (!journeys[journey]) {
    console.error(`unknown journey ${journey}; known: ${Object.keys(journeys).join(', ')}`);
    process.exit(2);
  }
  rmSync(work, { recursive: true, force: true });
  const shotsFolder = join(work, 'shots');
  mkdirSync(shotsFolder, { recursive: true });
  // What the run started ends with it, whatever ends it.
  const started = [];
  process.on('exit', () => {
    for (const child of started) if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  });
  // The display starts at once; the rest of the run's own preparation goes on meanwhile.
  const display = startDisplay(work);
  const log = openSync(join(work, 'driver.log'), 'w');
  const token = randomBytes(32).toString('hex');
  const extraEnv = {};
  if (noGit === 'yes') {
    extraEnv.PATH = pathWithoutGit(join(work, 'path-without-git'));
    // The application also looks at Git's usual places outside the path; not in this run.
    extraEnv.CORVANE_DESKTOP_ACCEPTANCE_NO_GIT = '1';
  }
  // The web process sandbox cannot start as root; only these test runs do so.
  if (process.getuid?.() === 0) extraEnv.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS = '1';
  let folders = homeFolders(work);
  const envFor = (shown) => ({ ...homeEnv(shown, { language, theme, token }), ...extraEnv });

  // Every program from here on runs on the run's display and bus.
  for (const name of ['DBUS_SESSION_BUS_PID', 'DBUS_SESSION_BUS_WINDOWID', 'DBUS_STARTER_ADDRESS', 'DBUS_STARTER_BUS_TYPE']) {
    delete process.env[name];
  }
  Object.assign(process.env, await display.up);
  mark('the display and the session bus are up');
  const helpers = [];
  // The account service reaches the keyring on the bus too.
  const serviceStarted = flags['account-service'] ? startAccountService(flags['account-service'], work, log) : null;
  const keyring = flags.keyring === 'yes' ? startKeyring(work, log) : null;
  const managed = startWindowManager(envFor(folders), log);
  let account = null;
  let browser = null;
  if (serviceStarted) {
    const service = await serviceStarted;
    helpers.push(service.process);
    mark('the account service listens');
    const { serviceOrigin, websiteOrigin, syncOrigin, trustCertificate } = service.origins;
    browser = writeBrowser(work, { follow: true, trustCertificate });
    Object.assign(extraEnv, {
      CORVANE_ACCOUNT_SERVICE_ORIGIN: serviceOrigin,
      CORVANE_ACCOUNT_WEBSITE_ORIGIN: websiteOrigin,
      CORVANE_ACCOUNT_SYNC_ORIGIN: syncOrigin,
      ...(trustCertificate ? { CORVANE_ACCOUNT_TRUST_CERTIFICATE: trustCertificate } : {}),
    });
    account = { ...service.origins, browser, control: service.control };
  } else {
    // No journey talks to a real account service: without the loopback one, the account's
    // addresses lead to a loopback port where nothing listens, as on a computer offline.
    const offline = 'https://127.0.0.1:9';
    Object.assign(extraEnv, {
      CORVANE_ACCOUNT_SERVICE_ORIGIN: offline,
      CORVANE_ACCOUNT_WEBSITE_ORIGIN: offline,
      CORVANE_ACCOUNT_SYNC_ORIGIN: offline,
    });
  }
  browser ??= writeBrowser(work);
  extraEnv.PATH = `${browser.folder}:${extraEnv.PATH ?? process.env.PATH}`;
  registerBrowser(folders, browser);
  const driverStarted = startDriver({ env: envFor(folders), log, mark });
  // Each is waited for even when another failed, so that none is left running unseen.
  const [keyringUp, managerUp, driverUp] = await Promise.allSettled([keyring, managed, driverStarted]);
  for (const up of [keyringUp, managerUp, driverUp]) if (up.status === 'fulfilled' && up.value) started.push(up.value.process ?? up.value);
  started.push(...helpers);
  for (const up of [keyringUp, managerUp, driverUp]) if (up.status === 'rejected') throw up.reason;
  if (keyringUp.value) {
    helpers.push(keyringUp.value);
    mark('the keyring answers');
  }
  const manager = managerUp.value;
  mark('the window manager manages the screen');
  let unwatch = watchStartup(folders.smoke);
  let session = await startSession({ binary: executable, env: envFor(folders), log, mark, driver: driverUp.value });
  const shotWriter = startShotWriter();
  // The application reads the quit file once per run: after a quit the journey asked for
  // itself (and the application may have answered with its leave dialog), only the driver ends it.
  let quitRequested = false;
  const quit = async () => {
    // The quit file ends the application the way a test ends it; the driver follows once the
    // application has ended, so a restart never meets the last run still writing.
    if (!quitRequested) {
      writeFileSync(join(folders.smoke, 'quit'), token);
      await session.ended(executable);
    }
    unwatch();
    mark('the application has ended');
    await session.end();
    mark('the driver has ended');
  };
  let shots = 0;
  const context = {
    browser: session.browser,
    home: folders.home,
    data: folders.data,
    config: folders.config,
    component: component ? resolve(component) : null,
    work,
    language,
    theme,
    screen: k_screen,
    // The loopback account service, when the run has it, with the journeys' browser.
    account,
    // The journeys' browser: `opened()` lists the addresses it was asked to open.
    opener: browser,
    // Notes a step of the journey in its timeline.
    mark,
    // Asks the application to quit, as a test run does, without waiting for it.
    requestQuit() {
      quitRequested = true;
      writeFileSync(join(folders.smoke, 'quit'), token);
    },
    // Quits and starts the application again, on the same folders or on another home's
    // (`home` names it: "2" is the second home, with folders of its own).
    async restart({ home = '' } = {}) {
      await quit();
      folders = homeFolders(work, home);
      // A home started again still holds the quit file of its last run, which would end the
      // new run at once.
      rmSync(join(folders.smoke, 'quit'), { force: true });
      rmSync(join(folders.smoke, 'startup.json'), { force: true });
      unwatch = watchStartup(folders.smoke);
      registerBrowser(folders, browser);
      quitRequested = false;
      session = await startSession({ binary: executable, env: envFor(folders), log, mark });
      started.push(session.driver);
      Object.assign(context, { browser: session.browser, home: folders.home, data: folders.data, config: folders.config });
      return context.browser;
    },
    // The desktop's file chooser of this title: waits for it, or types a path and accepts it.
    waitForChooser,
    answerChooser,
    // Takes a screenshot of the whole screen; its file is written while the journey goes on.
    async shot(name) {
      shots += 1;
      const file = join(shotsFolder, `${String(shots).padStart(2, '0')}-${name}-${language}-${theme}.png`);
      // The whole screen as the X server shows it: the window with its real painting, once the
      // page has drawn what it shows now.
      await context.browser
        .executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())))
        .catch(() => {});
      shotWriter.write(file, await screenDump());
      mark(`screenshot ${name}`);
    },
  };
  let failed = null;
  try {
    await journeys[journey](context);
    mark('the journey is done');
  } catch (error) {
    failed = error;
    await context.shot('failure').catch(() => {});
    await sayWhatIsShown(context.browser).catch(() => {});
  } finally {
    await quit();
    manager.kill('SIGTERM');
    for (const helper of helpers) helper.kill('SIGTERM');
  }
  try {
    await shotWriter.finish();
    mark('the screenshots are written');
  } catch (error) {
    failed ??= error;
  }
  await display.end();
  mark('the display has ended');
  const report = sanitizerReport(join(work, 'driver.log'));
  if (report) failed ??= new Error(`the application left a sanitizer report in driver.log:\n${report}`);
  writeFileSync(join(work, 'timeline.txt'), `${timeline.join('\n')}\n`);
  console.log(`the journey's timeline:\n${timeline.join('\n')}`);
  if (failed) {
    console.error(`FAIL: journey ${journey} (${language}, ${theme}): ${failed.stack ?? failed}`);
    process.exit(1);
  }
  console.log(`journey ${journey} (${language}, ${theme}) passed; screenshots in ${shotsFolder}`);
}

const argv = process.argv.slice(2);
if (argv.length < 3 || !existsSync(argv[1])) {
  console.error('usage: node run.mjs <journey> <corvane executable> <work folder> [--language zh-CN] [--theme dark]');
  process.exit(2);
}
// A run that hangs past its bound ends here, before the test's own time-out would end it
// without a word; what it started ends with it.
setTimeout(() => {
  mark('the run took too long');
  console.error(`FAIL: journey ${argv[0]} did not end in time; its timeline:\n${timeline.join('\n')}`);
  process.exit(1);
}, 880_000).unref();
try {
  await run(argv);
} catch (error) {
  console.error(`FAIL: journey ${argv[0]} could not run: ${error.stack ?? error}\nits timeline:\n${timeline.join('\n')}`);
  process.exit(1);
}

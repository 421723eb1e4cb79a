// Drives a WebKitGTK program through WebKitWebDriver: starts the driver on a free loopback
// port, opens a session on the given browser binary, and ends both again. Every wait is
// bounded, and waits on what it waits for rather than on time.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync, readlinkSync, realpathSync } from 'node:fs';
import { createServer } from 'node:net';
import { driverReady, newSession } from './webdriver.mjs';

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The inodes of the sockets a process holds open.
function socketInodes(pid) {
  const inodes = new Set();
  try {
    for (const fd of readdirSync(`/proc/${pid}/fd`)) {
      const found = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (found) inodes.add(found[1]);
    }
  } catch {
    // the process has ended, or closed the descriptor while it was read
  }
  return inodes;
}

// Whether this process itself listens on the TCP port: a port that was free a moment ago can be
// taken by another run's driver, whose answers must not be mistaken for this one's.
function listensOn(pid, port) {
  const inodes = socketInodes(pid);
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text = '';
    try {
      text = readFileSync(table, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields.length < 10) continue;
      const local = Number.parseInt(fields[1].split(':').pop(), 16);
      if (fields[3] === '0A' && local === port && inodes.has(fields[9])) return true;
    }
  }
  return false;
}

// Answers true once this driver listens on its port and answers, false when it ended first
// (the port was taken in the meantime).
async function waitForDriver(port, child, limitMs) {
  const deadline = Date.now() + limitMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null || child.signalCode !== null) return false;
    if (listensOn(child.pid, port)) {
      try {
        if (await driverReady({ port })) return true;
      } catch {
        // listening, not answering yet
      }
    }
    await pause(100);
  }
  throw new Error('WebKitWebDriver did not start');
}

// Every process below this one, children first.
export function descendants(pid) {
  const found = [];
  let tasks = [];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return found;
  }
  for (const task of tasks) {
    let children = '';
    try {
      children = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8');
    } catch {
      continue;
    }
    for (const child of children.split(/\s+/).filter(Boolean)) found.push(Number(child), ...descendants(Number(child)));
  }
  return found;
}

// Whether a process runs this executable and has not yet ended.
function runs(pid, executable) {
  try {
    if (readlinkSync(`/proc/${pid}/exe`) !== executable) return false;
    return !/^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, 'utf8'));
  } catch {
    return false;
  }
}

// Starts WebKitWebDriver on a free loopback port; `env` is added to its environment, which the
// browser it starts inherits. Answers once it listens on its port and answers there. `mark` is
// told when it does.
export async function startDriver({ env = {}, log, mark = () => {} }) {
  for (let attempt = 1; ; attempt += 1) {
    const port = await freePort();
    const started = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      env: { ...process.env, ...env },
      stdio: ['ignore', log ?? 'ignore', log ?? 'ignore'],
    });
    started.on('error', () => {});
    let up = false;
    try {
      up = await waitForDriver(port, started, 60_000);
    } catch (error) {
      started.kill('SIGTERM');
      throw error;
    }
    if (up) {
      mark(`WebKitWebDriver answers on port ${port}`);
      return { port, process: started };
    }
    if (attempt >= 5) throw new Error(`WebKitWebDriver ended with ${started.exitCode ?? started.signalCode}`);
  }
}

// `binary` is started by the driver with `args`: the driver `startDriver` answered, or one
// started here with `env` added to its environment. `mark` is told when the session has the
// browser's page.
export async function startSession({ binary, args = [], env = {}, log, mark = () => {}, driver: given = null }) {
  const { port, process: driver } = given ?? (await startDriver({ env, log, mark }));
  try {
    const browser = await newSession({ port, capabilities: { 'webkitgtk:browserOptions': { binary, args } } });
    mark('the session has the application\'s page');
    if (process.env.CORVANE_JOURNEY_TRACE) {
      const sent = [];
      browser.on('command', ({ command }) => sent.push([command, Date.now()]));
      browser.on('result', ({ command, result }) => {
        const at = sent.findIndex(([name]) => name === command);
        const [, start] = at >= 0 ? sent.splice(at, 1)[0] : [command, Date.now()];
        mark(`  ${command} ${Date.now() - start} ms${result?.error ? ' (error)' : ''}`);
      });
    }
    const end = async () => {
      await browser.deleteSession().catch(() => {});
      driver.kill('SIGTERM');
    };
    // Waits until no process of this executable runs below the driver any more: the browser
    // the session started has ended by itself.
    const ended = async (executable, limitMs = 60_000) => {
      const program = realpathSync(executable);
      const deadline = Date.now() + limitMs;
      while (Date.now() < deadline) {
        if (!descendants(driver.pid).some((pid) => runs(pid, program))) return true;
        await pause(25);
      }
      return false;
    };
    return { browser, end, ended, driver };
  } catch (error) {
    driver.kill('SIGTERM');
    throw error;
  }
}

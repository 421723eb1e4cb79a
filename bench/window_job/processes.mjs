// The processes of one window, read from /proc: the program itself and the web engine's
// processes below it, each one's resident memory sampled every few milliseconds and its
// high-water mark, and their CPU time on demand.
import { readdirSync, readFileSync } from 'node:fs';

const k_tick_ms = 10; // USER_HZ is 100 on Linux

function read(path) {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return null;
  }
}

// pid, parent pid, name and CPU milliseconds of one process, or null once it is gone.
function stat(pid) {
  const text = read(`/proc/${pid}/stat`);
  if (!text) return null;
  const close = text.lastIndexOf(')');
  const fields = text.slice(close + 2).split(' ');
  return {
    pid,
    ppid: Number(fields[1]),
    name: text.slice(text.indexOf('(') + 1, close),
    cpuMs: (Number(fields[11]) + Number(fields[12])) * k_tick_ms,
    // What its children that it has waited for took (Git, the agents' programs).
    childCpuMs: (Number(fields[13]) + Number(fields[14])) * k_tick_ms,
  };
}

function statusKib(pid, field) {
  const text = read(`/proc/${pid}/status`);
  const match = text?.match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
  return match ? Number(match[1]) : 0;
}

// Which part of the window a process is, from its name (the kernel keeps 15 characters).
function roleOf(name, programName) {
  if (name === programName.slice(0, 15)) return 'program';
  if (name.startsWith('WebKitWebProces')) return 'web';
  if (name.startsWith('WebKitNetworkPr')) return 'network';
  if (name.startsWith('WebKitGPUProces')) return 'gpu';
  return 'other';
}

export class ProcessWatch {
  // `root` is the pid everything of the window descends from (the WebDriver server).
  // The known processes are read every `intervalMs`; the whole process table, for new ones,
  // every `scanMs` (reading all of /proc that often would itself load the machine).
  constructor(root, programName, intervalMs = 20, scanMs = 250) {
    this.root = root;
    this.programName = programName;
    this.known = new Map(); // pid -> { role, name, peakRssKib, hwmKib, cpuMs, childCpuMs }
    this.scanMs = scanMs;
    this.lastScan = 0;
    this.timer = setInterval(() => this.sample(false), intervalMs);
    this.sample();
  }

  descendants() {
    const all = [];
    for (const entry of readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      const info = stat(Number(entry));
      if (info) all.push(info);
    }
    const children = new Map();
    for (const info of all) {
      if (!children.has(info.ppid)) children.set(info.ppid, []);
      children.get(info.ppid).push(info);
    }
    const found = [];
    const walk = (pid) => {
      for (const child of children.get(pid) ?? []) {
        found.push(child);
        walk(child.pid);
      }
    };
    walk(this.root);
    return found;
  }

  sample(scan = true) {
    const now = Date.now();
    let infos;
    if (scan || now - this.lastScan >= this.scanMs) {
      infos = this.descendants();
      this.lastScan = now;
    } else {
      infos = [...this.known.keys()].map(stat).filter(Boolean);
    }
    for (const info of infos) {
      let entry = this.known.get(info.pid);
      if (!entry) {
        entry = { role: roleOf(info.name, this.programName), name: info.name, peakRssKib: 0, hwmKib: 0, cpuMs: 0, childCpuMs: 0 };
        this.known.set(info.pid, entry);
      }
      entry.peakRssKib = Math.max(entry.peakRssKib, statusKib(info.pid, 'VmRSS'));
      entry.hwmKib = Math.max(entry.hwmKib, statusKib(info.pid, 'VmHWM'));
      entry.cpuMs = Math.max(entry.cpuMs, info.cpuMs);
      entry.childCpuMs = Math.max(entry.childCpuMs, info.childCpuMs);
    }
  }

  // Per role: the largest high-water mark of its processes, their present resident size and
  // their CPU time so far (processes that ended keep their last sampled figures).
  figures() {
    this.sample();
    const roles = {};
    for (const [pid, entry] of this.known) {
      const role = (roles[entry.role] ??= { processes: 0, peakKib: 0, rssKib: 0, cpuMs: 0, childCpuMs: 0 });
      role.processes += 1;
      role.peakKib = Math.max(role.peakKib, entry.hwmKib, entry.peakRssKib);
      role.rssKib += statusKib(pid, 'VmRSS');
      role.cpuMs += entry.cpuMs;
      role.childCpuMs += entry.childCpuMs;
    }
    return roles;
  }

  stop() {
    clearInterval(this.timer);
  }
}

// What the benchmark puts into the page: every call the page makes through its message handler
// (command, start, end), every click on an element with a test id, every change of a count the
// user can see, and the moments the job's milestones are first reached. All times are the
// page's `performance.now()`; the page's clock origin comes back with them.

// Runs in the page, through WebDriver's execute; `skills` is how many the job takes in.
export function installProbe(skills) {
  if (window.__job) return true;
  const bridge = window.webkit?.messageHandlers?.corvane;
  if (!bridge) return false;
  const job = {
    skills,
    origin: performance.timeOrigin,
    calls: [],
    clicks: [],
    progress: [],
    marks: {},
    // When each element the job waits for or clicks next first showed: the page's own part of
    // the time between two of WebDriver's steps.
    seen: {},
    armed: new Set(),
    inflight: 0,
  };
  window.__job = job;

  const text = (selector) => document.querySelector(selector)?.textContent?.trim() ?? '';
  const attribute = (selector, name) => document.querySelector(selector)?.getAttribute(name) ?? '';
  // The counts on screen: found by the running operation, the decision tabs' counts, the
  // batch's progress, the library's total and the list's length.
  const signature = () =>
    [
      text('[data-testid="operation-found"]'),
      [...document.querySelectorAll('.tab-count')].map((node) => node.textContent).join('/'),
      [...document.querySelectorAll('[role="progressbar"][aria-valuenow]')].map((node) => node.getAttribute('aria-valuenow')).join('/'),
      text('[data-testid="skills-total"]'),
      attribute('[data-testid="skills-list"]', 'data-count'),
    ].join('|');
  const tabCount = (key) => document.querySelector(`[data-testid="tab-${key}"] .tab-count`)?.textContent ?? '';
  const ended = (command) => job.calls.filter((call) => call.command === command && call.end !== null);
  const conditions = {
    added: () => {
      const operation = document.querySelector('[data-testid="operation"]');
      return !!operation && ['completed', 'partial'].includes(operation.getAttribute('data-state')) &&
        Number(operation.getAttribute('data-found')) === skills;
    },
    taken: () => tabCount('pending') === '0' && tabCount('managed') === String(skills),
    listed: () =>
      attribute('[data-testid="skills-list"]', 'data-count') === String(skills) &&
      !!document.querySelector('[data-testid="skill-row"]'),
    applied: () =>
      ended('set_skill_applications').length >= skills && !document.querySelector('[data-testid="batch-bar"]'),
    // Every change has come back, nothing else is asked, and the rows on screen show both
    // agents on (from the changes' own answers, or from the list read again).
    settled: () => {
      const applications = ended('set_skill_applications');
      if (applications.length < skills || job.inflight > 0) return false;
      const rows = [...document.querySelectorAll('[data-testid="skill-row"]')];
      return rows.length > 0 &&
        rows.every((row) => row.querySelectorAll('[data-testid^="toggle-"][data-state="enabled"]').length >= 2);
    },
  };
  const watched = ['add-source-dialog', 'field-path', 'add-source-submit', 'operation', 'area-discovery',
    'candidates-check-all', 'discovery-batch', 'batch-manage', 'managed-next', 'area-skills', 'skills-list',
    'skill-row', 'skills-check-all', 'batch-bar', 'batch-apply'];
  let last = '';
  const check = () => {
    const now = performance.now();
    for (const id of watched) {
      if (!(id in job.seen) && document.querySelector(`[data-testid="${id}"]`)) job.seen[id] = now;
    }
    const current = signature();
    if (current !== last) {
      job.progress.push({ t: now, counts: current });
      last = current;
    }
    for (const name of job.armed) {
      if (conditions[name]()) {
        job.marks[name] = now;
        job.armed.delete(name);
      }
    }
  };
  job.arm = (name) => {
    job.armed.add(name);
    check();
  };
  new MutationObserver(check).observe(document.documentElement, {
    subtree: true,
    childList: true,
    attributes: true,
    characterData: true,
  });
  document.addEventListener(
    'click',
    (event) => {
      const target = event.target instanceof Element ? event.target.closest('[data-testid]') : null;
      job.clicks.push({ t: performance.now(), id: target?.getAttribute('data-testid') ?? '' });
    },
    true,
  );
  const post = bridge.postMessage.bind(bridge);
  bridge.postMessage = (message) => {
    let command = '?';
    try {
      // The window's bridge sends the call's text with the page's token and the call's number.
      command = JSON.parse(typeof message === 'string' ? message : message.text).command;
    } catch {
      // not a command
    }
    const call = { command, start: performance.now(), end: null, ok: true };
    job.calls.push(call);
    job.inflight += 1;
    return post(message).then(
      (reply) => {
        call.end = performance.now();
        job.inflight -= 1;
        setTimeout(check, 0);
        return reply;
      },
      (error) => {
        call.end = performance.now();
        call.ok = false;
        job.inflight -= 1;
        setTimeout(check, 0);
        throw error;
      },
    );
  };
  check();
  return true;
}

// Runs in the page: waits until the milestone is reached (the probe arms it first), and
// answers its time.
export function waitForMark(name, done) {
  const job = window.__job;
  if (!(name in job.marks)) job.arm(name);
  const look = () => {
    if (name in job.marks) done(job.marks[name]);
    else setTimeout(look, 2);
  };
  look();
}

// Runs in the page: what the probe recorded.
export function probeRecord() {
  const { origin, calls, clicks, progress, marks, seen } = window.__job;
  return { origin, calls, clicks, progress, marks, seen };
}

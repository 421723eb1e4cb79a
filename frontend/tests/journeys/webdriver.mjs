// A small WebDriver client (W3C classic: HTTP and JSON) for WebKitWebDriver, with the commands
// the journeys and the window benchmarks use, in the same words and with the same behaviour as
// the larger clients they were first written for:
//
// - `browser.$(selector)` answers at once and looks the element up when a command first needs
//   it; the answer is chainable (`browser.$(a).$(b).click()`) and can be awaited for the
//   element itself. A command on an element not found yet waits for it as `waitForExist` does
//   (5 s), then fails naming the selector. `isExisting` and `isDisplayed` only look.
// - An element the page replaced (a stale reference) is found again by its selectors, from the
//   outermost one, and the command is sent once more.
// - `waitUntil` asks its condition at once and then every `interval` (100 ms) until it answers
//   something true or `timeout` (5 s) has passed. A condition that throws is asked again; when
//   the time is up with the last answer an error, the wait fails with that error's message.
// - Errors from the driver carry its error name and message.
//
// Every request has a bound, so that a driver that stops answering fails the command.
import { EventEmitter } from 'node:events';
import { writeFile } from 'node:fs/promises';
import { Agent, request } from 'node:http';

const k_element = 'element-6066-11e4-a52e-4f735466cecf';
const k_wait = { timeout: 5_000, interval: 100 };
const k_request_ms = 120_000;

// The names of the keys WebDriver knows by a code point of its own.
const k_keys = {
  NULL: '\uE000',
  Cancel: '\uE001',
  Help: '\uE002',
  Backspace: '\uE003',
  Tab: '\uE004',
  Clear: '\uE005',
  Return: '\uE006',
  Enter: '\uE007',
  Shift: '\uE008',
  Control: '\uE009',
  Alt: '\uE00A',
  Pause: '\uE00B',
  Escape: '\uE00C',
  Space: '\uE00D',
  PageUp: '\uE00E',
  PageDown: '\uE00F',
  End: '\uE010',
  Home: '\uE011',
  ArrowLeft: '\uE012',
  ArrowUp: '\uE013',
  ArrowRight: '\uE014',
  ArrowDown: '\uE015',
  Insert: '\uE016',
  Delete: '\uE017',
  Semicolon: '\uE018',
  Equals: '\uE019',
  Meta: '\uE03D',
  Command: '\uE03D',
  ...Object.fromEntries(Array.from({ length: 12 }, (_, index) => [`F${index + 1}`, String.fromCharCode(0xe031 + index)])),
};

const pause = (ms) => new Promise((done) => setTimeout(done, ms));

export class WebDriverError extends Error {
  constructor(name, message, { method, path } = {}) {
    super(`${name}${message ? `: ${message}` : ''}${method ? ` (${method} ${path})` : ''}`);
    this.name = name;
  }
}

const isStale = (error) => error?.name === 'stale element reference' || /stale element/i.test(String(error?.message ?? ''));

// Whether an error says that a wait ran out of time: an element not found after such a wait is
// not looked for once more by a retry.
function waited(error) {
  return Boolean(error?.waited);
}

// Asks `condition` until it answers something true, which is then the answer.
function waitUntil(condition, { timeout = k_wait.timeout, interval = k_wait.interval, timeoutMsg } = {}) {
  if (typeof condition !== 'function') throw new Error('Condition is not a function');
  if (typeof timeout !== 'number') timeout = k_wait.timeout;
  if (typeof interval !== 'number') interval = k_wait.interval;
  return new Promise((resolve, reject) => {
    const start = Date.now();
    let asked = 0;
    let ticks = 0;
    let last = null;
    let next = null;
    let over = false;
    const fail = () => {
      over = true;
      clearTimeout(next);
      clearTimeout(bound);
      if (last) {
        const error = new Error(`waitUntil condition failed with the following reason: ${last?.message ?? last}`);
        error.cause = last;
        reject(error);
      } else {
        // A message made by a function is made now, when the wait has run out: it can say what
        // the page shows at that moment (an error that appeared meanwhile, say).
        const fallback = `waitUntil condition timed out after ${timeout}ms`;
        const timedOut = (message) => reject(Object.assign(new Error(message), { waited: true }));
        if (typeof timeoutMsg === 'function') {
          Promise.resolve()
            .then(timeoutMsg)
            .then(timedOut, () => timedOut(fallback));
        } else {
          timedOut(timeoutMsg ?? fallback);
        }
      }
    };
    const answered = (error, value) => {
      if (over) return;
      last = error;
      asked += 1;
      if (!error && value) {
        over = true;
        clearTimeout(bound);
        resolve(value);
        return;
      }
      // The next question keeps to the interval's rhythm from the start.
      const late = Date.now() - start - ticks * interval;
      ticks += 1;
      const delay = Math.max(0, interval - late);
      if (Date.now() - start + delay <= timeout) next = setTimeout(ask, delay);
      else fail();
    };
    const ask = () => {
      let result;
      try {
        result = condition();
      } catch (error) {
        answered(error ?? new Error('the condition failed'));
        return;
      }
      Promise.resolve(result).then(
        (value) => answered(null, value),
        (error) => answered(error ?? new Error('the condition failed')),
      );
    };
    // The bound holds even while a question is still out, once one was answered.
    const bound = setTimeout(() => {
      if (asked > 0 && !over) fail();
    }, timeout);
    ask();
  });
}

// How a selector is looked up: `=text` and `a=text` a link by its text, `*=text` and `a*=text`
// by a part of it, a path an XPath expression, anything else a CSS selector.
function strategy(selector) {
  if (typeof selector !== 'string' || selector.length === 0) throw new Error(`not a selector: ${selector}`);
  const link = /^(?:a)?(\*)?=(.+)$/s.exec(selector);
  if (link) return { using: link[1] ? 'partial link text' : 'link text', value: link[2] };
  if (['/', '(', '../', './', '*/'].some((start) => selector.startsWith(start))) return { using: 'xpath', value: selector };
  // Other forms of "element with this text" read the same and would silently be taken for CSS.
  if (/^[a-z0-9-]*(?:[.#][\w-]+)?(?:\[[\w-]+(?:=["'][\w\-. ]+["'])?\])?\.?\*?=/i.test(selector)) {
    throw new Error(`the selector ${selector} is not understood here`);
  }
  return { using: 'css selector', value: selector };
}

// An element reference as the page hands it to scripts.
async function scriptArgument(arg) {
  const element = arg instanceof Chained ? arg.element : arg;
  if (!(element instanceof Element)) return arg;
  if (!element.id) await element.lookUp();
  if (!element.id)
    throw new Error(
      `The element with selector "${element.selector}" you are trying to pass into the execute method wasn't found`,
    );
  return { [k_element]: element.id };
}

const scriptOf = (script) => (typeof script === 'function' ? `return (${script}).apply(null, arguments)` : script);

// What `$` answers: the element, chainable before it is found.
class Chained {
  constructor(element) {
    this.element = element;
  }

  then(resolve, reject) {
    return Promise.resolve(this.element).then(resolve, reject);
  }

  catch(reject) {
    return this.then(undefined, reject);
  }

  get selector() {
    return this.element.selector;
  }
}

class Element {
  constructor(browser, selector, parent, index = undefined, id = null) {
    this.browser = browser;
    this.selector = selector;
    this.parent = parent;
    this.index = index;
    this.id = id;
    // Whether it was looked up once; a command on an element not found waits for it after that.
    this.looked = id !== null;
  }

  get elementId() {
    return this.id;
  }

  // Where a lookup below this element goes.
  scope(id) {
    return `/element/${id}`;
  }

  // The elements the parent holds at this moment that match the selector.
  async matches() {
    const { using, value } = strategy(this.selector);
    if (this.parent instanceof Element) {
      return this.parent.command('$$', (id) => this.browser.find(this.parent.scope(id), using, value, true));
    }
    return this.browser.find('', using, value, true);
  }

  // Looks the element up once; answers whether it was found.
  async lookUp() {
    this.looked = true;
    if (this.index !== undefined) {
      const all = await this.matches();
      this.id = all[this.index] ?? null;
      return this.id !== null;
    }
    const { using, value } = strategy(this.selector);
    this.id =
      this.parent instanceof Element
        ? await this.parent.command('$', (id) => this.browser.find(this.parent.scope(id), using, value, false))
        : await this.browser.find('', using, value, false);
    return this.id !== null;
  }

  // `timedOut`: the element was waited for as long as a wait may take.
  notFound(command, timedOut = true) {
    const at = this.index === undefined ? '' : ` at index ${this.index}`;
    const error = new Error(
      `Can't call ${command} on element with selector "${this.selector}"${at} because element wasn't found`,
    );
    return Object.assign(error, { waited: timedOut });
  }

  // The element's reference for `command`: looked up the first time, else waited for.
  async need(command) {
    if (this.id) return this.id;
    if (!this.looked && (await this.lookUp())) return this.id;
    try {
      await this.waitForExist();
    } catch (error) {
      throw this.notFound(command, waited(error));
    }
    return this.id;
  }

  // Finds this element and the ones it was found in again, from the outermost one.
  async findAgain(command) {
    const chain = [];
    for (let element = this; element instanceof Element && element.id; element = element.parent) chain.unshift(element);
    for (const element of chain) {
      element.id = null;
      element.looked = true;
      if (element.index) {
        // An element of a list is the one at its place in the list, once there are as many.
        const found = await waitUntil(async () => (await element.matches())[element.index], {
          timeout: k_wait.timeout,
          timeoutMsg: `Index out of bounds! $$(${element.selector}) returned fewer elements.`,
        }).catch((error) => {
          throw waited(error) ? element.notFound(element === this ? command : '$') : error;
        });
        element.id = found;
      } else {
        await element.lookUp();
        if (!element.id) await element.need(element === this ? command : '$');
      }
    }
  }

  // Sends a command on this element: waits for it when it was not found, waits for it to take
  // clicks when the driver says it cannot, and finds it again once when the page replaced it.
  async command(name, send, { wait = true } = {}) {
    if (wait) await this.need(name);
    else if (!this.id) await this.lookUp();
    try {
      try {
        return await send(this.id);
      } catch (error) {
        if (error?.name !== 'element not interactable') throw error;
        try {
          await this.waitForClickable();
          return await send(this.id);
        } catch {
          const html = await this.browser.execute((element) => element.outerHTML, this).catch(() => `("${this.selector}")`);
          throw new WebDriverError('element did not become interactable', `Element ${html} did not become interactable`);
        }
      }
    } catch (error) {
      if (!isStale(error) || waited(error)) throw error;
      try {
        await this.findAgain(name);
      } catch (again) {
        if (waited(again) || isStale(again)) throw again;
        throw error;
      }
      return send(this.id);
    }
  }

  $(selector) {
    return new Chained(new Element(this.browser, selector, this));
  }

  async $$(selector) {
    const { using, value } = strategy(selector);
    const ids = await this.command('$$', (id) => this.browser.find(this.scope(id), using, value, true));
    return ids.map((id, index) => new Element(this.browser, selector, this, index, id));
  }

  click() {
    return this.command('click', async (id) => {
      try {
        return await this.browser.send('elementClick', 'POST', `/element/${id}/click`, {});
      } catch (error) {
        // Something else is drawn over it: brought to the middle of the view and clicked again.
        if (!/element click intercepted/i.test(String(error?.name)) && !/element click intercepted/i.test(String(error?.message)))
          throw error;
        await this.scrollIntoView({ block: 'center', inline: 'center' });
        return this.browser.send('elementClick', 'POST', `/element/${id}/click`, {});
      }
    });
  }

  getText() {
    return this.command('getText', (id) => this.browser.send('getElementText', 'GET', `/element/${id}/text`));
  }

  getAttribute(name) {
    return this.command('getAttribute', (id) =>
      this.browser.send('getElementAttribute', 'GET', `/element/${id}/attribute/${encodeURIComponent(name)}`),
    );
  }

  getProperty(name) {
    return this.command('getProperty', (id) =>
      this.browser.send('getElementProperty', 'GET', `/element/${id}/property/${encodeURIComponent(name)}`),
    );
  }

  async getValue() {
    const value = await this.command('getValue', (id) =>
      this.browser.send('getElementProperty', 'GET', `/element/${id}/property/value`),
    );
    return typeof value === 'string' ? value : '';
  }

  getTagName() {
    return this.command('getTagName', (id) => this.browser.send('getElementTagName', 'GET', `/element/${id}/name`));
  }

  isSelected() {
    return this.command('isSelected', (id) => this.browser.send('isElementSelected', 'GET', `/element/${id}/selected`));
  }

  isEnabled() {
    return this.command('isEnabled', (id) => this.browser.send('isElementEnabled', 'GET', `/element/${id}/enabled`));
  }

  // Whether the page draws it: not hidden by its style, its opacity or content visibility.
  // An element not found is not shown.
  isDisplayed() {
    return this.command(
      'isDisplayed',
      async (id) => {
        if (!id) return false;
        return this.browser
          .execute((element) => {
            const style = getComputedStyle(element);
            if (typeof element.checkVisibility === 'function' && style.display !== 'contents') {
              return element.checkVisibility({ contentVisibilityAuto: true, opacityProperty: true, visibilityProperty: true });
            }
            return null;
          }, this)
          .then((shown) => shown ?? this.browser.send('isElementDisplayed', 'GET', `/element/${id}/displayed`));
      },
      { wait: false },
    );
  }

  // Whether a click would reach it: shown, in the view or brought there, not covered by
  // another element at its middle, and not disabled.
  async isClickable() {
    if (!(await this.isDisplayed())) return false;
    return this.command(
      'isClickable',
      () =>
        this.browser.execute((element) => {
          const covered = () => {
            const box = element.getBoundingClientRect();
            const first = element.getClientRects()[0];
            const points = [[box.left + element.clientWidth / 2, box.top + element.clientHeight / 2]];
            if (first) points.push([first.left + first.width / 2, first.top + first.height / 2]);
            return !points.some(([x, y]) => {
              const hit = document.elementFromPoint(x, y);
              return hit === element || element.contains(hit);
            });
          };
          const inView = () => {
            const box = element.getBoundingClientRect();
            const height = window.innerHeight || document.documentElement.clientHeight;
            const width = window.innerWidth || document.documentElement.clientWidth;
            return box.top < height && box.top + box.height > 0 && box.left < width && box.left + box.width > 0;
          };
          let shown = inView() && !covered();
          if (!shown) {
            const { scrollX, scrollY } = window;
            element.scrollIntoView({ block: 'center', inline: 'center' });
            shown = inView() && !covered();
            if (window.scrollX !== scrollX || window.scrollY !== scrollY) window.scroll(scrollX, scrollY);
          }
          return shown && element.disabled !== true;
        }, this),
      { wait: false },
    );
  }

  // Whether the parent holds such an element at this moment.
  async isExisting() {
    return (await this.matches()).length > 0;
  }

  clearValue() {
    return this.command('clearValue', (id) => this.browser.send('elementClear', 'POST', `/element/${id}/clear`, {}));
  }

  addValue(value) {
    if (typeof value !== 'string' && typeof value !== 'number') {
      throw new Error(
        'The setValue/addValue command only take string or number values. If you like to use special characters, use the "keys" command.',
      );
    }
    return this.command('addValue', (id) =>
      this.browser.send('elementSendKeys', 'POST', `/element/${id}/value`, { text: String(value) }),
    );
  }

  async setValue(value) {
    await this.clearValue();
    return this.addValue(value);
  }

  // Chooses the option of this select whose attribute has the value, once it is there.
  selectByAttribute(attribute, value) {
    const wanted = `[normalize-space(@${attribute.trim()}) = "${String(value).trim()}"]`;
    return this.command('selectByAttribute', async (id) => {
      const option = await waitUntil(
        () => this.browser.find(this.scope(id), 'xpath', `./option${wanted}|./optgroup/option${wanted}`, false),
        { timeoutMsg: `Option with attribute "${attribute}=${value}" not found.` },
      );
      return this.browser.send('elementClick', 'POST', `/element/${option}/click`, {});
    });
  }

  // Scrolls it into view and waits until it stands still for two frames.
  scrollIntoView(options = { block: 'start', inline: 'nearest' }) {
    if (options === true) options = { block: 'start', inline: 'nearest' };
    if (options === false) options = { block: 'end', inline: 'nearest' };
    return this.command('scrollIntoView', () =>
      this.browser.executeAsync(
        (element, how, done) => {
          element.scrollIntoView(how);
          let last = element.getBoundingClientRect();
          let still = 0;
          let frames = 0;
          const check = () => {
            frames += 1;
            const now = element.getBoundingClientRect();
            if (now.top === last.top && now.left === last.left) still += 1;
            else [still, last] = [0, now];
            if (still >= 2 || frames >= 60) done();
            else requestAnimationFrame(check);
          };
          requestAnimationFrame(check);
        },
        this,
        options,
      ),
    );
  }

  waitUntil(condition, options) {
    return waitUntil(condition.bind(this), options);
  }

  // Waits until the element is there (or, with `reverse`, gone); answers true.
  async waitForExist({ timeout = k_wait.timeout, interval = k_wait.interval, reverse = false, timeoutMsg } = {}) {
    timeoutMsg ??= `element ("${this.selector}") still ${reverse ? '' : 'not '}existing after ${timeout}ms`;
    let found = [];
    const done = await waitUntil(
      async () => {
        found = await this.matches();
        return reverse !== found.length > (this.index ?? 0);
      },
      { timeout, interval, timeoutMsg },
    );
    if (!reverse) {
      // The element found now is the one later commands use.
      this.id = found[this.index ?? 0];
      this.looked = true;
    }
    return done;
  }

  waitForDisplayed({ timeout = k_wait.timeout, interval = k_wait.interval, reverse = false, timeoutMsg } = {}) {
    timeoutMsg ??= `element ("${this.selector}") still ${reverse ? '' : 'not '}displayed after ${timeout}ms`;
    return waitUntil(async () => reverse !== (await this.isDisplayed()), { timeout, interval, timeoutMsg });
  }

  async waitForEnabled({ timeout = k_wait.timeout, interval = k_wait.interval, reverse = false, timeoutMsg } = {}) {
    timeoutMsg ??= `element ("${this.selector}") still ${reverse ? '' : 'not '}enabled after ${timeout}ms`;
    if (!this.id && !reverse) await this.waitForExist({ timeout, interval, timeoutMsg });
    return waitUntil(async () => reverse !== (await this.isEnabled()), { timeout, interval, timeoutMsg });
  }

  waitForClickable({ timeout = k_wait.timeout, interval = k_wait.interval, reverse = false, timeoutMsg } = {}) {
    timeoutMsg ??= `element ("${this.selector}") still ${reverse ? '' : 'not '}clickable after ${timeout}ms`;
    return waitUntil(async () => reverse !== (await this.isClickable()), { timeout, interval, timeoutMsg });
  }

  async saveScreenshot(file) {
    const data = await this.command('saveScreenshot', (id) =>
      this.browser.send('takeElementScreenshot', 'GET', `/element/${id}/screenshot`),
    );
    const png = Buffer.from(data, 'base64');
    await writeFile(file, png);
    return png;
  }
}

// Every command of an element can be sent to what `$` answered, before it is awaited.
for (const name of Object.getOwnPropertyNames(Element.prototype)) {
  if (
    name === 'constructor' ||
    name in Chained.prototype ||
    typeof Object.getOwnPropertyDescriptor(Element.prototype, name).value !== 'function'
  )
    continue;
  Chained.prototype[name] = function (...args) {
    return this.element[name](...args);
  };
}

// One session of a WebDriver server. It emits `command` before each request and `result` after
// it, with the command's name, as a trace can show them.
class Browser extends EventEmitter {
  constructor({ hostname, port, sessionId, capabilities, agent }) {
    super();
    this.hostname = hostname;
    this.port = port;
    this.sessionId = sessionId;
    this.capabilities = capabilities;
    this.agent = agent;
  }

  // Sends one command of this session and answers its value.
  async send(command, method, path, body) {
    const endpoint = `/session/${this.sessionId}${path}`;
    this.emit('command', { command, method, endpoint, body });
    let answer;
    try {
      answer = await exchange(this, method, endpoint, body);
    } catch (error) {
      this.emit('result', { command, method, endpoint, body, result: { error } });
      throw error;
    }
    const value = answer.body?.value;
    const failed = answer.status !== 200 || Boolean(value?.error);
    this.emit('result', {
      command,
      method,
      endpoint,
      body,
      result: failed ? { error: value?.error ?? answer.status } : answer.body,
    });
    if (!failed) return value ?? null;
    throw new WebDriverError(value?.error ?? `HTTP ${answer.status}`, value?.message ?? '', { method, path });
  }

  // The references of the elements found below `scope` (the document when empty): all of them,
  // or the first one (null when there is none).
  async find(scope, using, value, all) {
    try {
      const name = `findElement${all ? 's' : ''}${scope ? 'FromElement' : ''}`;
      const found = await this.send(name, 'POST', `${scope}/element${all ? 's' : ''}`, { using, value });
      return all ? found.map((reference) => reference[k_element]) : found[k_element];
    } catch (error) {
      if (!all && error.name === 'no such element') return null;
      throw error;
    }
  }

  $(selector) {
    return new Chained(new Element(this, selector, this));
  }

  async $$(selector) {
    const { using, value } = strategy(selector);
    const ids = await this.find('', using, value, true);
    return ids.map((id, index) => new Element(this, selector, this, index, id));
  }

  async execute(script, ...args) {
    return this.send('executeScript', 'POST', '/execute/sync', {
      script: scriptOf(script),
      args: await Promise.all(args.map(scriptArgument)),
    });
  }

  async executeAsync(script, ...args) {
    return this.send('executeAsyncScript', 'POST', '/execute/async', {
      script: scriptOf(script),
      args: await Promise.all(args.map(scriptArgument)),
    });
  }

  waitUntil(condition, options) {
    return waitUntil(condition.bind(this), options);
  }

  pause(ms) {
    return pause(ms);
  }

  // Presses each key and lets them go again, in order: a key's name (`Tab`, `Escape`) or text.
  keys(value) {
    const list = typeof value === 'string' ? [value] : value;
    if (!Array.isArray(list)) throw new Error('"keys" command requires a string or array of strings as parameter');
    const pressed = list.flatMap((entry) =>
      Object.hasOwn(k_keys, entry) ? [k_keys[entry]] : [...new Intl.Segmenter().segment(entry)].map((part) => part.segment),
    );
    const actions = [
      ...pressed.map((key) => ({ type: 'keyDown', value: key })),
      { type: 'pause', duration: 10 },
      ...pressed.map((key) => ({ type: 'keyUp', value: key })),
    ];
    return this.send('performActions', 'POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', parameters: {}, actions }],
    });
  }

  getUrl() {
    return this.send('getUrl', 'GET', '/url');
  }

  url(address) {
    return this.send('navigateTo', 'POST', '/url', { url: address });
  }

  async getWindowSize() {
    const { width, height } = await this.send('getWindowRect', 'GET', '/window/rect');
    return { width, height };
  }

  setWindowSize(width, height) {
    return this.send('setWindowRect', 'POST', '/window/rect', { x: null, y: null, width, height });
  }

  getWindowHandles() {
    return this.send('getWindowHandles', 'GET', '/window/handles');
  }

  setTimeout({ implicit, pageLoad, 'page load': pageLoadSpaced, script } = {}) {
    const timeouts = { implicit, pageLoad: pageLoad ?? pageLoadSpaced, script };
    return this.send(
      'setTimeouts',
      'POST',
      '/timeouts',
      Object.fromEntries(Object.entries(timeouts).filter(([, ms]) => ms !== undefined)),
    );
  }

  async saveScreenshot(file) {
    const png = Buffer.from(await this.send('takeScreenshot', 'GET', '/screenshot'), 'base64');
    await writeFile(file, png);
    return png;
  }

  // Ends the session; its connections close with it.
  async deleteSession() {
    try {
      return await this.send('deleteSession', 'DELETE', '');
    } finally {
      this.agent.destroy();
    }
  }
}

// One request and its answer: the status and the body read as JSON. A connection kept from an
// earlier request that the server closed meanwhile is replaced once.
function exchange({ hostname, port, agent }, method, path, body, again = true) {
  return new Promise((resolve, reject) => {
    const text = body === undefined ? null : JSON.stringify(body);
    const headers = { Accept: 'application/json' };
    if (text !== null)
      Object.assign(headers, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(text) });
    const sent = request({ host: hostname, port, method, path, headers, agent }, (answer) => {
      const chunks = [];
      answer.on('data', (chunk) => chunks.push(chunk));
      answer.on('error', reject);
      answer.on('end', () => {
        const raw = Buffer.concat(chunks).toString('utf8');
        try {
          resolve({ status: answer.statusCode, body: raw ? JSON.parse(raw) : {} });
        } catch {
          reject(new Error(`WebDriver answered ${method} ${path} with what is not JSON: ${raw.slice(0, 200)}`));
        }
      });
    });
    sent.setTimeout(k_request_ms, () =>
      sent.destroy(new Error(`WebDriver did not answer ${method} ${path} in ${k_request_ms / 1000} s`)),
    );
    sent.on('error', (error) => {
      if (again && sent.reusedSocket && error.code === 'ECONNRESET')
        resolve(exchange({ hostname, port, agent }, method, path, body, false));
      else reject(error);
    });
    sent.end(text ?? undefined);
  });
}

// Whether the WebDriver server at `port` answers its status.
export async function driverReady({ hostname = '127.0.0.1', port }) {
  const agent = new Agent({ keepAlive: false });
  try {
    return (await exchange({ hostname, port, agent }, 'GET', '/status')).status === 200;
  } finally {
    agent.destroy();
  }
}

// Opens a session with these capabilities on the WebDriver server at `port`.
export async function newSession({ hostname = '127.0.0.1', port, capabilities }) {
  const agent = new Agent({ keepAlive: true });
  const connection = { hostname, port, agent };
  let answer;
  try {
    answer = await exchange(connection, 'POST', '/session', { capabilities: { alwaysMatch: capabilities, firstMatch: [{}] } });
  } catch (error) {
    agent.destroy();
    throw error;
  }
  const value = answer.body?.value;
  if (answer.status !== 200 || !value?.sessionId) {
    agent.destroy();
    throw new WebDriverError(value?.error ?? `HTTP ${answer.status}`, value?.message ?? 'no session was opened', {
      method: 'POST',
      path: '/session',
    });
  }
  return new Browser({ ...connection, sessionId: value.sessionId, capabilities: value.capabilities });
}

export { waitUntil };

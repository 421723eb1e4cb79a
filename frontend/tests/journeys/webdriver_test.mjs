// The journeys' WebDriver client against WebKitWebDriver and MiniBrowser, on a small page of its
// own that replaces, adds and removes elements the way the application's page does when it
// draws a view again: what the journeys rely on when a click meets a page being redrawn.
//
//   scripts/private-display -- dbus-run-session -- node frontend/tests/journeys/webdriver_test.mjs
import assert from 'node:assert/strict';
import { readFileSync, rmSync } from 'node:fs';
import { mkdtemp } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { startSession } from './driver.mjs';

const k_minibrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

const k_page = `<!doctype html>
<meta charset="utf-8">
<ul id="list"><li class="item">one</li><li class="item">two</li><li class="item">three</li></ul>
<p id="target">first</p>
<div id="box"><a href="#guide">the guide</a> <a href="#other">the other page</a></div>
<select id="choice"><option value="a">A</option><optgroup label="more"><option value="b">B</option></optgroup></select>
<input id="field"> <input id="next"> <input id="check" type="checkbox">
<p id="hidden" style="visibility: hidden">not shown</p>
<script>
  // Draws an element again: the same element, a new node.
  window.redraw = (selector, change = () => {}) => {
    for (const old of document.querySelectorAll(selector)) {
      const fresh = old.cloneNode(true);
      change(fresh);
      old.replaceWith(fresh);
    }
  };
</script>`;

let session = null;
let browser = null;

before(async () => {
  session = await startSession({ binary: k_minibrowser, args: ['--automation'] });
  browser = session.browser;
  await browser.url(`data:text/html;charset=utf-8,${encodeURIComponent(k_page)}`);
});

after(async () => {
  await session?.end();
});

const redraw = (selector, text) =>
  browser.execute(
    (wanted, written) =>
      window.redraw(wanted, (fresh) => {
        if (written !== null) fresh.textContent = written;
      }),
    selector,
    text ?? null,
  );

test('a command on an element the page drew again finds it again and is sent once more', async () => {
  const target = browser.$('#target');
  assert.equal(await target.getText(), 'first');
  await redraw('#target', 'second');
  assert.equal(await target.getText(), 'second');

  // An element of a list is found again at its place in the list.
  const items = await browser.$$('.item');
  assert.equal(items.length, 3);
  await redraw('.item', null);
  await browser.execute(() => {
    document.querySelectorAll('.item')[1].textContent = 'two again';
  });
  assert.equal(await items[1].getText(), 'two again');

  // An element found below one the page drew again: both are found again, the outer one first.
  const box = browser.$('#box');
  const link = await box.$('a=the guide');
  assert.match(await link.getAttribute('href'), /#guide$/);
  await redraw('#box');
  await link.click();
  assert.ok((await browser.getUrl()).endsWith('#guide'), 'the link was followed');
  await box.$('*=other').click();
  assert.ok((await browser.getUrl()).endsWith('#other'), 'the link found by part of its text was followed');
});

test('a command waits for an element that appears, and names one that never does', async () => {
  await browser.execute(() => {
    setTimeout(() => {
      const late = document.createElement('button');
      late.id = 'late';
      late.onclick = () => {
        late.textContent = 'clicked';
      };
      late.textContent = 'late';
      document.body.append(late);
    }, 300);
  });
  const late = browser.$('#late');
  assert.equal(await late.isExisting(), false, 'isExisting only looks');
  await late.click();
  assert.equal(await late.getText(), 'clicked');
  await assert.rejects(
    browser.$('#never').getText(),
    /^Error: Can't call getText on element with selector "#never" because element wasn't found$/,
  );
  assert.equal(await browser.$('#never').isDisplayed(), false);
});

test('waits end on their condition, and say why when it never held', async () => {
  await browser.execute(() => setTimeout(() => document.getElementById('late').remove(), 200));
  assert.equal(await browser.$('#late').waitForExist({ reverse: true, timeout: 10_000 }), true);
  assert.equal(await browser.$('#late').isExisting(), false);

  let asked = 0;
  const answer = await browser.waitUntil(
    () => {
      asked += 1;
      if (asked < 3) throw new Error('not yet');
      return 'ready';
    },
    { interval: 10 },
  );
  assert.equal(answer, 'ready', 'a condition that threw is asked again');
  await assert.rejects(
    browser.waitUntil(() => false, { timeout: 300, interval: 50, timeoutMsg: 'it never held' }),
    /^Error: it never held$/,
  );
  // A message made by a function says what holds when the time has run out.
  let shown = 'nothing yet';
  setTimeout(() => (shown = 'an error appeared'), 100);
  await assert.rejects(
    browser.waitUntil(() => false, { timeout: 300, interval: 50, timeoutMsg: async () => `not done: ${shown}` }),
    /^Error: not done: an error appeared$/,
  );
  await assert.rejects(
    browser.waitUntil(
      () => {
        throw new Error('still broken');
      },
      { timeout: 300, interval: 50 },
    ),
    /waitUntil condition failed with the following reason: still broken/,
  );
});

test('fields, choices, keys and scripts', async () => {
  const field = browser.$('#field');
  await field.setValue('typed first');
  await field.setValue('/home/someone/skills');
  assert.equal(await field.getValue(), '/home/someone/skills', 'setValue replaces what the field held');
  await field.click();
  await browser.keys(['Tab']);
  assert.equal(await browser.execute(() => document.activeElement.id), 'next');

  const choice = browser.$('#choice');
  await choice.selectByAttribute('value', 'b');
  assert.equal(await choice.getValue(), 'b', 'an option inside a group is chosen too');

  const check = browser.$('#check');
  assert.equal(await check.isSelected(), false);
  await check.click();
  assert.equal(await check.isSelected(), true);
  assert.equal(await check.isEnabled(), true);

  assert.equal(await browser.$('#target').isDisplayed(), true);
  assert.equal(await browser.$('#hidden').isDisplayed(), false);

  assert.equal(await browser.execute((prefix, element) => `${prefix}${element.id}`, 'element ', field), 'element field');
  assert.equal(await browser.executeAsync((value, done) => setTimeout(() => done(value * 2), 10), 21), 42);
  await assert.rejects(
    browser.execute(() => {
      throw new Error('thrown in the page');
    }),
    (error) => error.name === 'javascript error' && /javascript error/.test(error.message),
  );
  assert.deepEqual(Object.keys(await browser.getWindowSize()).sort(), ['height', 'width']);
  assert.equal((await browser.getWindowHandles()).length, 1);
});

test('what the window benchmarks and the look script send', async () => {
  await browser.setTimeout({ script: 1_000 });
  await assert.rejects(
    browser.executeAsync(() => {}),
    (error) => error.name === 'script timeout',
    'the script time-out is the one set',
  );
  await browser.setTimeout({ script: 30_000 });
  await browser.setWindowSize(900, 700);
  const file = join(await mkdtemp(join(tmpdir(), 'webdriver-test-')), 'page.png');
  await browser.saveScreenshot(file);
  assert.deepEqual([...readFileSync(file).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47], 'the screenshot is a PNG');
  rmSync(dirname(file), { recursive: true, force: true });
});

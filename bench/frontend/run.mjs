// The front end's figures: the size of the page built into the executable, and how long the
// page takes from its start to a drawn library of 5,000 skills, against the same page with
// 24 skills, plus one search over the 5,000. The page answers from its made-up data in
// WebKit's MiniBrowser (the same engine as the window), so the back end's time is not in it.
//
//   xvfb-run -a node bench/frontend/run.mjs <built page folder> [repetitions]
import { createServer } from 'node:http';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { gzipSync } from 'node:zlib';
import { startSession } from '../../frontend/tests/journeys/driver.mjs';

const [page, productionPage, repetitionsText = '5'] = process.argv.slice(2);
const repetitions = Number(repetitionsText);

function sizes(folder) {
  let raw = 0;
  let compressed = 0;
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (!statSync(path).isFile()) continue;
    const bytes = readFileSync(path);
    raw += bytes.length;
    compressed += gzipSync(bytes, { level: 9 }).length;
  }
  return { raw, compressed };
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
const server = createServer((request, response) => {
  const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
  try {
    const body = readFileSync(join(page, path));
    response.writeHead(200, { 'content-type': types[extname(path)] ?? 'application/octet-stream' });
    response.end(body);
  } catch {
    response.writeHead(404);
    response.end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}/dev/index.html`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const { browser, end } = await startSession({
  binary: '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
  args: ['--automation'],
});
try {
  await browser.setWindowSize(1360, 860);
  const rendered = async (count) => {
    await browser.url(`${base}?skills=${count}`);
    return browser.executeAsync((wanted, done) => {
      const check = () => {
        const list = document.querySelector('[data-testid="skills-list"]');
        if (list && list.getAttribute('data-count') === String(wanted) && list.querySelector('[data-testid="skill-row"]')) {
          requestAnimationFrame(() => done(performance.now()));
        } else {
          setTimeout(check, 1);
        }
      };
      check();
    }, count);
  };
  const search = () =>
    browser.executeAsync((done) => {
      const input = document.querySelector('[data-testid="skills-search"]');
      const list = () => document.querySelector('[data-testid="skills-list"]');
      const start = performance.now();
      input.value = '-4999';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      const check = () => {
        if (list()?.getAttribute('data-count') === '1') requestAnimationFrame(() => done(performance.now() - start));
        else setTimeout(check, 1);
      };
      check();
    });
  const small = [];
  const large = [];
  const searches = [];
  for (let i = 0; i < repetitions; ++i) {
    small.push(await rendered(24));
    large.push(await rendered(5000));
    searches.push(await search());
  }
  const built = sizes(productionPage);
  const figures = {
    bundleBytes: built.raw,
    bundleCompressedBytes: built.compressed,
    render24Ms: Math.round(median(small)),
    render5000Ms: Math.round(median(large)),
    ratio5000to24: Number((median(large) / median(small)).toFixed(2)),
    search5000Ms: Math.round(median(searches)),
  };
  console.log(JSON.stringify(figures, null, 2));
} finally {
  await end();
  server.close();
}

// Screenshots of the made-up-data page in WebKit's MiniBrowser, to look at the screens
// before the back end serves them. Run under xvfb-run from the repository root after
//   VITE_CORVANE_FIXTURES=1 CORVANE_FRONTEND_OUT=/tmp/fe-fix node node_modules/vite/bin/vite.js build --config frontend/vite.config.mts
//   node frontend/dev/look.mjs /tmp/fe-fix <screenshot folder> [query]
import { createServer } from 'node:http';
import { mkdirSync, readFileSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { startSession } from '../tests/journeys/driver.mjs';

const [root, out, query = ''] = process.argv.slice(2);
mkdirSync(out, { recursive: true });
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
const server = createServer((request, response) => {
  const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
  try {
    const body = readFileSync(join(root, path));
    response.writeHead(200, { 'content-type': types[extname(path)] ?? 'application/octet-stream' });
    response.end(body);
  } catch {
    response.writeHead(404);
    response.end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}/dev/index.html`;
const minibrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const { browser, end } = await startSession({ binary: minibrowser, args: ['--automation'] });
try {
  await browser.setWindowSize(1360, 860);
  const shots = process.env.LOOK_SHOTS?.split(',') ?? ['skills', 'detail', 'sources', 'discovery', 'conflict'];
  await browser.url(`${base}?${query}`);
  await browser.$('[data-testid="area-skills"]').waitForExist({ timeout: 15000 });
  await browser.pause(500);
  await browser.saveScreenshot(join(out, 'skills.png'));
  if (shots.includes('detail')) {
    await browser.$('[data-testid="skill-row"] .skill-name').click();
    await browser.$('[data-testid="skill-detail"] h2').waitForExist({ timeout: 5000 });
    await browser.pause(400);
    await browser.saveScreenshot(join(out, 'detail.png'));
  }
  if (shots.includes('sources')) {
    await browser.$('[data-testid="nav-sources"]').click();
    await browser.pause(300);
    await browser.$('[data-testid="tab-project-history"]').click();
    await browser.pause(300);
    await browser.saveScreenshot(join(out, 'sources.png'));
    await browser.$('[data-testid="add-local-directory"]').click();
    await browser.$('[data-testid="field-path"]').setValue('/home/dev/new-skills');
    await browser.$('[data-testid="add-source-submit"]').click();
    await browser.pause(1500);
    await browser.saveScreenshot(join(out, 'progress.png'));
  }
  if (shots.includes('discovery')) {
    await browser.$('[data-testid="nav-discovery"]').click();
    await browser.pause(300);
    await browser.$('[data-testid="candidate-row"]').click();
    await browser.pause(300);
    await browser.saveScreenshot(join(out, 'discovery.png'));
  }
  if (shots.includes('conflict')) {
    await browser.$('[data-testid="tab-managed"]').click();
    await browser.pause(200);
    const rows = await browser.$$('[data-testid="candidate-row"]');
    await rows[2].click();
    await browser.$('[data-testid="open-conflict"]').click();
    await browser.pause(500);
    await browser.saveScreenshot(join(out, 'conflict.png'));
  }
} finally {
  await end();
  server.close();
}

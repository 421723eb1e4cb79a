// Taking a whole selection into the library when two of its skills share a name: the folder's
// `pdf` beside Claude Code's own, hand-edited `pdf`. The clash is asked about once, before
// anything is taken in; every other skill goes in with the chosen side, which is the one the
// library keeps; and the library skill's conflict dialog keeps the library skill when it says so.
import { existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import {
  addFolder,
  byTestId,
  checkAll,
  checkWindow,
  clickFresh,
  clickTestId,
  codesOnScreen,
  installAgentProgram,
  k_wait,
  openArea,
  waitForCount,
  waitGone,
  writeSkills,
} from './journeys.mjs';
import { fullDiskCampaign } from './full_disk_campaign.mjs';
import { killCampaign } from './kill_campaign.mjs';

// The SKILL.md texts under a folder, wherever they are kept.
function skillTexts(folder) {
  const found = [];
  const walk = (path) => {
    for (const entry of readdirSync(path, { withFileTypes: true })) {
      const inner = join(path, entry.name);
      if (entry.isDirectory()) walk(inner);
      else if (entry.isFile() && entry.name === 'SKILL.md') found.push(readFileSync(inner, 'utf8'));
    }
  };
  if (existsSync(folder)) walk(folder);
  return found;
}

const tabCount = async (browser, tab) => (await byTestId(browser, `tab-${tab}`).$('.tab-count').getText()).trim();

async function waitTabCount(browser, tab, count) {
  await browser.waitUntil(async () => (await tabCount(browser, tab)) === String(count), {
    ...k_wait,
    timeoutMsg: `the ${tab} tab does not count ${count}`,
  });
}

export const takeInJourneys = {
  // The take-in and the application to both agents, killed anywhere and started again: see
  // kill_campaign.mjs.
  kill_campaign: killCampaign,
  // The same job on a disk that fills part way: see full_disk_campaign.mjs. It mounts file
  // systems, so it is run by hand as root.
  full_disk_campaign: fullDiskCampaign,

  async take_in_clash(context) {
    const { browser, home, data } = context;
    const own = join(home, '.claude', 'skills', 'pdf');
    mkdirSync(own, { recursive: true });
    const ownText = '---\nname: pdf\ndescription: My own pdf, edited by hand.\n---\n# pdf\n\nEdited by hand.\n';
    writeFileSync(join(own, 'SKILL.md'), ownText);
    writeFileSync(join(own, 'NOTES.md'), 'the agent had its own notes\n');
    const folder = join(home, 'team-skills');
    const others = ['csv', 'docx', 'pptx', 'xlsx'];
    writeSkills(folder, ['pdf', ...others]);
    const folderPdf = readFileSync(join(folder, 'pdf', 'SKILL.md'), 'utf8');
    installAgentProgram(home, 'claude');

    await byTestId(browser, 'area-skills').waitForExist(k_wait);
    await checkWindow(context);
    await addFolder(browser, folder);
    await byTestId(browser, 'operation').waitForExist(k_wait);
    await browser.waitUntil(async () => Number(await byTestId(browser, 'operation').getAttribute('data-found')) === 5, k_wait);

    // Every undecided skill, both `pdf`s among them, checked at once.
    await openArea(browser, 'discovery');
    await byTestId(browser, 'candidates-check-all').waitForExist(k_wait);
    await waitTabCount(browser, 'pending', 6);
    await waitForCount(browser, '[data-testid="candidate-row"][data-name="pdf"]', (n) => n === 2, 'both skills named pdf are listed');
    await context.shot('both-listed');
    await checkAll(browser);
    await clickTestId(browser, 'batch-manage');

    // Asked before anything is taken in, about that one name.
    const dialog = byTestId(browser, 'batch-clash-dialog');
    await dialog.waitForExist(k_wait);
    const clashes = await browser.$$('[data-testid="batch-clash"]');
    assert.equal(clashes.length, 1, 'one clash is asked about');
    assert.equal(await clashes[0].getAttribute('data-name'), 'pdf');
    assert.equal(await tabCount(browser, 'managed'), '0', 'nothing was taken in before the answer');
    assert.ok(await byTestId(browser, 'clash-later').isSelected(), 'nothing is chosen for the user');
    await context.shot('clash-asked');
    assert.deepEqual(await codesOnScreen(browser), [], 'the clash shows a code outside its details');

    // Claude Code's own `pdf` is the one to keep.
    await clickFresh(browser, () => browser.$('[data-testid="clash-keep-item"][data-provider="agent-filesystem"]'));
    assert.match(await byTestId(browser, 'batch-clash-confirm').getText(), /5/);
    await context.shot('clash-chosen');
    await clickTestId(browser, 'batch-clash-confirm');
    await waitGone(browser, 'batch-clash-dialog');

    // One batch took in the other four and the chosen `pdf`; the folder's `pdf` was set aside.
    await waitTabCount(browser, 'managed', 5);
    await waitTabCount(browser, 'pending', 0);
    await waitTabCount(browser, 'ignored', 1);
    await byTestId(browser, 'managed-next').waitForExist(k_wait);
    assert.match(await byTestId(browser, 'managed-next').getText(), /5/);
    assert.ok(!(await byTestId(browser, 'batch-clash-dialog').isExisting()), 'the clash is asked once');
    assert.ok(!(await byTestId(browser, 'decision-failed').isExisting()), 'the batch did not stop');
    await context.shot('taken-in');
    assert.deepEqual(await codesOnScreen(browser), [], 'the taken-in batch shows a code outside its details');

    // On disk: the agent's folder is as it was, and the library holds the chosen side.
    assert.ok(lstatSync(own).isDirectory() && !lstatSync(own).isSymbolicLink(), "Claude Code's own pdf stays a folder of its own");
    assert.equal(readFileSync(join(own, 'SKILL.md'), 'utf8'), ownText);
    assert.equal(readFileSync(join(folder, 'pdf', 'SKILL.md'), 'utf8'), folderPdf, "the folder's pdf is untouched");
    const kept = skillTexts(data).filter((text) => /^name: pdf$/m.test(text));
    assert.ok(kept.length > 0, 'the library keeps a pdf');
    for (const text of kept) assert.equal(text, ownText, 'the library keeps the chosen pdf');

    await openArea(browser, 'skills');
    await waitForCount(browser, '[data-testid="skill-row"]', (n) => n === 5, 'the library lists the five skills');
    await clickFresh(browser, () => browser.$('[data-testid="skill-row"][data-name="pdf"] .skill-name'));
    await byTestId(browser, 'skill-detail').waitForExist(k_wait);
    await browser.waitUntil(async () => (await byTestId(browser, 'skill-detail').getText()).includes('My own pdf, edited by hand.'), {
      ...k_wait,
      timeoutMsg: 'the library pdf is not the chosen one',
    });
    await context.shot('library-pdf');

    // The folder's pdf, brought back and settled with the library skill: "keep the library
    // skill" keeps it, and sets the folder's one aside again.
    await openArea(browser, 'discovery');
    await clickTestId(browser, 'tab-ignored');
    await clickFresh(browser, () => browser.$('[data-testid="candidate-row"][data-name="pdf"] .skill-name'));
    await byTestId(browser, 'candidate-detail').waitForExist(k_wait);
    await clickFresh(browser, () => browser.$('[data-testid="candidate-detail"] [data-testid="detail-back-pending"]'));
    await waitTabCount(browser, 'ignored', 0);
    await clickTestId(browser, 'tab-pending');
    await clickFresh(browser, () => browser.$('[data-testid="candidate-row"][data-name="pdf"] .skill-name'));
    await clickFresh(browser, () => browser.$('[data-testid="candidate-detail"] [data-testid="open-conflict"]'));
    await byTestId(browser, 'name-conflict-dialog').waitForExist(k_wait);
    await byTestId(browser, 'comparison').waitForExist(k_wait);
    await context.shot('name-conflict');
    assert.deepEqual(await codesOnScreen(browser), [], 'the name conflict shows a code outside its details');
    await clickTestId(browser, 'keep-library');
    await waitGone(browser, 'name-conflict-dialog');
    await waitTabCount(browser, 'ignored', 1);
    await waitTabCount(browser, 'managed', 5);
    for (const text of skillTexts(data).filter((entry) => /^name: pdf$/m.test(entry))) {
      assert.equal(text, ownText, 'keeping the library skill leaves its content as it was');
    }
  },
};

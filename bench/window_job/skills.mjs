// Real-looking skills for the window benchmark: seventeen kinds modelled on skills people keep
// (a SKILL.md of a few KiB with its front matter, and for most of them scripts, references,
// templates or assets beside it), repeated with a number for larger folders. Deterministic:
// the same count writes the same bytes.
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

// name, description, and the files beside SKILL.md: [path, size in bytes] (scripts executable).
const k_kinds = [
  ['pdf-toolkit', 'Fills, merges, splits and extracts text from PDF files.', [['scripts/fill_form.py', 6100], ['scripts/extract_text.py', 2300], ['scripts/merge.py', 1800], ['reference/forms.md', 9400], ['reference/api.md', 14800], ['LICENSE.txt', 11300]]],
  ['spreadsheet', 'Reads, writes and recalculates spreadsheets with formulas and charts.', [['scripts/recalc.py', 5200], ['reference/formulas.md', 8800], ['LICENSE.txt', 11300]]],
  ['slide-deck', 'Builds presentation decks from an outline, with layouts and speaker notes.', [['scripts/outline_to_deck.py', 7300], ['scripts/thumbnail.py', 3100], ['templates/title.xml', 2600], ['templates/content.xml', 3400], ['reference/layouts.md', 6200]]],
  ['word-documents', 'Creates and edits word-processor documents with tracked changes.', [['scripts/accept_changes.py', 4100], ['reference/ooxml.md', 21000], ['reference/styles.md', 5600], ['LICENSE.txt', 11300]]],
  ['frontend-design', 'Designs distinctive, production-grade web interfaces.', [['reference/typography.md', 4200], ['reference/color.md', 3700]]],
  ['webapp-testing', 'Tests local web applications with a headless browser and screenshots.', [['scripts/with_server.py', 4800], ['examples/console_logging.py', 1200], ['examples/element_discovery.py', 1500], ['examples/static_html.py', 900]]],
  ['mcp-server-builder', 'Guides building MCP servers that give models well-designed tools.', [['reference/best_practices.md', 12400], ['reference/python_server.md', 18600], ['reference/node_server.md', 17100], ['scripts/evaluation.py', 9800], ['scripts/requirements.txt', 80]]],
  ['skill-author', 'Writes new skills: structure, front matter, scripts and packaging.', [['scripts/init_skill.py', 8600], ['scripts/package_skill.py', 3900], ['scripts/quick_validate.py', 2200], ['reference/output_patterns.md', 4300]]],
  ['commit-messages', 'Writes clear commit messages from the staged change.', []],
  ['code-review', 'Reviews a change for correctness, tests and readability before merging.', [['checklist.md', 3300]]],
  ['changelog', 'Turns merged pull requests into a user-facing changelog.', [['templates/entry.md', 700]]],
  ['brand-guidelines', 'Applies the company brand colours, type and voice to any artifact.', [['assets/palette.json', 1400], ['assets/logo.svg', 5200], ['reference/voice.md', 2900]]],
  ['internal-comms', 'Drafts status reports, newsletters and incident updates in house style.', [['examples/status_report.md', 2100], ['examples/newsletter.md', 2600], ['examples/incident.md', 1900], ['examples/faq.md', 1500]]],
  ['data-analysis', 'Explores a data set, checks its quality and summarises findings with charts.', [['scripts/profile.py', 5600], ['scripts/plot.py', 3800], ['reference/pandas_tips.md', 7200]]],
  ['sql-queries', 'Writes and explains SQL for the warehouse, with the schema at hand.', [['reference/schema.md', 16200], ['reference/dialect.md', 4100]]],
  ['release-notes', 'Prepares release notes and the upgrade guide for a tagged version.', [['scripts/collect.sh', 1700], ['templates/notes.md', 1100]]],
  ['api-docs', 'Documents an HTTP API from its routes, with examples for each endpoint.', [['scripts/routes.py', 4400], ['templates/endpoint.md', 900], ['reference/openapi.md', 10300]]],
];

// Text of `size` bytes that reads like documentation, different for each file.
function prose(seed, size) {
  const words = ['the', 'skill', 'file', 'when', 'user', 'asks', 'check', 'output', 'before', 'each', 'step', 'run', 'script', 'with', 'value', 'table', 'page', 'keep', 'format', 'example'];
  let text = '';
  let line = '';
  let state = (seed * 2654435761) >>> 0;
  while (text.length < size) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    line += `${words[(state >>> 16) % words.length]} `;
    if (line.length > 88) {
      text += `${line.trimEnd()}\n`;
      line = '';
      if ((state >>> 8) % 7 === 0) text += `\n## ${words[(state >>> 3) % words.length]} ${seed}\n\n`;
    }
  }
  return text.slice(0, size);
}

function skillMarkdown(name, description, files, seed) {
  const listed = files.map(([path]) => `- \`${path}\``).join('\n');
  return `---\nname: ${name}\ndescription: ${description}\n---\n\n# ${name}\n\n${description}\n\n` +
    (listed ? `## Files\n\n${listed}\n\n` : '') + `## How to work\n\n${prose(seed, 2400 + (seed * 389) % 4200)}`;
}

// Writes `count` skills below `folder`; answers their names.
export function writeRealSkills(folder, count) {
  const names = [];
  for (let index = 0; index < count; index += 1) {
    const [base, description, files] = k_kinds[index % k_kinds.length];
    const round = Math.floor(index / k_kinds.length);
    const name = round === 0 ? base : `${base}-${round + 1}`;
    const root = join(folder, name);
    mkdirSync(root, { recursive: true });
    writeFileSync(join(root, 'SKILL.md'), skillMarkdown(name, description, files, index + 1));
    files.forEach(([path, size], position) => {
      const file = join(root, path);
      mkdirSync(dirname(file), { recursive: true });
      const script = /\.(py|sh)$/.test(path);
      const head = script ? (path.endsWith('.sh') ? '#!/bin/sh\n' : '#!/usr/bin/env python3\n') : '';
      writeFileSync(file, head + prose((index + 1) * 31 + position, size));
      if (script) chmodSync(file, 0o755);
    });
    names.push(name);
  }
  return names;
}

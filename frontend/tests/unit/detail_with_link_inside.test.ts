// A skill whose library copy holds a link the user made in it, or a folder where something is
// mounted, cannot be read: its detail says so, with a way to read it again once that is taken away.
import './mini_dom';
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { SkillDetailPanel } from '../../src/areas/skills/SkillDetailPanel';
import { selectSkill, skillsView } from '../../src/state/skills';
import { discoveryView } from '../../src/state/discovery';
import { language, t } from '../../src/i18n';
import { stopShell } from './fake_shell';
import { byTestId, click, type MiniElement } from './mini_dom';
import { act_, settle, unmount } from './screen';
import { openSkillDetail, snapshot } from './skills_fixtures';

const readable = {
  id: 'pdf', name: 'pdf', artifactHash: 'h', contentHealth: 'ready', originalContents: [], document: null, applications: [],
  versions: { state: 'available', versions: [] },
  source: { state: 'no_source', sourceId: null, sourceName: null, sourceRevision: null, checkedArtifactHash: null, observedContentHash: null, confirmation: null, reasonCode: null, checkedAt: null },
};

let root: MiniElement | null = null;
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  selectSkill(null);
  skillsView.data.value = null;
  discoveryView.data.value = null;
  language.value = 'en';
});

describe('a skill whose library copy holds a link or a mounted folder', () => {
  it.each([
    ['en', 'center_content_link'],
    ['zh-CN', 'center_content_link'],
    ['en', 'center_content_mount'],
    ['zh-CN', 'center_content_mount'],
  ] as const)('says what is the cause, and reads the skill again when asked (%s, %s)', async (shown, code) => {
    language.value = shown;
    let linked = true;
    const opened = await openSkillDetail(
      {
        skill_detail: () => {
          if (linked) throw { code, message: 'The library copy of this Skill cannot be read.', retryable: false };
          return readable;
        },
      },
      () => snapshot([]),
      h(SkillDetailPanel, { onAttention: () => {} }),
    );
    root = opened.root;
    expect(root.textContent).toContain(t(`error.${code}`));
    linked = false;
    await act_(() => click(byTestId('detail-look-again', root!)!));
    await settle(10);
    expect(byTestId('detail-name', root)!.textContent).toBe('pdf');
    expect(byTestId('detail-look-again', root)).toBeNull();
  });
});

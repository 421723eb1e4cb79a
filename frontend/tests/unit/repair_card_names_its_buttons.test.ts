// A skill's link gone from an agent's folder: the card of that agent in the skill's detail says
// what to do in the words of the buttons beside it, in either language.
import './mini_dom';
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { SkillDetailPanel } from '../../src/areas/skills/SkillDetailPanel';
import { discoveryView } from '../../src/state/discovery';
import { detail, selectSkill } from '../../src/state/skills';
import { language, t } from '../../src/i18n';
import { stopShell, type Handler } from './fake_shell';
import { allByTestId, byTestId, click } from './mini_dom';
import { act_, settle, unmount } from './screen';
import { claude, line, openSkillDetail, snapshot } from './skills_fixtures';

afterEach(() => {
  stopShell();
  discoveryView.data.value = null;
  selectSkill(null);
  language.value = 'en';
});

// The detail of a skill with no source whose one card, Claude Code's, is `application`.
const openCard = (application: unknown, contentHealth: string | (() => string), handlers: Record<string, Handler> = {}) =>
  openSkillDetail(
    {
      ...handlers,
      skill_detail: () => ({
        id: 'pdf', name: 'pdf', artifactHash: 'h', contentHealth: typeof contentHealth === 'function' ? contentHealth() : contentHealth, originalContents: [], document: null,
        versions: { state: 'available', versions: [] },
        source: {
          state: 'no_source', sourceId: null, sourceName: null, sourceRevision: null, checkedArtifactHash: null,
          observedContentHash: null, confirmation: null, reasonCode: null, checkedAt: null,
        },
        applications: [{ agent: claude, application, revision: 'r1' }],
      }),
    },
    () => snapshot([]),
    h(SkillDetailPanel, { onAttention: () => {} }),
  );

const linkGone = line('claude', 'needs_attention', { relationExists: true, reasonCode: 'entry_missing', actions: ['enable', 'disable'], entryPath: '/h/.claude/skills/pdf' });

describe.each(['en', 'zh-CN'] as const)('the card of a missing link, in %s', (shown) => {
  it('names the buttons it offers', async () => {
    language.value = shown;
    const { root } = await openCard(linkGone.application, 'ready');
    const card = byTestId('application-claude', root)!;
    const said = byTestId('application-reason', card)!.textContent.toLocaleLowerCase();
    for (const button of [byTestId('apply-claude', card)!, byTestId('withdraw-claude', card)!]) {
      expect(said).toContain(button.textContent.trim().toLocaleLowerCase());
    }
    await unmount(root);
  });
});

describe('the card of a link to content that is gone', () => {
  it.each<['ready' | 'missing', string]>([
    ['ready', 'error.entry_target_missing'],
    ['missing', 'error.center_content_missing'],
  ])('with the library copy %s, says %s', async (contentHealth, words) => {
    const broken = line('claude', 'needs_attention', { relationExists: true, reasonCode: 'entry_target_missing', actions: ['enable', 'disable'], entryPath: '/h/.claude/skills/pdf' });
    const { root } = await openCard(broken.application, contentHealth);
    const reason = byTestId('application-reason', byTestId('application-claude', root)!)!;
    expect(reason.textContent).toContain(t(words as 'error.entry_target_missing'));
    await unmount(root);
  });
});

describe('an apply refused because the library copy is gone', () => {
  it('is no longer said once a restore brought the content back', async () => {
    let health = 'missing';
    const broken = line('claude', 'needs_attention', { relationExists: true, reasonCode: 'entry_target_missing', actions: ['enable', 'disable'], entryPath: '/h/.claude/skills/pdf' });
    const { root } = await openCard(broken.application, () => health, {
      command_skill_application: () => {
        throw { code: 'center_content_missing', message: 'missing', retryable: false };
      },
    });
    await act_(() => click(byTestId('apply-claude', root)!));
    const refused = () => allByTestId('error-notice', root).filter((notice) => notice.getAttribute('data-code') === 'center_content_missing');
    expect(refused()).toHaveLength(1);
    health = 'ready';
    await act_(() => void detail.reload());
    await settle(10);
    expect(refused()).toHaveLength(0);
    await unmount(root);
  });
});

// A library skill whose folder left a source that is still there, and came back: the detail
// keeps offering "Check for updates", and the check that finds it again replaces the stored
// one. A comparison that failed because the folder was gone is made again once the found skills
// are read again, and a failed check is tried again from one button.
import './mini_dom';
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { StoredItem } from '../../src/client/types';
import { SkillDetailPanel } from '../../src/areas/skills/SkillDetailPanel';
import { discoveryView } from '../../src/state/discovery';
import { selectSkill } from '../../src/state/skills';
import { language, t } from '../../src/i18n';
import { stopShell, type Handler } from './fake_shell';
import { allByTestId, byTestId, click, type MiniElement } from './mini_dom';
import { act_, settle, unmount } from './screen';
import { openSkillDetail, snapshot } from './skills_fixtures';

type Source = Record<string, unknown>;
const skillWith = (source: Source) => ({
  id: 'pdf', name: 'pdf', artifactHash: 'a', contentHealth: 'ready', applications: [], originalContents: [],
  versions: { state: 'available', versions: [] }, document: null,
  source: {
    state: 'unchanged', sourceId: 'team', sourceName: 'team-skills', sourceRevision: null, checkedArtifactHash: 'a',
    observedContentHash: 'a', confirmation: null, reasonCode: null, checkedAt: 100, ...source,
  },
});
const removed: Source = { state: 'source_removed', reasonCode: 'source_removed', observedContentHash: null };

const teamPdf = { id: 'team-pdf', name: 'pdf', decision: 'managed', source_id: 'team', kind: 'skill', relative_path: 'pdf', content_hash: 'a', source_revision: 'r1' } as unknown as StoredItem;
const changes = (...paths: [string, string][]) => ({
  library: {}, incoming: {}, changes: paths.map(([path, change]) => ({ path, change })), totalChanges: paths.length,
});

const open = (handlers: Record<string, Handler>, items: StoredItem[] = []) =>
  openSkillDetail(handlers, () => snapshot(items), h(SkillDetailPanel, { onAttention: () => {} }));

afterEach(() => {
  stopShell();
  discoveryView.data.value = null;
  selectSkill(null);
  language.value = 'en';
});

describe('a skill whose folder left its source', () => {
  it.each(['en', 'zh-CN'] as const)('in %s, says so, leads to the check, and shows the check that found it back', async (shown) => {
    language.value = shown;
    let source = removed;
    const { shell, root } = await open({
      skill_detail: () => skillWith(source),
      check_skill_source: () => {
        source = { checkedAt: 200 };
        return { operationId: 'op-check' };
      },
      source_operation_status: () => ({ state: 'completed' }),
      compare_discovery_content: () => changes(),
    });
    expect(byTestId('source-state', root)!.textContent).toBe(t('source.source_removed'));
    expect(byTestId('source-gone', root)!.textContent).toBe(t('skills.leftSource', { source: 'team-skills' }));
    expect(byTestId('source-gone-check', root)!.textContent).toBe(t('skills.leftSourceCheck'));
    expect(byTestId('sync-source', root)).toBeNull();

    await act_(() => click(byTestId('check-source', root)!));
    await settle(10);
    expect(shell.named('check_skill_source').map((call) => call.args.centerId)).toEqual(['pdf']);
    expect(byTestId('source-state', root)!.textContent).toBe(t('source.unchanged'));
    expect(byTestId('source-gone', root)).toBeNull();
    expect(byTestId('source-gone-check', root)).toBeNull();
    expect(byTestId('check-source', root)).not.toBeNull();
    await unmount(root);
  });

  it('is still not checked once its source itself was taken out of Sources', async () => {
    const { root } = await open({ skill_detail: () => skillWith({ ...removed, sourceId: null, sourceName: null }) });
    expect(byTestId('source-gone', root)!.textContent).toBe(t('skills.sourceGone'));
    expect(byTestId('source-gone-check', root)).toBeNull();
    expect(byTestId('check-source', root)).toBeNull();
    await unmount(root);
  });
});

describe('the files compared while the found skill\'s folder was gone', () => {
  it('are compared again when a refresh lists the folder back as it was, and the page then leads to the check', async () => {
    let folderBack = false;
    const { shell, root } = await open(
      {
        skill_detail: () => skillWith(removed),
        compare_discovery_content: () => {
          if (!folderBack) throw { code: 'candidate_missing', message: 'candidate directory or Skill manifest is missing', retryable: true };
          return changes(['notes.md', 'added']);
        },
      },
      [teamPdf],
    );
    // The source's state says the folder went, and what to do: the comparison's own notice
    // would give a second, other way.
    await settle(10);
    expect(shell.named('compare_discovery_content')).toHaveLength(1);
    expect(allByTestId('error-notice', root).filter((notice) => notice.getAttribute('data-code') === 'candidate_missing')).toHaveLength(0);
    expect(byTestId('source-gone-check', root)).not.toBeNull();

    // The folder is put back and the source refreshed: the found skill is listed with the same
    // id, content and revision as before.
    folderBack = true;
    await act_(() => void discoveryView.reload());
    await settle(10);
    expect(shell.named('compare_discovery_content').length).toBeGreaterThanOrEqual(2);
    expect(allByTestId('error-notice', root).filter((notice) => notice.getAttribute('data-code') === 'candidate_missing')).toHaveLength(0);
    expect(byTestId('changed-files', root)!.textContent).toContain('notes.md');
    expect(byTestId('check-source', root)).not.toBeNull();
    expect(byTestId('source-gone-check', root)).not.toBeNull();
    await unmount(root);
  });

  it('say the folder is gone, while no check has found it so', async () => {
    const cases: [Source, number][] = [
      [{}, 1],
      [{ state: 'failed', reasonCode: 'source_io' }, 0],
      [removed, 0],
    ];
    for (const [state, notices] of cases) {
      const { root } = await open(
        {
          skill_detail: () => skillWith(state),
          compare_discovery_content: () => {
            throw { code: 'candidate_missing', message: 'gone', retryable: true };
          },
        },
        [teamPdf],
      );
      await settle(10);
      const told = allByTestId('error-notice', root).filter((notice) => notice.getAttribute('data-code') === 'candidate_missing');
      expect(told).toHaveLength(notices);
      await unmount(root);
    }
  });

  it('are asked for once per reading of the found skills while the folder stays gone', async () => {
    const { shell, root } = await open(
      {
        skill_detail: () => skillWith(removed),
        compare_discovery_content: () => {
          throw { code: 'candidate_missing', message: 'gone', retryable: true };
        },
      },
      [teamPdf],
    );
    await settle(10);
    const before = shell.named('compare_discovery_content').length;
    expect(before).toBe(1);
    await act_(() => void discoveryView.reload());
    await settle(10);
    expect(shell.named('compare_discovery_content')).toHaveLength(before + 1);
    await unmount(root);
  });
});

describe('a skill whose library copy is gone', () => {
  it('does not say the comparison it could not make as a change meanwhile', async () => {
    const { root } = await open(
      {
        skill_detail: () => ({ ...skillWith({}), contentHealth: 'missing' }),
        compare_discovery_content: () => {
          throw { code: 'preflight_failed', message: 'cannot read', retryable: true };
        },
      },
      [teamPdf],
    );
    await settle(10);
    expect(allByTestId('error-notice', root).filter((notice) => notice.getAttribute('data-code') === 'preflight_failed')).toHaveLength(0);
    await unmount(root);
  });
});

describe('a check that failed', () => {
  it('is said once, in the source\'s section, when the comparison failed for the same reason', async () => {
    const cases: [string, number][] = [
      ['provider_unavailable', 1],
      ['source_io', 2],
    ];
    for (const [comparisonCode, notices] of cases) {
      const { root } = await open(
        {
          skill_detail: () => skillWith({ state: 'failed', reasonCode: 'provider_unavailable', observedContentHash: null }),
          compare_discovery_content: () => {
            throw { code: comparisonCode, message: 'cannot read', retryable: true };
          },
        },
        [teamPdf],
      );
      await settle(10);
      expect(allByTestId('error-notice', root).length + allByTestId('source-check-failed', root).length).toBe(notices);
      expect(byTestId('source-check-failed', root)).not.toBeNull();
      await unmount(root);
    }
  });

  it('says why and is tried again from "Check for updates" alone', async () => {
    let source: Source = { state: 'failed', reasonCode: 'source_io', observedContentHash: null };
    const { shell, root } = await open({
      skill_detail: () => skillWith(source),
      check_skill_source: () => {
        source = { checkedAt: 300 };
        return { operationId: 'op-check' };
      },
      source_operation_status: () => ({ state: 'completed' }),
    });
    const notice = byTestId('source-check-failed', root) as MiniElement;
    expect(notice.textContent).toContain(t('error.source_io'));
    expect(notice.querySelectorAll('button')).toHaveLength(0);
    const section = root.querySelector(`[aria-label="${t('skills.source')}"]`)!;
    const buttons = section.querySelectorAll('button');
    expect(buttons.map((button) => button.getAttribute('data-testid'))).toEqual(['check-source']);
    await act_(() => click(byTestId('check-source', root)!));
    await settle(10);
    expect(shell.named('check_skill_source')).toHaveLength(1);
    expect(byTestId('source-check-failed', root)).toBeNull();
    expect(byTestId('source-state', root)!.textContent).toBe(t('source.unchanged'));
    await unmount(root);
  });
});

// An agent's own folder that holds the library skill's very content is kept as the agent's own
// copy when the skill is applied there (the resolution that keeps the folder and puts the
// library's link in its place), from the toggle and from a batch; it is never adopted as it
// is, which would leave its files only in the library.
import { describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { SkillsView } from '../../src/client/types';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { SkillDetailPanel } from '../../src/areas/skills/SkillDetailPanel';
import { formatList, t, tn } from '../../src/i18n';
import { applyBatch, setChecked, skillsView } from '../../src/state/skills';
import { byTestId, click } from './mini_dom';
import { act_, mount, settle, stillLists } from './screen';
import { agentsShell, claude, library, line, openSkillDetail, skillsScreens, snapshot } from './skills_fixtures';

const screen = skillsScreens();

type Line = ReturnType<typeof line>;
const copy = (agentId: string) => line(agentId, 'disabled', { contentRelation: 'same', actions: ['enable', 'reveal'], entryPath: `/h/.${agentId}/skills/x` });
const free = (agentId: string) => line(agentId, 'disabled', { actions: ['enable'] });
const applied = (agentId: string) => line(agentId, 'enabled', { relationExists: true, actions: ['disable'] });

// The library as the disk has it: a resolution or an application links the skill.
function disk(initial: Record<string, Record<'claude' | 'codex', Line>>) {
  const now = structuredClone(initial);
  const view = (): SkillsView => library(Object.entries(now).map(([id, lines]) => ({ id, applications: [lines.claude, lines.codex] })));
  const row = (id: string) => view().skills.find((skill) => skill.id === id);
  const link = (id: string, agentId: 'claude' | 'codex') => (now[id][agentId] = applied(agentId));
  return { view, row, link };
}

function shellOver(onDisk: ReturnType<typeof disk>, extra: Parameters<typeof agentsShell>[0] = {}) {
  return agentsShell({
    skills_snapshot: () => onDisk.view(),
    preview_agent_conflict: (args) => ({
      centerId: args.centerId, agentId: args.agentId, candidateItemId: 'item-1', entryPath: '/h/x', relation: 'same', useCenterToken: `token-${String(args.centerId)}-${String(args.agentId)}`,
    }),
    resolve_agent_conflict: (args) => {
      const request = args.request as { centerId: string; agentId: 'claude' | 'codex' };
      onDisk.link(request.centerId, request.agentId);
      return { operationId: 'op', affected: [], value: onDisk.row(request.centerId) };
    },
    command_skill_application: (args) => {
      onDisk.link(String(args.centerId), args.agentId as 'claude');
      return { operationId: 'op', affected: [], value: onDisk.row(String(args.centerId)) };
    },
    set_skill_applications: (args) => {
      const request = args.request as { centerId: string; target: { agentId?: string } };
      for (const agentId of request.target.agentId ? [request.target.agentId] : ['claude', 'codex']) onDisk.link(request.centerId, agentId as 'claude');
      return { operationId: 'op', affected: [], value: onDisk.row(request.centerId) };
    },
    ...extra,
  });
}

const resolutions = (shell: ReturnType<typeof agentsShell>) =>
  shell.named('resolve_agent_conflict').map((call) => {
    const request = call.args.request as Record<string, unknown>;
    return [request.centerId, request.agentId, request.choice, request.previewToken, request.candidateItemId];
  });

describe('applying a skill where the agent holds its very content', () => {
  it('keeps the folder from the toggle, and a free agent is applied as before', async () => {
    const onDisk = disk({ notes: { claude: copy('claude'), codex: free('codex') } });
    const shell = shellOver(onDisk);
    screen.restoreLists = stillLists();
    skillsView.data.value = onDisk.view();
    screen.root = await mount(h(SkillsArea, {}));
    const toggle = (agentId: string) => screen.root!.querySelector(`[data-testid="skill-row"][data-name="notes"] [data-testid="toggle-${agentId}"]`)!;

    await act_(() => click(toggle('claude')));
    expect(resolutions(shell)).toEqual([['notes', 'claude', 'use_center', 'token-notes-claude', 'item-1']]);
    expect(shell.named('command_skill_application')).toHaveLength(0);
    expect(toggle('claude').getAttribute('data-state')).toBe('enabled');
    // Said as a batch says it.
    expect(byTestId('batch-kept', screen.root!)!.textContent).toContain(tn('skills.batchKept', 1, { places: 'notes in claude' }));
    await act_(() => click(byTestId('batch-kept-dismiss', screen.root!)!));

    await act_(() => click(toggle('codex')));
    expect(shell.named('command_skill_application').map((call) => call.args)).toEqual([{ centerId: 'notes', agentId: 'codex', command: 'enable' }]);
    expect(resolutions(shell)).toHaveLength(1);
  });

  it('keeps the folder in a batch for every agent, agent by agent, and the rest goes as one request', async () => {
    const onDisk = disk({
      notes: { claude: copy('claude'), codex: free('codex') },
      plain: { claude: free('claude'), codex: free('codex') },
    });
    const shell = shellOver(onDisk);
    screen.restoreLists = stillLists();
    skillsView.data.value = onDisk.view();
    setChecked(['notes', 'plain']);
    screen.root = await mount(h(SkillsArea, {}));
    await act_(() => click(byTestId('batch-apply', screen.root!)!));
    await settle(10);

    expect(resolutions(shell)).toEqual([['notes', 'claude', 'use_center', 'token-notes-claude', 'item-1']]);
    const sent = shell.named('set_skill_applications').map((call) => {
      const request = call.args.request as { centerId: string; target: { kind: string; agentId?: string } };
      return [request.centerId, request.target.agentId ?? request.target.kind];
    });
    expect(sent.sort()).toEqual([
      ['notes', 'codex'],
      ['plain', 'all_detected'],
    ]);
    for (const agentId of ['claude', 'codex']) {
      expect(screen.root!.querySelector(`[data-testid="skill-row"][data-name="notes"] [data-testid="toggle-${agentId}"]`)!.getAttribute('data-state')).toBe('enabled');
    }
  });

  it('names each folder a batch kept as an agent\'s own copy, and only those', async () => {
    const onDisk = disk({
      notes: { claude: copy('claude'), codex: copy('codex') },
      plain: { claude: free('claude'), codex: free('codex') },
      memo: { claude: free('claude'), codex: copy('codex') },
    });
    shellOver(onDisk);
    screen.restoreLists = stillLists();
    skillsView.data.value = onDisk.view();
    setChecked(['notes', 'plain', 'memo']);
    screen.root = await mount(h(SkillsArea, {}));
    await act_(() => click(byTestId('batch-apply', screen.root!)!));
    await settle(10);

    const notice = byTestId('batch-kept', screen.root!)!;
    // The fixture's agents go by their ids.
    const places = ['notes in claude', 'notes in codex', 'memo in codex'];
    expect(notice.textContent).toContain(tn('skills.batchKept', 3, { places: formatList(places) }));
    await act_(() => click(byTestId('batch-kept-dismiss', notice)!));
    expect(byTestId('batch-kept', screen.root!)).toBeNull();

    // A batch that keeps nothing says nothing of it.
    setChecked(['plain']);
    await act_(() => click(byTestId('batch-apply', screen.root!)!));
    await settle(10);
    expect(byTestId('batch-kept', screen.root!)).toBeNull();
  });
});

describe('applying where the list shows the place free', () => {
  it('asks the agent\'s folder again and keeps a folder of the very content put there since', async () => {
    // The list was read after a withdraw; the user then put their own copy of the skill there.
    const onDisk = disk({ notes: { claude: free('claude'), codex: free('codex') } });
    const shell = shellOver(onDisk, {
      skill_detail: () => ({ id: 'notes', applications: [{ agent: claude, application: copy('claude').application, revision: 'r1' }] }),
    });
    screen.restoreLists = stillLists();
    skillsView.data.value = onDisk.view();
    screen.root = await mount(h(SkillsArea, {}));
    await act_(() => click(screen.root!.querySelector('[data-testid="skill-row"][data-name="notes"] [data-testid="toggle-claude"]')!));
    await settle(10);
    expect(resolutions(shell)).toEqual([['notes', 'claude', 'use_center', 'token-notes-claude', 'item-1']]);
    expect(shell.named('command_skill_application')).toHaveLength(0);
  });

  it('keeps such a folder in a batch for one agent, which the list\'s revision no longer matches', async () => {
    const onDisk = disk({ notes: { claude: free('claude'), codex: free('codex') } });
    const shell = shellOver(onDisk, {
      skill_detail: () => ({ id: 'notes', applications: [{ agent: claude, application: copy('claude').application, revision: 'r2' }] }),
      // The place's revision moved when the folder was put there.
      set_skill_applications: () => {
        throw { code: 'application_state_stale', message: 'stale' };
      },
    });
    skillsView.data.value = onDisk.view();
    const outcome = await applyBatch(['notes'], { kind: 'agent', agentId: 'claude' }, 'enable', () => {});
    expect(resolutions(shell)).toEqual([['notes', 'claude', 'use_center', 'token-notes-claude', 'item-1']]);
    expect(outcome.failed).toEqual([]);
    expect(outcome.kept).toEqual([{ centerId: 'notes', agentId: 'claude' }]);
  });
});

describe('the detail of a skill whose agent holds its very content', () => {
  it('says that applying keeps the agent\'s folder as its own copy', async () => {
    const detail = {
      id: 'pdf', name: 'pdf', artifactHash: 'h', contentHealth: 'ready', originalContents: [], document: null,
      versions: { state: 'available', versions: [] },
      source: {
        state: 'no_source', sourceId: null, sourceName: null, sourceRevision: null, checkedArtifactHash: null,
        observedContentHash: null, confirmation: null, reasonCode: null, checkedAt: null,
      },
      applications: [{ agent: claude, application: copy('claude').application, revision: 'r1' }],
    };
    const shown = await openSkillDetail({ skill_detail: () => detail }, () => snapshot([]), h(SkillDetailPanel, { onAttention: () => {} }));
    screen.root = shown.root;
    const card = byTestId(`application-${claude.id}`, screen.root)!;
    expect(byTestId('application-reason', card)!.textContent).toBe(t('application.sameContentText', { agent: 'Claude Code' }));
    expect(byTestId(`apply-${claude.id}`, card)).not.toBeNull();
  });
});

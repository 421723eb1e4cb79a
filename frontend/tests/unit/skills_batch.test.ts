// A batch of changes from the skills page: one request per skill against the revision the list
// showed, a few under way at once, and the list read again once the batch ends rather than
// after each change.
import { afterEach, describe, expect, it } from 'vitest';
import { deliverEvent } from '../../src/client/transport';
import { h } from 'preact';
import type { SkillsView } from '../../src/client/types';
import { applyBatch, batchCompleted, batchDecisions, checked, commandApplication, leaveAsItIs, listenToSkills, runBatch, search, setChecked, skillsView } from '../../src/state/skills';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, choose, click, isDisabled } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';

const listed = (ids: string[]) => ({
  skills: ids.map((id) => ({ id, name: id, master: { revision: `rev-${id}` }, applications: [] })),
});

describe('applyBatch', () => {
  let unlisten: (() => void) | undefined;
  afterEach(() => {
    unlisten?.();
    stopShell();
  });

  it('reads the list once after the batch, however many changes it made', async () => {
    const shell = fakeShell({
      skills_snapshot: () => listed(['a', 'b', 'c']),
      set_skill_applications: () => {
        // The back end announces every change as it lands.
        deliverEvent('skills://invalidated', { query: 'skills_snapshot' });
        return { operationId: 'op', affected: [] };
      },
    });
    unlisten = listenToSkills();
    await skillsView.reload();
    expect(shell.named('skills_snapshot')).toHaveLength(1);

    const progress: number[] = [];
    const outcome = await applyBatch(['a', 'b', 'c'], { kind: 'all_detected' }, 'enable', (n) =>
      progress.push(n),
    );
    expect(outcome.done).toEqual(['a', 'b', 'c']);
    expect(progress).toEqual([1, 2, 3]);
    const requests = shell.named('set_skill_applications').map(
      (call) => call.args.request as { centerId: string; revision: string },
    );
    expect(requests.map((r) => [r.centerId, r.revision])).toEqual([
      ['a', 'rev-a'],
      ['b', 'rev-b'],
      ['c', 'rev-c'],
    ]);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shell.named('skills_snapshot')).toHaveLength(2);

    // Outside a batch each announcement is followed at once.
    deliverEvent('skills://invalidated', { query: 'skills_snapshot' });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shell.named('skills_snapshot')).toHaveLength(3);
  });

  it('keeps a few skills under way at once and tells each in the order asked', async () => {
    const ids = ['a', 'b', 'c', 'd', 'e', 'f', 'g'];
    const waiting: (() => void)[] = [];
    let open = 0;
    let most = 0;
    const shell = fakeShell({
      skills_snapshot: () => listed(ids),
      set_skill_applications: (args) => {
        const id = (args.request as { centerId: string }).centerId;
        open += 1;
        most = Math.max(most, open);
        return new Promise((resolve, reject) =>
          waiting.push(() => {
            open -= 1;
            if (id === 'c') reject({ code: 'application_state_stale', message: 'stale' });
            else resolve({ operationId: id, affected: [] });
          }),
        );
      },
    });
    await skillsView.reload();
    const progress: number[] = [];
    const running = applyBatch(ids, { kind: 'all_detected' }, 'enable', (n) => progress.push(n));
    // The answers come back the last asked first.
    while (progress.length < ids.length) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      waiting.pop()?.();
    }
    const outcome = await running;
    expect(most).toBe(3);
    expect(progress).toEqual([1, 2, 3, 4, 5, 6, 7]);
    expect(outcome.done).toEqual(['a', 'b', 'd', 'e', 'f', 'g']);
    expect(outcome.failed.map((entry) => entry.id)).toEqual(['c']);
    const requests = shell.named('set_skill_applications').map(
      (call) => call.args.request as { centerId: string; revision: string; requestId: string },
    );
    expect(requests.map((r) => r.centerId)).toEqual(ids);
    expect(requests.map((r) => r.revision)).toEqual(ids.map((id) => `rev-${id}`));
    expect(new Set(requests.map((r) => r.requestId)).size).toBe(ids.length);
  });

  it('still reads the list after a batch whose changes failed', async () => {
    const shell = fakeShell({
      skills_snapshot: () => listed(['a']),
      set_skill_applications: () => {
        deliverEvent('skills://invalidated', { query: 'skills_snapshot' });
        throw { code: 'application_state_stale', message: 'stale' };
      },
    });
    unlisten = listenToSkills();
    await skillsView.reload();
    const outcome = await applyBatch(['a'], { kind: 'all_detected' }, 'enable', () => {});
    expect(outcome.failed.map((entry) => entry.id)).toEqual(['a']);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shell.named('skills_snapshot')).toHaveLength(2);
  });
});

describe('the rows a change answers with', () => {
  let unlisten: (() => void) | undefined;
  afterEach(() => {
    unlisten?.();
    stopShell();
  });

  const row = (id: string, state: string) => ({
    id,
    name: id,
    master: { revision: `rev-${id}-${state}` },
    applications: [{ agent: { id: 'claude', order: 0 }, application: { state }, revision: `rev-${id}` }],
  });
  const states = () =>
    (skillsView.data.value?.skills ?? []).map((skill) => [skill.id, skill.applications[0]?.application.state]);

  const cases: { what: string; unshown: string[]; reads: number }[] = [
    { what: 'every change answered with its skill: the list is not read again', unshown: [], reads: 1 },
    { what: 'a change answered without its skill: the list is read again once', unshown: ['b'], reads: 2 },
    { what: 'a change that failed: the list is read again once', unshown: ['fail-c'], reads: 2 },
    { what: 'something else changed the library meanwhile: the list is read again once', unshown: ['also-b'], reads: 2 },
  ];
  it.each(cases)('$what', async ({ unshown, reads }) => {
    const shell = fakeShell({
      skills_snapshot: () => ({ skills: ['a', 'b', 'c'].map((id) => row(id, 'disabled')) }),
      set_skill_applications: (args) => {
        const id = (args.request as { centerId: string }).centerId;
        deliverEvent('skills://invalidated', { query: 'skills_snapshot' });
        // Another change of the library, announced while this one runs.
        if (unshown.includes(`also-${id}`)) deliverEvent('skills://invalidated', { query: 'skills_snapshot' });
        if (unshown.includes(`fail-${id}`)) throw { code: 'application_state_stale', message: 'stale' };
        return { operationId: 'op', affected: [], value: unshown.includes(id) ? null : row(id, 'enabled') };
      },
    });
    unlisten = listenToSkills();
    await skillsView.reload();
    await applyBatch(['a', 'b', 'c'], { kind: 'all_detected' }, 'enable', () => {});
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shell.named('skills_snapshot')).toHaveLength(reads);
    if (reads === 1) {
      expect(states()).toEqual([
        ['a', 'enabled'],
        ['b', 'enabled'],
        ['c', 'enabled'],
      ]);
    }
  });

  it('a single change shows its row at once; an announcement of someone else\'s is still followed', async () => {
    const shell = fakeShell({
      skills_snapshot: () => ({ skills: ['a', 'b'].map((id) => row(id, 'disabled')) }),
      command_skill_application: (args) => {
        deliverEvent('skills://invalidated', { query: 'skills_snapshot' });
        return { operationId: 'op', affected: [], value: row(args.centerId as string, 'enabled') };
      },
    });
    unlisten = listenToSkills();
    await skillsView.reload();
    await commandApplication('b', 'claude', 'enable');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shell.named('skills_snapshot')).toHaveLength(1);
    expect(states()).toEqual([
      ['a', 'disabled'],
      ['b', 'enabled'],
    ]);
    deliverEvent('skills://invalidated', { query: 'skills_snapshot' });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shell.named('skills_snapshot')).toHaveLength(2);
  });
});

describe('applyBatch around an agent\'s own folder', () => {
  afterEach(() => stopShell());

  const line = (agentId: string, state: string, extra: Record<string, unknown> = {}) => ({
    agent: { id: agentId, order: agentId === 'claude' ? 0 : 1 },
    application: { state, relationExists: false, reasonCode: null, actions: state === 'disabled' ? ['enable'] : ['reveal'], entryPath: null, ...extra },
    revision: `rev-${agentId}`,
  });
  const occupied = line('claude', 'unavailable', { reasonCode: 'target_occupied', contentRelation: 'different' });

  const cases: {
    what: string;
    listed: unknown[];
    detail?: unknown[];
    failAllAtOnce?: boolean;
    // An agent out of use already has the skill: the request for every agent is refused.
    outOfUseHasIt?: boolean;
    requests: [string, string][];
    decisions: string[];
  }[] = [
    {
      what: 'a conflict the list shows: the free agent alone, the other a decision',
      listed: [occupied, line('codex', 'disabled')],
      requests: [['codex', 'rev-codex']],
      decisions: ['claude'],
    },
    {
      what: 'no conflict: one request for every agent, no decision',
      listed: [line('claude', 'disabled'), line('codex', 'disabled')],
      requests: [['all_detected', 'rev-pdf']],
      decisions: [],
    },
    {
      what: 'a folder that appeared after the list was read: read again, then agent by agent',
      listed: [line('claude', 'disabled'), line('codex', 'disabled')],
      detail: [occupied, line('codex', 'disabled')],
      failAllAtOnce: true,
      requests: [['all_detected', 'rev-pdf'], ['codex', 'rev-codex']],
      decisions: ['claude'],
    },
    {
      what: 'an agent out of use has it: the agents in use one by one',
      listed: [line('claude', 'disabled'), line('codex', 'enabled', { relationExists: true, actions: ['disable'] })],
      outOfUseHasIt: true,
      requests: [['all_detected', 'rev-pdf'], ['claude', 'rev-claude']],
      decisions: [],
    },
    {
      what: 'an agent out of use has it and every agent in use too: nothing more to do',
      listed: [line('claude', 'enabled', { relationExists: true, actions: ['disable'] })],
      outOfUseHasIt: true,
      requests: [['all_detected', 'rev-pdf']],
      decisions: [],
    },
  ];
  it.each(cases)('$what', async ({ listed, detail, failAllAtOnce, outOfUseHasIt, requests, decisions }) => {
    const shell = fakeShell({
      skills_snapshot: () => ({ skills: [{ id: 'pdf', name: 'pdf', master: { revision: 'rev-pdf' }, applications: listed }] }),
      skill_detail: () => ({ applications: detail }),
      set_skill_applications: (args) => {
        const request = args.request as { target: { kind: string } };
        if (failAllAtOnce && request.target.kind === 'all_detected') throw { code: 'target_occupied', message: 'occupied' };
        if (outOfUseHasIt && request.target.kind === 'all_detected') {
          throw { code: 'agent_extension_inactive', message: 'Inactive Agent extensions block this change: openclaw' };
        }
        return { operationId: 'op', affected: [] };
      },
    });
    await skillsView.reload();
    const outcome = await applyBatch(['pdf'], { kind: 'all_detected' }, 'enable', () => {});
    const sent = shell.named('set_skill_applications').map((call) => {
      const request = call.args.request as { target: { kind: string; agentId?: string }; revision: string };
      return [request.target.agentId ?? request.target.kind, request.revision];
    });
    expect(sent).toEqual(requests);
    expect(outcome.failed).toEqual([]);
    expect(outcome.done).toEqual(['pdf']);
    expect(outcome.applied).toEqual(['pdf']);
    expect(outcome.decisions.map((entry) => entry.agentId)).toEqual(decisions);
  });

  it('does not ask again about an agent\'s folder the user chose to leave as it is', async () => {
    fakeShell({
      skills_snapshot: () => ({ skills: [{ id: 'pdf', name: 'pdf', master: { revision: 'rev-pdf' }, applications: [occupied, line('codex', 'disabled')] }] }),
      set_skill_applications: () => ({ operationId: 'op', affected: [] }),
    });
    await skillsView.reload();
    leaveAsItIs('pdf', 'claude');
    await runBatch(['pdf'], { kind: 'all_detected' }, 'enable');
    expect(batchDecisions.value).toEqual([]);
  });

  it('says nothing was applied where the only place left was a folder left as it is', async () => {
    fakeShell({
      skills_snapshot: () => ({ skills: [{ id: 'pdf', name: 'pdf', master: { revision: 'rev-pdf' }, applications: [occupied] }] }),
      set_skill_applications: () => ({ operationId: 'op', affected: [] }),
    });
    await skillsView.reload();
    leaveAsItIs('pdf', 'claude');
    await runBatch(['pdf'], { kind: 'all_detected' }, 'enable');
    expect(batchDecisions.value).toEqual([]);
    expect(batchCompleted.value).toBeNull();
  });

  it('after a change meanwhile, asks again only the agents it was offered to', async () => {
    // The list showed the skill applied to Claude Code; it was withdrawn from there since.
    const shell = fakeShell({
      skills_snapshot: () => ({
        skills: [{ id: 'pdf', name: 'pdf', master: { revision: 'rev-pdf' }, applications: [line('claude', 'enabled', { relationExists: true, actions: ['disable'] }), line('codex', 'disabled')] }],
      }),
      skill_detail: () => ({ applications: [line('claude', 'disabled'), line('codex', 'disabled')] }),
      set_skill_applications: (args) => {
        if ((args.request as { target: { kind: string } }).target.kind === 'all_detected') throw { code: 'application_state_stale', message: 'stale' };
        return { operationId: 'op', affected: [] };
      },
    });
    await skillsView.reload();
    const outcome = await applyBatch(['pdf'], { kind: 'all_detected' }, 'enable', () => {});
    const sent = shell.named('set_skill_applications').map((call) => (call.args.request as { target: { kind: string; agentId?: string } }).target.agentId ?? 'all');
    expect(sent).toEqual(['all', 'codex']);
    expect(outcome.done).toEqual(['pdf']);
  });

  it('still fails a refusal for an agent out of use when no agent is in use', async () => {
    fakeShell({
      skills_snapshot: () => ({ skills: [{ id: 'pdf', name: 'pdf', master: { revision: 'rev-pdf' }, applications: [] }] }),
      set_skill_applications: () => {
        throw { code: 'agent_extension_inactive', message: 'Inactive Agent extensions block this change: codex' };
      },
    });
    await skillsView.reload();
    const outcome = await applyBatch(['pdf'], { kind: 'all_detected' }, 'enable', () => {});
    expect(outcome.done).toEqual([]);
    expect(outcome.failed.map((entry) => entry.id)).toEqual(['pdf']);
  });
});

describe('a withdrawal from every agent while an agent out of use has the skill', () => {
  afterEach(() => stopShell());

  const applied = (agentId: string) => ({
    agent: { id: agentId, order: agentId === 'claude' ? 0 : 1 },
    application: { state: 'enabled', relationExists: true, reasonCode: null, actions: ['disable'], entryPath: null },
    revision: `rev-${agentId}`,
  });

  it('withdraws it from each agent in use, one by one, and leaves the other', async () => {
    const shell = fakeShell({
      skills_snapshot: () => ({ skills: [{ id: 'pdf', name: 'pdf', master: { revision: 'rev-pdf' }, applications: [applied('claude'), applied('codex')] }] }),
      set_skill_applications: (args) => {
        const request = args.request as { target: { kind: string } };
        if (request.target.kind === 'all_detected') {
          throw { code: 'agent_extension_inactive', message: 'Inactive Agent extensions block this change: openclaw' };
        }
        return { operationId: 'op', affected: [] };
      },
    });
    await skillsView.reload();
    const outcome = await applyBatch(['pdf'], { kind: 'all_detected' }, 'disable', () => {});
    const sent = shell.named('set_skill_applications').map((call) => {
      const request = call.args.request as { target: { kind: string; agentId?: string }; command: string; revision: string };
      return [request.target.agentId ?? request.target.kind, request.command, request.revision];
    });
    expect(sent).toEqual([
      ['all_detected', 'disable', 'rev-pdf'],
      ['claude', 'disable', 'rev-claude'],
      ['codex', 'disable', 'rev-codex'],
    ]);
    expect(outcome.failed).toEqual([]);
    expect(outcome.done).toEqual(['pdf']);
  });
});

describe('the batch bar', () => {
  afterEach(() => {
    stopShell();
    setChecked([]);
    skillsView.data.value = null;
  });

  it('shows only the running batch\'s button working; the other waits, and both come back', async () => {
    const release: (() => void)[] = [];
    fakeShell({
      set_skill_applications: () => new Promise((resolve) => release.push(() => resolve({ operationId: 'op', affected: [] }))),
    });
    skillsView.data.value = { ...listed(['a', 'b']), agents: [], total: 2 } as unknown as SkillsView;
    setChecked(['a', 'b']);
    const restore = stillLists();
    const root = await mount(h(SkillsArea, {}));
    await act_(() => click(byTestId('batch-apply', root)!));
    const apply = byTestId('batch-apply', root)!;
    const withdraw = byTestId('batch-withdraw', root)!;
    expect([apply.getAttribute('aria-busy'), isDisabled(apply)]).toEqual(['true', true]);
    expect([withdraw.getAttribute('aria-busy'), isDisabled(withdraw)]).toEqual([null, true]);
    while (release.length > 0) await act_(() => release.shift()!());
    await settle();
    expect(byTestId('batch-bar', root)).toBeNull();
    await unmount(root);
    restore();
  });
});

describe('the box that checks every shown skill', () => {
  afterEach(() => {
    stopShell();
    search.value = '';
    setChecked([]);
    skillsView.data.value = null;
  });

  it('adds the shown skills to those chosen under another search, and takes away only them', async () => {
    fakeShell({ skills_snapshot: () => skillsView.data.value });
    skillsView.data.value = { ...listed(['alpha-1', 'alpha-2', 'beta-1', 'beta-2']), agents: [], total: 4 } as unknown as SkillsView;
    const restore = stillLists();
    const root = await mount(h(SkillsArea, {}));
    await act_(() => (search.value = 'alpha'));
    await act_(() => choose(byTestId('skills-check-all', root)!));
    await act_(() => (search.value = 'beta'));
    await act_(() => choose(byTestId('skills-check-all', root)!));
    expect([...checked.value].sort()).toEqual(['alpha-1', 'alpha-2', 'beta-1', 'beta-2']);
    await act_(() => choose(byTestId('skills-check-all', root)!));
    expect([...checked.value].sort()).toEqual(['alpha-1', 'alpha-2']);
    await unmount(root);
    restore();
  });
});

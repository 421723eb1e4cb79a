// A batch that goes agent by agent for a skill (one agent's folder refused the request for all,
// or an agent out of use holds it) and then fails for one agent has already changed the agents
// before it: the failure says so, rather than passing for the whole skill's.
import { describe, expect, it } from 'vitest';
import { h } from 'preact';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { applyBatch, setChecked, skillsView } from '../../src/state/skills';
import { t } from '../../src/i18n';
import { byTestId, click } from './mini_dom';
import { act_, mount, settle, stillLists } from './screen';
import { agentsShell, library, line, skillsScreens } from './skills_fixtures';

const screen = skillsScreens();

type Request = { target: { kind: string; agentId?: string }; command: string };

describe('a skill that failed for one agent after others were changed', () => {
  const cases = [
    {
      what: 'an apply around a refused skills folder',
      command: 'enable' as const,
      state: 'disabled',
      // The request for every agent is refused for one agent's folder; Claude Code gets it by
      // itself, then Codex's request fails otherwise.
      answer: (request: Request) => {
        if (request.target.kind === 'all_detected') throw { code: 'agent_root_unwritable', message: 'unwritable', retryable: false };
        if (request.target.agentId === 'codex') throw { code: 'storage_failed', message: 'disk', retryable: true };
        return { operationId: 'op', affected: [] };
      },
      sent: ['all_detected', 'claude', 'codex'],
    },
    {
      what: 'a withdrawal while an agent out of use has it',
      command: 'disable' as const,
      state: 'enabled',
      answer: (request: Request) => {
        if (request.target.kind === 'all_detected') throw { code: 'agent_extension_inactive', message: 'inactive', retryable: false };
        if (request.target.agentId === 'codex') throw { code: 'storage_failed', message: 'disk', retryable: true };
        return { operationId: 'op', affected: [] };
      },
      sent: ['all_detected', 'claude', 'codex'],
    },
  ];

  it.each(cases)('$what: the outcome names the agents it reached', async ({ command, state, answer, sent }) => {
    const view = library([{ id: 'pdf', applications: [line('claude', state, { actions: [command] }), line('codex', state, { actions: [command] })] }]);
    const shell = agentsShell({ skills_snapshot: () => view, set_skill_applications: (args) => answer(args.request as Request) });
    skillsView.data.value = view;
    const outcome = await applyBatch(['pdf'], { kind: 'all_detected' }, command, () => {});
    expect(shell.named('set_skill_applications').map((call) => (call.args.request as Request).target.agentId ?? 'all_detected')).toEqual(sent);
    expect(outcome.done).toEqual([]);
    expect(outcome.failed).toHaveLength(1);
    expect(outcome.failed[0].partly).toEqual({ command, agents: ['claude'] });
    expect((outcome.failed[0].error as { code: string }).code).toBe('storage_failed');
  });

  it('a failure before any agent was changed says nothing of one', async () => {
    const view = library([{ id: 'pdf', applications: [line('claude', 'disabled', { actions: ['enable'] }), line('codex', 'disabled', { actions: ['enable'] })] }]);
    agentsShell({
      skills_snapshot: () => view,
      set_skill_applications: (args) => {
        const request = args.request as Request;
        if (request.target.kind === 'all_detected') throw { code: 'agent_root_unwritable', message: 'unwritable', retryable: false };
        throw { code: 'storage_failed', message: 'disk', retryable: true };
      },
    });
    skillsView.data.value = view;
    const outcome = await applyBatch(['pdf'], { kind: 'all_detected' }, 'enable', () => {});
    expect(outcome.failed.map((entry) => [entry.id, entry.partly])).toEqual([['pdf', undefined]]);
    expect((outcome.failed[0].error as { code: string }).code).toBe('storage_failed');
  });

  it('the batch bar says where the failed skill was applied', async () => {
    const view = library([{ id: 'pdf', applications: [line('claude', 'disabled', { actions: ['enable'] }), line('codex', 'disabled', { actions: ['enable'] })] }]);
    agentsShell({ skills_snapshot: () => view, set_skill_applications: (args) => cases[0].answer(args.request as Request) });
    screen.restoreLists = stillLists();
    skillsView.data.value = view;
    setChecked(['pdf']);
    screen.root = await mount(h(SkillsArea, {}));
    await act_(() => click(byTestId('batch-apply', screen.root!)!));
    await settle(10);
    expect(byTestId('batch-failed-partly', screen.root!)!.textContent).toBe(t('skills.batchFailedPartly.enable', { name: 'pdf', agents: 'claude' }));
  });
});

// Withdrawing a skill from an agent where a subagent of the library uses it (the subagent's file
// there would name a skill the agent no longer has), or where the link took the place of the
// agent's own folder of it: the user is asked first.
import { signal } from '@preact/signals';
import { formatList, t, tn } from '../../i18n';
import { nameKey } from '../../state/ownSkills';
import { agentNameById } from '../../state/agents';
import { subagentsView } from '../../state/subagents';
import { Dialog } from '../../ui/Dialog';

interface Question {
  skillName: string;
  agentId: string;
  names: string[];
  // The agent's own folder of the skill that the link took the place of, kept by Corvane.
  ownKept: boolean;
  go: () => unknown;
}

const question = signal<Question | null>(null);

// The subagents installed on the agent that name the skill among theirs.
export function subagentsUsing(skillName: string, agentId: string): string[] {
  const key = nameKey(skillName);
  return (subagentsView.data.value?.subagents ?? [])
    .filter(
      (entry) =>
        entry.installations.some((installation) => installation.agentId === agentId && installation.installed) &&
        entry.members.some((member) => nameKey(member.name) === key),
    )
    .map((entry) => entry.subagent.name);
}

// Runs `go` at once, or once the user confirms where subagents on the agent use the skill, or
// where the agent's own folder of it is kept (`ownKept`): withdrawing leaves the agent without it.
export async function withdrawAsking(skillName: string, agentId: string, go: () => unknown, ownKept = false): Promise<void> {
  if (!subagentsView.data.value && !subagentsView.loading.value) await subagentsView.reload().catch(() => undefined);
  const names = subagentsUsing(skillName, agentId);
  if (names.length === 0 && !ownKept) {
    await go();
    return;
  }
  question.value = { skillName, agentId, names, ownKept, go };
}

export function WithdrawQuestion() {
  const asked = question.value;
  if (!asked) return null;
  const agent = agentNameById(asked.agentId);
  return (
    <Dialog
      title={t('skills.withdrawUsedTitle', { skill: asked.skillName, agent })}
      onClose={() => (question.value = null)}
      testid="withdraw-used-dialog"
      footer={
        <>
          <button type="button" class="button" data-autofocus onClick={() => (question.value = null)}>
            {t('action.cancel')}
          </button>
          <button
            type="button"
            class="button button-danger"
            data-testid="withdraw-used-confirm"
            onClick={() => {
              question.value = null;
              void asked.go();
            }}
          >
            {t('skills.withdraw')}
          </button>
        </>
      }
    >
      {asked.ownKept ? <p data-testid="withdraw-own-kept">{t('skills.withdrawOwnKept', { agent, skill: asked.skillName })}</p> : null}
      {asked.names.length > 0 ? (
        <p>{tn('skills.withdrawUsedText', asked.names.length, { names: formatList(asked.names), agent, skill: asked.skillName })}</p>
      ) : null}
    </Dialog>
  );
}

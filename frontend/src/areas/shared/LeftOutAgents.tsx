// Agents whose program was found but whose folders Corvane does not manage, because a folder
// on the way to their skills is a symbolic link (dotfiles kept by Stow or chezmoi) or not a
// folder at all: each is named with the path and what would change it, with a way to look
// again once the user has changed it.
import { useSignal } from '@preact/signals';
import { client } from '../../client';
import { loadPrograms, ownFolderAgent } from '../../state/agents';
import { subagentsView } from '../../state/subagents';
import { sources } from '../../state/discovery';
import { skillsView } from '../../state/skills';
import { t, tryT } from '../../i18n';
import { agentName } from '../../ui/AgentToggles';
import { BusyButton } from '../../ui/common';
import { CodeDetails, ErrorNotice } from '../../ui/ErrorNotice';
import { errorCode } from '../../ui/errors';
import { Icon } from '../../ui/Icon';

// Which agents there are, where their folders are and whether Corvane may manage them is read
// from the disk with the skills view; their programs are looked for on their own. Each agent's
// own folder is read again too, for the skills of its own the user put there, took away or made
// readable since (a folder once behind a link, say), and one whose source was written again
// with a library from a backup or the cloud, which until then lists none of the skills the
// folder holds. Answers why that read failed, if it did.
export async function lookAgainForAgents(): Promise<unknown> {
  const leftOutBefore = new Set((skillsView.data.peek()?.leftOutAgents ?? []).map((agent) => agent.id));
  // A left-out agent's folder is read once the look finds it managed (below).
  const waiting = sources.peek().filter((source) => {
    const agentId = ownFolderAgent(source);
    return agentId !== null && !leftOutBefore.has(agentId);
  });
  const before = skillsView.data.peek();
  const listedBefore = new Set((before?.agents ?? []).map((agent) => agent.id));
  let refused: unknown = null;
  const reading =
    waiting.length === 0
      ? null
      : client.refresh_sources({ sourceIds: waiting.map((source) => source.id) }).then(
          () => undefined,
          (failure: unknown) => {
            // A refresh of these folders already under way reads them itself.
            if (errorCode(failure) !== 'source_busy') refused = failure;
          },
        );
  await Promise.all([skillsView.reload(), loadPrograms(), reading]);
  // An agent managed from this look on (left out until now, or whose program was not found) has
  // what it supports for subagents asked; one left out until now has its own folder, read while
  // it was left out, read again.
  const listedNow = skillsView.data.peek()?.agents ?? [];
  const managedNow = new Set(listedNow.filter((agent) => leftOutBefore.has(agent.id)).map((agent) => agent.id));
  const newlyListed = before !== null && listedNow.some((agent) => !listedBefore.has(agent.id));
  if (managedNow.size > 0 || newlyListed) {
    const readBefore = new Set(waiting.map((source) => source.id));
    const ownFolders = sources.peek().filter((source) => {
      const agentId = ownFolderAgent(source);
      return agentId !== null && managedNow.has(agentId) && !readBefore.has(source.id);
    });
    await Promise.all([
      ownFolders.length === 0
        ? null
        : client.refresh_sources({ sourceIds: ownFolders.map((source) => source.id) }).then(
            () => undefined,
            (failure: unknown) => {
              if (errorCode(failure) !== 'source_busy') refused = refused ?? failure;
            },
          ),
      subagentsView.reload(),
    ]);
  }
  return refused;
}

export function LookAgainButton({ testid, primary }: { testid: string; primary?: boolean }) {
  const looking = useSignal(false);
  const failure = useSignal<unknown>(null);
  return (
    <>
      <BusyButton
        busy={looking.value}
        kind={primary ? 'primary' : undefined}
        testid={testid}
        title={t('agents.lookAgainHint')}
        onClick={async () => {
          looking.value = true;
          failure.value = null;
          const refused = await lookAgainForAgents();
          failure.value = skillsView.error.value ?? refused;
          looking.value = false;
        }}
      >
        <Icon name="refresh" /> {t('action.lookAgain')}
      </BusyButton>
      {failure.value ? <ErrorNotice error={failure.value} testid={`${testid}-error`} /> : null}
    </>
  );
}

// Sentences in Latin script are set apart by a space; after a full-width stop (Chinese) the
// next sentence follows at once.
const sentenceGap = (sentence: string) => (/[\u3002\uff01\uff1f]$/u.test(sentence) ? '' : ' ');

export function LeftOutAgents() {
  const left = skillsView.data.value?.leftOutAgents ?? [];
  if (left.length === 0) return null;
  return (
    <div class="notice notice-warn" role="status" data-testid="left-out-agents">
      <Icon name="warning" />
      <div class="notice-body">
        {left.map((agent) => {
          const code = agent.availability.state === 'unavailable' ? agent.availability.code : '';
          const title = t('agents.leftOut', { agent: agentName(agent) });
          return (
            <div key={agent.id} data-testid="left-out-agent" data-agent={agent.id}>
              <p>
                <strong>{title}</strong>
                {sentenceGap(title)}
                {tryT(`leftOut.${code}`, t('leftOut.other'), { agent: agentName(agent) })}
              </p>
              <p class="mono" data-testid="left-out-path">
                {agent.userSkillsPath}
              </p>
              <CodeDetails code={code} />
            </div>
          );
        })}
        <div class="row">
          <LookAgainButton testid="left-out-look-again" />
        </div>
      </div>
    </div>
  );
}

// A change of a skill in one agent that failed: a refusal for the agent's skill folder names
// the agent and the folder, which the error itself does not; any other failure is shown from
// its code as everywhere else.
import { agents, rootRefusalCode } from '../../state/skills';
import { t } from '../../i18n';
import { agentName } from '../../ui/AgentToggles';
import { codeText } from '../../ui/errors';
import { CodeDetails, ErrorNotice } from '../../ui/ErrorNotice';
import { Icon } from '../../ui/Icon';

// What to do about an agent's skill folder that refused a skill, with the agent and the folder
// named; the code's own text when the agent is not among those listed.
export function rootRefusalText(agentId: string, code: string): string {
  const agent = agents.value.find((entry) => entry.id === agentId);
  if (!agent || !agent.userSkillsPath) return codeText(code);
  const words = { agent: agentName(agent), path: agent.userSkillsPath };
  if (code === 'agent_root_unavailable') return t('application.rootUnavailable', words);
  if (code === 'link_unsupported') return t('application.linkUnsupported', words);
  if (code === 'link_creation_failed') return t('application.linkCreationFailed', words);
  return t('application.rootUnwritable', words);
}

export function ApplicationError({ error, agentId, testid }: { error: unknown; agentId: string | null; testid?: string }) {
  const code = rootRefusalCode(error);
  if (code === null || agentId === null) return <ErrorNotice error={error} testid={testid} />;
  return (
    <div class="notice notice-error" role="alert" data-testid={testid ?? 'error-notice'} data-code={code} data-agent={agentId}>
      <Icon name="warning" />
      <div class="notice-body">
        <p>{rootRefusalText(agentId, code)}</p>
        <CodeDetails code={code} />
      </div>
    </div>
  );
}

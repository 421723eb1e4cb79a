// Agents whose program was found but whose folders Corvane does not manage, because a folder
// on the way to their skills is a symbolic link (dotfiles kept by Stow or chezmoi) or not a
// folder at all: each is named with the path and what would change it.
import { skillsView } from '../../state/skills';
import { t, tryT } from '../../i18n';
import { agentName } from '../../ui/AgentToggles';
import { CodeDetails } from '../../ui/ErrorNotice';
import { Icon } from '../../ui/Icon';

export function LeftOutAgents() {
  const left = skillsView.data.value?.leftOutAgents ?? [];
  if (left.length === 0) return null;
  return (
    <div class="notice notice-warn" role="status" data-testid="left-out-agents">
      <Icon name="warning" />
      <div class="notice-body">
        {left.map((agent) => {
          const code = agent.availability.state === 'unavailable' ? agent.availability.code : '';
          return (
            <div key={agent.id} data-testid="left-out-agent" data-agent={agent.id}>
              <p>
                <strong>{t('agents.leftOut', { agent: agentName(agent) })}</strong>{' '}
                {tryT(`leftOut.${code}`, t('leftOut.other'), { agent: agentName(agent) })}
              </p>
              <p class="mono" data-testid="left-out-path">
                {agent.userSkillsPath}
              </p>
              <CodeDetails code={code} />
            </div>
          );
        })}
      </div>
    </div>
  );
}

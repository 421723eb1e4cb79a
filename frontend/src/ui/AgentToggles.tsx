// One compact toggle per agent: the agent's short name with an icon for the skill's state in
// it. One click applies or withdraws; a state that needs a decision opens it instead.
import type { AgentApplicationState, AgentDescriptor, SkillApplication } from '../client/types';
import { t, tryT } from '../i18n';
import { isAgentConflict, isOwnFolder } from '../state/skills';
import { Icon, type IconName } from './Icon';

export function agentName(agent: AgentDescriptor): string {
  return tryT(agent.displayNameKey, agent.displayName);
}

const stateIcons: Record<AgentApplicationState['state'], IconName> = {
  enabled: 'check',
  disabled: 'off',
  needs_attention: 'warning',
  unavailable: 'blocked',
};

export function stateWord(state: AgentApplicationState['state']): string {
  return t(`application.${state}`);
}

export function stateIcon(state: AgentApplicationState['state']): IconName {
  return stateIcons[state];
}

export function AgentToggles({
  applications,
  busy,
  onToggle,
  onAttention,
}: {
  applications: SkillApplication[];
  busy: (agentId: string) => boolean;
  onToggle: (agentId: string, command: 'enable' | 'disable') => void;
  onAttention: (agentId: string) => void;
}) {
  const sorted = [...applications].sort((a, b) => a.agent.order - b.agent.order);
  return (
    <div class="toggles" role="group" aria-label={t('skills.agents')}>
      {sorted.map(({ agent, application }) => {
        const state = application.state;
        const command = application.actions.includes('disable')
          ? 'disable'
          : application.actions.includes('enable')
            ? 'enable'
            : null;
        const conflict = isAgentConflict(application);
        const actionable = conflict || command !== null;
        const name = agentName(agent);
        // An agent's own folder in the skill's place is a choice to make, not a fault.
        const own = isOwnFolder(application);
        const word = own ? t('application.ownFolder') : stateWord(state);
        return (
          <button
            key={agent.id}
            type="button"
            class={`toggle toggle-${own ? 'decide' : state}`}
            data-testid={`toggle-${agent.id}`}
            data-state={state}
            data-decision={own ? 'own-folder' : undefined}
            aria-pressed={state === 'enabled'}
            aria-label={t('skills.toggleLabel', { agent: name, state: word })}
            title={t('skills.toggleLabel', { agent: name, state: word })}
            disabled={!actionable || busy(agent.id)}
            onClick={(event) => {
              event.stopPropagation();
              if (conflict) onAttention(agent.id);
              else if (command) onToggle(agent.id, command);
            }}
          >
            <Icon name={busy(agent.id) ? 'spinner' : conflict ? 'warning' : stateIcon(state)} class={busy(agent.id) ? 'spin' : ''} />
            <span class="toggle-name">{name}</span>
          </button>
        );
      })}
    </div>
  );
}

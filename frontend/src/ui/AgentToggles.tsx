// One compact toggle per agent: the agent's short name with an icon for the skill's state in
// it. One click applies or withdraws; a state that needs a decision opens it instead.
import type { AgentApplicationState, AgentDescriptor, SkillApplication } from '../client/types';
import { t, tryT } from '../i18n';
import { isAgentConflict, isOwnFolder, isSameContentCopy } from '../state/skills';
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
  leftAsItIs,
  locked = false,
}: {
  applications: SkillApplication[];
  busy: (agentId: string) => boolean;
  onToggle: (agentId: string, command: 'enable' | 'disable') => void;
  onAttention: (agentId: string) => void;
  // The agents whose own folder the user chose to leave as it is, in this window: the toggle
  // still offers the comparison, without asking for attention.
  leftAsItIs?: (agentId: string) => boolean;
  // The skill is in a batch under way: its toggles wait for the batch to end.
  locked?: boolean;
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
        // An agent's own folder in the skill's place is a choice to make, not a fault; one
        // that holds the library skill's very content is the agent's own copy, which applying
        // turns into the library's link.
        const own = isOwnFolder(application);
        const copy = isSameContentCopy(application);
        // A toggle at work keeps the focus (a disabled button would drop it to the page), so
        // the next key press reaches it once the change is done; until then presses are ignored.
        const working = busy(agent.id);
        const label = own
          ? t('application.ownFolderLabel', { agent: name })
          : copy
            ? t('application.sameContentLabel', { agent: name, state: t('application.sameContent') })
            : t('skills.toggleLabel', { agent: name, state: stateWord(state) });
        return (
          <button
            key={agent.id}
            type="button"
            class={`toggle toggle-${own ? (leftAsItIs?.(agent.id) ? 'left' : 'decide') : state}`}
            data-testid={`toggle-${agent.id}`}
            data-state={state}
            data-decision={own ? 'own-folder' : undefined}
            data-content={copy ? 'same' : undefined}
            aria-pressed={state === 'enabled'}
            aria-label={label}
            title={label}
            disabled={!actionable || locked}
            aria-disabled={working ? 'true' : undefined}
            aria-busy={working ? 'true' : undefined}
            onClick={(event) => {
              event.stopPropagation();
              if (working) return;
              if (conflict) onAttention(agent.id);
              else if (command) onToggle(agent.id, command);
            }}
          >
            <Icon
              name={working ? 'spinner' : conflict ? 'warning' : copy ? 'copy' : stateIcon(state)}
              class={working ? 'spin' : ''}
            />
            <span class="toggle-name">{name}</span>
          </button>
        );
      })}
    </div>
  );
}

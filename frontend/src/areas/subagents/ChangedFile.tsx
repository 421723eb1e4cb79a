// A subagent's file in an agent that was changed outside Corvane: Corvane leaves the change as
// it is, so a save, an uninstall or a delete that would write over it or take it away stops.
// What is said names the agent and, where the page saw it, the file, and the way out that
// exists: undo the change, or take the subagent out of that file by hand, then try again.
import { useEffect, useRef } from 'preact/hooks';
import type { SubagentEntry, SubagentsView } from '../../client/types';
import { formatList, t } from '../../i18n';
import { agentName } from '../../ui/AgentToggles';
import { describeError } from '../../ui/errors';
import { CodeDetails, ErrorNotice } from '../../ui/ErrorNotice';
import { Icon } from '../../ui/Icon';
import { agentNameById } from '../../state/agents';
import { keptFilesOf, subagentsView } from '../../state/subagents';

export const k_configuration_changed = 'subagent_configuration_changed';

export type ChangedAction = 'save' | 'uninstall' | 'delete' | 'look';

const k_agent_unavailable = 'subagent_agent_unavailable';

// The agents the subagent is installed on that the page cannot reach now: not among the agents
// in use, or whose program is not available.
function unreachableAgents(entry: SubagentEntry, view: SubagentsView | null): string[] {
  return entry.installations
    .filter((installation) => installation.installed)
    .flatMap((installation) => {
      const known = view?.agents.find((row) => row.agent.id === installation.agentId)?.agent;
      if (known && known.availability.state === 'available') return [];
      return [known ? agentName(known) : agentNameById(installation.agentId)];
    });
}

export interface ChangedPlace {
  agentId: string;
  agent: string;
  // The files the installation is kept in, when the page saw them; none otherwise.
  paths: readonly string[];
}

function agentLabel(given: SubagentsView | null, agentId: string): string {
  const view = given ?? subagentsView.data.value;
  const known =
    view?.agents.find((entry) => entry.agent.id === agentId)?.agent ??
    view?.agentReferences.find((entry) => entry.agent.id === agentId)?.agent;
  return known ? agentName(known) : agentId;
}

// The installations of the subagent whose file was changed outside Corvane, as the snapshot
// says; `only` narrows them to one agent.
export function changedPlaces(entry: SubagentEntry, view: SubagentsView | null, only?: string): ChangedPlace[] {
  return entry.installations
    .filter((installation) => installation.installed && installation.configurationState === 'changed')
    .filter((installation) => only === undefined || installation.agentId === only)
    .map((installation) => ({
      agentId: installation.agentId,
      agent: agentLabel(view, installation.agentId),
      paths: keptFilesOf(entry.subagent.id, installation.agentId, installation.revision),
    }));
}

const baseName = (path: string) => path.split(/[\\/]/).pop() ?? path;
const stem = (path: string) => baseName(path).replace(/\.[^.]*$/, '');

// A file named for the subagent holds it alone, and moving it away takes the subagent out; any
// other file (an agent's settings) holds more, and only the subagent's entry is to go.
function ownFiles(paths: readonly string[], name: string): boolean {
  const wanted = name.toLocaleLowerCase();
  return paths.every((path) => stem(path).toLocaleLowerCase() === wanted);
}

const k_then: Record<ChangedAction, () => string> = {
  save: () => t('subagents.changed.thenSave'),
  uninstall: () => t('subagents.changed.thenUninstall'),
  delete: () => t('subagents.changed.thenDelete'),
  look: () => t('subagents.changed.thenLook'),
};

// What happened and the way out, as two sentences.
export function changedSentences(action: ChangedAction, places: readonly ChangedPlace[], name: string): [string, string] {
  const agent = formatList(places.map((place) => place.agent));
  const paths = places.flatMap((place) => place.paths);
  const known = places.length > 0 && places.every((place) => place.paths.length > 0);
  const what =
    action === 'save'
      ? t('subagents.changed.save', { agent })
      : action === 'uninstall'
        ? t('subagents.changed.uninstall', { agent })
        : action === 'delete'
          ? t('subagents.changed.delete', { agent })
          : t('subagents.changed.here', { agent });
  const then = k_then[action]();
  const way = !known
    ? t('subagents.changed.undoUnknown', { agent, then })
    : ownFiles(paths, name)
      ? t('subagents.changed.undoFile', { file: formatList(paths), then })
      : t('subagents.changed.undoEntry', { file: formatList(paths), then });
  return [what, way];
}

// A failure of a save, an uninstall or a delete: a file changed outside Corvane is said for
// that action with the agents and files concerned; any other failure as usual.
export function SubagentFailure({
  error,
  action,
  entry,
  view,
  agentId,
  testid,
}: {
  error: unknown;
  action: Exclude<ChangedAction, 'look'>;
  entry: SubagentEntry | null;
  view: SubagentsView | null;
  agentId?: string;
  testid?: string;
}) {
  // Whether this failure's changed files were seen: once they were, a read that finds none says
  // the change was undone, and the refusal no longer holds.
  const seen = useRef<unknown>(null);
  const code = describeError(error).code;
  // A change the page has not read yet (the file edited while the page was open) is read at
  // once, so that the refusal and the agent's card name its file.
  const asked = useRef<unknown>(null);
  const unread = code === k_configuration_changed && entry !== null && changedPlaces(entry, view, agentId).length === 0;
  useEffect(() => {
    if (!unread || asked.current === error || seen.current === error) return;
    asked.current = error;
    subagentsView.reload().catch(() => {});
  }, [error, unread]);
  // A save or delete reaches every agent the subagent is installed on: one the page cannot reach
  // now is named, with the ways out.
  if (code === k_agent_unavailable && entry && action !== 'uninstall') {
    const unreachable = unreachableAgents(entry, view);
    if (unreachable.length > 0) {
      return (
        <div class="notice notice-error" role="alert" data-testid={testid ?? 'error-notice'} data-code={k_agent_unavailable}>
          <Icon name="warning" />
          <div class="notice-body">
            <p>{t('subagents.unreachable', { agents: formatList(unreachable), then: k_then[action]() })}</p>
            <CodeDetails code={k_agent_unavailable} />
          </div>
        </div>
      );
    }
  }
  const changed = code === k_configuration_changed && entry !== null;
  const places = changed && entry ? changedPlaces(entry, view, agentId) : [];
  if (places.length > 0) seen.current = error;
  if (!changed) return <ErrorNotice error={error} testid={testid} />;
  if (places.length === 0 && seen.current === error) {
    return (
      <div class="notice" role="status" data-testid={testid ?? 'error-notice'} data-code="settled">
        <Icon name="info" />
        <p>{t('subagents.changed.gone', { then: k_then[action]() })}</p>
      </div>
    );
  }
  // The snapshot does not know of the change yet: the general sentence stands.
  if (places.length === 0) return <ErrorNotice error={error} testid={testid} />;
  const [what, way] = changedSentences(action, places, entry.subagent.name);
  return (
    <div class="notice notice-error" role="alert" data-testid={testid ?? 'error-notice'} data-code={k_configuration_changed}>
      <Icon name="warning" />
      <div class="notice-body">
        {/* The two sentences are joined as the language joins them: Chinese puts no space after 。. */}
        <p>{t('subagents.changed.both', { what, way })}</p>
        <CodeDetails code={k_configuration_changed} />
      </div>
    </div>
  );
}

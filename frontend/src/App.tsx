// The window's page: the navigation rail, the current area, and what the shell asks of the
// whole page (leaving with unsaved work, closing while work runs).
import {
  area,
  areaRequest,
  closing,
  goToArea,
  leaveAnyway,
  leaveRequest,
  runningWork,
  shellNotice,
  startupError,
  startupNeedsRestart,
  stay,
  unsaved,
  type Area,
} from './state/app';
import { useRef } from 'preact/hooks';
import { t } from './i18n';
import { SkillsArea } from './areas/skills/SkillsArea';
import { SourcesArea } from './areas/sources/SourcesArea';
import { DiscoveryArea } from './areas/discovery/DiscoveryArea';
import { AgentsArea } from './areas/agents/AgentsArea';
import { SubagentsArea } from './areas/subagents/SubagentsArea';
import { ExtensionsArea } from './areas/extensions/ExtensionsArea';
import { SettingsArea } from './areas/settings/SettingsArea';
import { AccountArea } from './areas/account/AccountArea';
import { GitStartupStep } from './areas/startup/GitStartupStep';
import { showGitStep } from './state/startup';
import { Dialog } from './ui/Dialog';
import { describeError } from './ui/errors';
import { CodeDetails } from './ui/ErrorNotice';
import { Icon, type IconName } from './ui/Icon';

const k_areas: { key: Area; icon: IconName }[] = [
  { key: 'skills', icon: 'skills' },
  { key: 'sources', icon: 'sources' },
  { key: 'discovery', icon: 'discovery' },
  { key: 'agents', icon: 'agents' },
  { key: 'subagents', icon: 'subagents' },
  { key: 'extensions', icon: 'extensions' },
];

function RailItem({ name, icon }: { name: Area; icon: IconName }) {
  return (
    <button
      type="button"
      class="rail-item"
      aria-current={area.value === name ? 'page' : undefined}
      data-testid={`nav-${name}`}
      title={t(`nav.${name}`)}
      onClick={() => goToArea(name)}
    >
      <Icon name={icon} />
      <span class="rail-label">{t(`nav.${name}`)}</span>
    </button>
  );
}

function Rail() {
  return (
    <nav class="rail" aria-label={t('nav.label')}>
      <div class="brand" aria-hidden="true">
        <span class="brand-mark" />
        <span class="brand-name">Corvane</span>
      </div>
      <ul>
        {k_areas.map((entry) => (
          <li key={entry.key}>
            <RailItem name={entry.key} icon={entry.icon} />
          </li>
        ))}
      </ul>
      <ul class="rail-bottom">
        <li>
          <RailItem name="account" icon="account" />
        </li>
        <li>
          <RailItem name="settings" icon="settings" />
        </li>
      </ul>
    </nav>
  );
}

function CurrentArea() {
  switch (area.value) {
    case 'skills':
      return <SkillsArea />;
    case 'sources':
      return <SourcesArea />;
    case 'discovery':
      return <DiscoveryArea />;
    case 'agents':
      return <AgentsArea />;
    case 'subagents':
      return <SubagentsArea />;
    case 'extensions':
      return <ExtensionsArea />;
    case 'account':
      return <AccountArea />;
    case 'settings':
      return <SettingsArea />;
  }
}

// Why start-up failed, said once for the whole window. The library is opened only when Corvane
// starts, so a failure to open it says to start Corvane again once it is put right (the areas
// only point here); a failure of the settings alone is tried again in Settings.
function StartupBanner() {
  const error = startupError.value;
  if (!error) return null;
  const shown = describeError(error);
  return (
    <div class="banner" role="alert" data-testid="startup-error" data-code={shown.code}>
      <Icon name="warning" />
      <div>
        <strong>{t('startup.failedTitle')}</strong>
        <p>{shown.message}</p>
        {startupNeedsRestart(error) ? <p data-testid="startup-restart">{t('startup.restart')}</p> : null}
        <CodeDetails code={shown.code} />
      </div>
    </div>
  );
}

export function App() {
  return (
    <div class="app">
      {showGitStep.value ? <GitStartupStep /> : <Page />}
      <ShellRequests />
    </div>
  );
}

function Page() {
  return (
    <>
      <Rail />
      <main class="main" data-testid="main">
        <StartupBanner />
        {shellNotice.value ? (
          <div class="banner banner-warn" role="status" data-testid="shell-notice">
            <Icon name="warning" />
            <p>{t(shellNotice.value === 'settings_initialization_delayed' ? 'startup.delayed' : 'startup.desktopUnavailable')}</p>
          </div>
        ) : null}
        <CurrentArea />
      </main>
    </>
  );
}

// Leaving with unsaved changes, or closing the window while work the page carries out runs
// (closing stops that work after the piece it is on).
function LeaveDialog() {
  // What the question is about is settled when it is asked: work that ends while it is open
  // does not turn it into one about unsaved changes.
  const asked = useRef<boolean | null>(null);
  asked.current ??= !areaRequest.value && unsaved.value.size === 0 && runningWork.value.size > 0;
  const running = asked.current;
  return (
    <Dialog
      title={t(running ? 'leave.runningTitle' : 'leave.title')}
      onClose={stay}
      testid="leave-dialog"
      footer={
        <>
          <button type="button" class="button" data-autofocus onClick={stay}>
            {t(running ? 'leave.keepWorking' : 'leave.stay')}
          </button>
          <button type="button" class="button button-danger" data-testid="leave-anyway" onClick={() => void leaveAnyway()}>
            {t(running ? 'leave.closeAnyway' : 'leave.leave')}
          </button>
        </>
      }
    >
      <p>{t(running ? 'leave.runningText' : 'leave.text')}</p>
    </Dialog>
  );
}

// What the shell asks of the whole window, whichever screen is shown.
function ShellRequests() {
  return (
    <>
      {leaveRequest.value || areaRequest.value ? <LeaveDialog /> : null}
      {closing.value ? (
        <div class="closing" role="status" data-testid="closing">
          <p>{t('closing.text')}</p>
        </div>
      ) : null}
    </>
  );
}

// The window's page: the navigation rail, the current area, and what the shell asks of the
// whole page (leaving with unsaved work, closing while work runs).
import { area, closing, leaveAnyway, leaveRequest, shellNotice, startupError, stay, type Area } from './state/app';
import { t } from './i18n';
import { SkillsArea } from './areas/skills/SkillsArea';
import { SourcesArea } from './areas/sources/SourcesArea';
import { DiscoveryArea } from './areas/discovery/DiscoveryArea';
import { Dialog } from './ui/Dialog';
import { describeError } from './ui/errors';
import { Icon, type IconName } from './ui/Icon';

const k_areas: { key: Area; icon: IconName }[] = [
  { key: 'skills', icon: 'skills' },
  { key: 'sources', icon: 'sources' },
  { key: 'discovery', icon: 'discovery' },
];

function Rail() {
  return (
    <nav class="rail" aria-label={t('nav.label')}>
      <div class="brand" aria-hidden="true">
        <span class="brand-mark" />
        <span class="brand-name">Corvane</span>
      </div>
      <ul>
        {k_areas.map(({ key, icon }) => (
          <li key={key}>
            <button
              type="button"
              class="rail-item"
              aria-current={area.value === key ? 'page' : undefined}
              data-testid={`nav-${key}`}
              onClick={() => (area.value = key)}
            >
              <Icon name={icon} />
              <span>{t(`nav.${key}`)}</span>
            </button>
          </li>
        ))}
      </ul>
    </nav>
  );
}

function StartupBanner() {
  const error = startupError.value;
  if (!error) return null;
  const shown = describeError(error);
  return (
    <div class="banner" role="alert" data-testid="startup-error" data-code={shown.code}>
      <Icon name="warning" />
      <div>
        <strong>{t('startup.failedTitle')}</strong>
        <p>
          {shown.message} <span class="quiet">{t('error.code', { code: shown.code })}</span>
        </p>
      </div>
    </div>
  );
}

export function App() {
  return (
    <div class="app">
      <Rail />
      <main class="main" data-testid="main">
        <StartupBanner />
        {shellNotice.value ? (
          <div class="banner banner-warn" role="status" data-testid="shell-notice">
            <Icon name="warning" />
            <p>{t(shellNotice.value === 'settings_initialization_delayed' ? 'startup.delayed' : 'startup.desktopUnavailable')}</p>
          </div>
        ) : null}
        {area.value === 'skills' ? <SkillsArea /> : area.value === 'sources' ? <SourcesArea /> : <DiscoveryArea />}
      </main>
      {leaveRequest.value ? (
        <Dialog
          title={t('leave.title')}
          onClose={stay}
          testid="leave-dialog"
          footer={
            <>
              <button type="button" class="button" data-autofocus onClick={stay}>
                {t('leave.stay')}
              </button>
              <button type="button" class="button button-danger" data-testid="leave-anyway" onClick={() => void leaveAnyway()}>
                {t('leave.leave')}
              </button>
            </>
          }
        >
          <p>{t('leave.text')}</p>
        </Dialog>
      ) : null}
      {closing.value ? (
        <div class="closing" role="status" data-testid="closing">
          <p>{t('closing.text')}</p>
        </div>
      ) : null}
    </div>
  );
}

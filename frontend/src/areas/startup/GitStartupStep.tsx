// The Git step of start-up: Git was not found, so Corvane says what it needs Git for and
// offers what the back end allows now: the distribution's install command to copy (or the
// installer to run where one may run), the official download page, a new look, or going on
// without Git. It follows `startup://git` through the shared state. Opened again from a
// screen, it closes with its button or Escape and gives the focus back to what opened it.
import { useSignal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import type { GitStartupSnapshot } from '../../client/types';
import { client } from '../../client';
import { applyGitSnapshot, closeGitStep, gitStartup, gitStepOpenerId, gitStepRequested } from '../../state/startup';
import { t } from '../../i18n';
import { copyText } from '../../ui/clipboard';
import { BusyButton, ProgressBar } from '../../ui/common';
import { CodeDetails, ErrorNotice } from '../../ui/ErrorNotice';
import { Icon } from '../../ui/Icon';

const k_busy_operations = new Set<GitStartupSnapshot['operation']>(['checking', 'installing', 'terminating', 'awaiting_system']);

// Closes the step opened again; once the page is back, the button that opened it has the focus.
function close() {
  const opener = gitStepOpenerId();
  void closeGitStep();
  setTimeout(() => document.querySelector<HTMLElement>(`[data-testid="${opener}"]`)?.focus(), 0);
}

export function GitStartupStep() {
  const snapshot = gitStartup.value;
  const busy = useSignal<string | null>(null);
  const error = useSignal<unknown>(null);
  const copied = useSignal<'yes' | 'no' | null>(null);
  // The official page could not be opened here: its address is shown to open by hand.
  const officialFailed = useSignal(false);
  const copiedAddress = useSignal<'yes' | 'no' | null>(null);
  const requested = gitStepRequested.value;
  useEffect(() => {
    if (!requested) return;
    const onKey = (event: KeyboardEvent) => {
      // A dialog in front closes first.
      if (event.key !== 'Escape' || event.defaultPrevented || document.querySelector('.dialog')) return;
      event.preventDefault();
      close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [requested]);
  if (!snapshot) return null;
  const actions = snapshot.allowedActions;
  const recommendation = snapshot.recommendation;
  const working = k_busy_operations.has(snapshot.operation);

  const run = async (key: string, work: () => Promise<GitStartupSnapshot | null>) => {
    busy.value = key;
    error.value = null;
    try {
      applyGitSnapshot(await work());
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = null;
    }
  };

  // "Copied" says what the last press did, for a moment.
  const copyInto = async (state: typeof copied, text: string) => {
    state.value = (await copyText(text)) ? 'yes' : 'no';
    if (state.value === 'yes') setTimeout(() => (state.value = state.value === 'yes' ? null : state.value), 2000);
  };
  const copy = async () => {
    if (!recommendation) return;
    await copyInto(copied, recommendation.installer.command);
  };

  const gitState = snapshot.git;
  // A new look that found no Git either reports the state's own code: it is told as a new look,
  // not as a second failure beside the state.
  const stillMissing = !!snapshot.error && gitState.state === 'unavailable' && snapshot.error.code === gitState.code;
  return (
    <main class="startup" data-testid="git-startup" data-operation={snapshot.operation}>
      <section class="startup-card" aria-labelledby="git-startup-title">
        <header class="startup-header">
          <span class="brand-mark" aria-hidden="true" />
          <div>
            <h1 id="git-startup-title">
              {gitState.state === 'ready' ? t('git.readyTitle') : t('git.missingTitle')}
            </h1>
            <p class="quiet">{t('git.why')}</p>
          </div>
        </header>

        <p data-testid="git-status" data-state={gitState.state}>
          {gitSummary(snapshot)}{' '}
        </p>
        {gitState.state === 'unavailable' ? <CodeDetails code={gitState.code} /> : null}

        {working ? (
          <div class="row" role="status">
            <ProgressBar label={t(`gitOperation.${snapshot.operation}`)} />
            <span>{t(`gitOperation.${snapshot.operation}`)}</span>
          </div>
        ) : null}

        {stillMissing ? (
          <p class="quiet" role="status" data-testid="git-error" data-code={snapshot.error!.code}>
            {t('git.stillMissing')}
          </p>
        ) : snapshot.error ? (
          <ErrorNotice error={{ code: snapshot.error.code, message: snapshot.error.message, retryable: false }} testid="git-error" />
        ) : null}
        {error.value ? <ErrorNotice error={error.value} /> : null}

        {recommendation && actions.copy ? (
          <section class="startup-section" aria-label={t('git.installWith', { name: recommendation.installer.name })}>
            <h2>{t('git.installWith', { name: recommendation.installer.name })}</h2>
            <p class="quiet">{actions.install ? t('git.installHint') : t('git.copyHint')}</p>
            <div class="command-line">
              <input
                type="text"
                class="mono"
                readOnly
                value={recommendation.installer.command}
                aria-label={t('git.command')}
                data-testid="git-command"
                onFocus={(event) => (event.target as HTMLInputElement).select()}
              />
              <button type="button" class="button" data-testid="git-copy" onClick={copy}>
                <Icon name="copy" /> {copied.value === 'yes' ? t('git.copied') : t('git.copy')}
              </button>
            </div>
            {copied.value === 'no' ? <p class="quiet">{t('git.copyByHand')}</p> : null}
            {actions.install ? (
              <BusyButton
                kind="primary"
                busy={busy.value === 'install' || snapshot.operation === 'installing'}
                testid="git-install"
                onClick={() => run('install', () => client.install_recommended_git({ reference: recommendation.reference }))}
              >
                {t('git.install', { name: recommendation.installer.name })}
              </BusyButton>
            ) : null}
          </section>
        ) : null}

        <div class="startup-actions">
          {actions.official ? (
            <BusyButton
              busy={busy.value === 'official'}
              testid="git-official"
              onClick={() =>
                run('official', async () => {
                  officialFailed.value = false;
                  try {
                    await client.open_git_installation_page();
                  } catch (failure) {
                    officialFailed.value = true;
                    throw failure;
                  }
                  return null;
                })
              }
            >
              <Icon name="external" /> {t('git.official')}
            </BusyButton>
          ) : null}
          {actions.recheck ? (
            <BusyButton
              kind={gitState.state === 'ready' ? undefined : 'primary'}
              busy={busy.value === 'recheck' || snapshot.operation === 'checking'}
              disabled={working}
              testid="git-recheck"
              onClick={() => run('recheck', () => client.recheck_git_startup())}
            >
              <Icon name="refresh" /> {t('git.recheck')}
            </BusyButton>
          ) : null}
          {actions.skip && !requested ? (
            <BusyButton
              kind="plain"
              busy={busy.value === 'skip'}
              disabled={working}
              testid="git-skip"
              onClick={() => run('skip', async () => client.skip_git_startup())}
            >
              {t('git.skip')}
            </BusyButton>
          ) : null}
          {requested ? (
            <button type="button" class="button" data-testid="git-close" onClick={close}>
              {t('action.close')}
            </button>
          ) : null}
        </div>
        {officialFailed.value && snapshot.officialUrl ? (
          <div class="command-line" data-testid="git-official-address">
            <input
              type="text"
              class="mono"
              readOnly
              value={snapshot.officialUrl}
              aria-label={t('git.officialAddress')}
              onFocus={(event) => (event.target as HTMLInputElement).select()}
            />
            <button type="button" class="button" data-testid="git-official-copy" onClick={() => copyInto(copiedAddress, snapshot.officialUrl)}>
              <Icon name="copy" /> {copiedAddress.value === 'yes' ? t('git.copied') : t('git.copy')}
            </button>
          </div>
        ) : null}
        {actions.skip && !requested ? <p class="quiet">{t('git.skipHint')}</p> : null}
      </section>
    </main>
  );
}

// One line: whether Git is there, from the start-up step's state.
export function gitSummary(snapshot: GitStartupSnapshot | null): string {
  if (!snapshot) return t('git.unknown');
  const git = snapshot.git;
  if (git.state === 'ready') return t('git.found', { version: git.version });
  if (git.state === 'unavailable') return t('git.notFound');
  return snapshot.operation === 'checking' ? t('git.checking') : t('git.unknown');
}

// The settings: language and theme, how Corvane lives on the desktop (start at login, tray,
// running in the background), how sources are scanned, which agent does background work and
// with which command-line arguments, the built-in skills shown in the library, updates,
// what this product is, feedback, and maintenance.
import { useSignal } from '@preact/signals';
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import { client } from '../../client';
import type {
  AgentCliArgument,
  BuiltinSkill,
  Language,
  ProductInformation,
  SettingsChange,
  Theme,
  UpdateCheckResult,
} from '../../client/types';
import { changeSetting, holdUnsaved, initializeSettings, settings, startupError, startupNeedsRestart } from '../../state/app';
import { loadPrograms, programs } from '../../state/agents';
import { agents, skillsView } from '../../state/skills';
import { gitStartup, openGitStep } from '../../state/startup';
import { formatNumber, language as interfaceLanguage, t, tn, tryT, type MessageKey } from '../../i18n';
import { agentName } from '../../ui/AgentToggles';
import { BusyButton, focusLost, Loading, Switch } from '../../ui/common';
import { CodeDetails, ErrorNotice } from '../../ui/ErrorNotice';
import { errorCode } from '../../ui/errors';
import { Icon } from '../../ui/Icon';
import { useKeptScroll } from '../../ui/keptScroll';
import { recoverManagedState } from '../shared/StorageIssues';
import { gitSummary } from '../startup/GitStartupStep';
import { argumentProblem, argumentRows, argumentsOf, type ArgumentProblem, type ArgumentRow } from './arguments';

// The changes of one section, each control on its own: its busy mark and its failure, shown
// beside it. A second control may change while the first still waits for its answer; each
// keeps its own mark. A refused change counts, so the control can show the stored value again.
function useChange() {
  const busy = useSignal<ReadonlySet<string>>(new Set());
  const errors = useSignal<ReadonlyMap<string, unknown>>(new Map());
  const refusals = useSignal<ReadonlyMap<string, number>>(new Map());
  const run = async (key: string, change: SettingsChange) => {
    busy.value = new Set(busy.value).add(key);
    const cleared = new Map(errors.value);
    cleared.delete(key);
    errors.value = cleared;
    try {
      await changeSetting(change);
    } catch (failure) {
      errors.value = new Map(errors.value).set(key, failure);
      refusals.value = new Map(refusals.value).set(key, (refusals.value.get(key) ?? 0) + 1);
    } finally {
      const left = new Set(busy.value);
      left.delete(key);
      busy.value = left;
    }
  };
  const failure = (key: string) => (errors.value.has(key) ? <SettingFailure error={errors.value.get(key)} /> : null);
  return { isBusy: (key: string) => busy.value.has(key), refusals: (key: string) => refusals.value.get(key) ?? 0, run, failure };
}

// Why a change was not made. A save is refused while Corvane changes the library (taking
// skills in, say), which holds the library until that work ends: the setting is as it was,
// and the change can be made again once that work is done.
function SettingFailure({ error }: { error: unknown }) {
  if (errorCode(error) !== 'settings_busy') return <ErrorNotice error={error} />;
  return (
    <div class="notice notice-error" role="alert" data-testid="error-notice" data-code="settings_busy" data-reason="library-busy">
      <Icon name="warning" />
      <div class="notice-body">
        <p>{t('settings.libraryBusy')}</p>
        <CodeDetails code="settings_busy" />
      </div>
    </div>
  );
}

function Section({ title, children, testid }: { title: string; children: preact.ComponentChildren; testid?: string }) {
  return (
    <section class="settings-section" aria-label={title} data-testid={testid}>
      <h2>{title}</h2>
      <div class="settings-rows">{children}</div>
    </section>
  );
}

// A setting chosen from a few values: its label and explanation, the choice beside them.
function Choice({
  label,
  hint,
  value,
  options,
  busy,
  refusals = 0,
  onChange,
  testid,
}: {
  label: string;
  hint?: string;
  value: string;
  options: { value: string; label: string }[];
  busy?: boolean;
  // How many changes of this control were refused: each refusal draws the control anew on the
  // stored value, so it never goes on showing a choice that is not in effect, and choosing that
  // entry again is a change again.
  refusals?: number;
  onChange: (value: string) => void;
  testid?: string;
}) {
  const control = useRef<HTMLSelectElement>(null);
  // The change was made while the control had the focus: it gets the focus back once the
  // change is saved or refused. The control is disabled meanwhile, which takes the focus from
  // it in the window's engine, and a refusal draws it anew.
  const hadFocus = useRef(false);
  // After every drawing: the control shows the stored value, whatever the user picked before,
  // and takes back the focus its change took, unless the user has put it elsewhere since. A
  // layout effect, so that it runs before the page's keeper of lost focus (in ../../ui/common)
  // sends the focus to the section around a control drawn anew.
  useLayoutEffect(() => {
    const select = control.current;
    if (!select) return;
    if (select.value !== value) select.value = value;
    if (busy || !hadFocus.current) return;
    hadFocus.current = false;
    if (focusLost()) select.focus();
  });
  return (
    <label class="switch-field">
      <span class="switch-text">
        <span>{label}</span>
        {hint ? <span class="quiet switch-hint">{hint}</span> : null}
      </span>
      <span class="switch-control">
        {busy ? <Icon name="spinner" class="spin" /> : null}
        <select
          key={refusals}
          ref={control}
          data-testid={testid}
          value={value}
          disabled={busy}
          onChange={(event) => {
            hadFocus.current = document.activeElement === event.target;
            onChange((event.target as HTMLSelectElement).value);
          }}
        >
          {options.map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </select>
      </span>
    </label>
  );
}

const k_concurrency = [1, 2, 3, 4, 5];
const concurrencyOptions = () => k_concurrency.map((value) => ({ value: String(value), label: formatNumber(value) }));

function Appearance() {
  const change = useChange();
  const preferences = settings.value!.preferences;
  return (
    <Section title={t('settings.appearance')} testid="settings-appearance">
      <Choice
        label={t('settings.language')}
        testid="settings-language"
        value={preferences.language}
        busy={change.isBusy('language')}
        refusals={change.refusals('language')}
        options={[
          { value: 'system', label: t('settings.languageSystem') },
          { value: 'en', label: 'English' },
          { value: 'zh-CN', label: '简体中文' },
        ]}
        onChange={(value) => change.run('language', { setting: 'language', value: value as Language })}
      />
      {change.failure('language')}
      <Choice
        label={t('settings.theme')}
        testid="settings-theme"
        value={preferences.theme}
        busy={change.isBusy('theme')}
        refusals={change.refusals('theme')}
        options={[
          { value: 'system', label: t('settings.themeSystem') },
          { value: 'light', label: t('settings.themeLight') },
          { value: 'dark', label: t('settings.themeDark') },
        ]}
        onChange={(value) => change.run('theme', { setting: 'theme', value: value as Theme })}
      />
      {change.failure('theme')}
    </Section>
  );
}

function Desktop() {
  const change = useChange();
  const view = settings.value!;
  const preferences = view.preferences;
  return (
    <Section title={t('settings.desktop')} testid="settings-desktop">
      <Switch
        label={t('settings.login')}
        hint={t('settings.loginHint')}
        checked={view.loginEnabled === true}
        busy={change.isBusy('login')}
        testid="settings-login"
        onChange={(value) => change.run('login', { setting: 'loginEnabled', value })}
      />
      {view.loginError ? (
        <ErrorNotice error={{ code: view.loginError, message: view.loginError, retryable: false }} testid="login-error" />
      ) : null}
      {change.failure('login')}
      <Switch
        label={t('settings.hideOnLogin')}
        hint={t('settings.hideOnLoginHint')}
        checked={preferences.hideOnLogin}
        busy={change.isBusy('hideOnLogin')}
        testid="settings-hide-on-login"
        onChange={(value) => change.run('hideOnLogin', { setting: 'hideOnLogin', value })}
      />
      {change.failure('hideOnLogin')}
      <Switch
        label={t('settings.tray')}
        hint={t('settings.trayHint')}
        checked={preferences.showTray}
        busy={change.isBusy('tray')}
        testid="settings-tray"
        onChange={(value) => change.run('tray', { setting: 'showTray', value })}
      />
      {change.failure('tray')}
      <Switch
        label={t('settings.keepRunning')}
        hint={t('settings.keepRunningHint')}
        checked={preferences.keepRunning}
        busy={change.isBusy('keepRunning')}
        testid="settings-keep-running"
        onChange={(value) => change.run('keepRunning', { setting: 'keepRunning', value })}
      />
      {change.failure('keepRunning')}
    </Section>
  );
}

function Work() {
  const change = useChange();
  const preferences = settings.value!.preferences;
  const choices = programs.value;
  useEffect(() => {
    void loadPrograms();
  }, []);
  return (
    <Section title={t('settings.work')} testid="settings-work">
      <Choice
        label={t('settings.scanConcurrency')}
        hint={t('settings.scanConcurrencyHint')}
        testid="settings-scan-concurrency"
        value={String(preferences.sourceScanConcurrency)}
        busy={change.isBusy('scan')}
        refusals={change.refusals('scan')}
        options={concurrencyOptions()}
        onChange={(value) => change.run('scan', { setting: 'sourceScanConcurrency', value: Number(value) })}
      />
      {change.failure('scan')}
      <Choice
        label={t('settings.defaultAgent')}
        hint={t('settings.defaultAgentHint')}
        testid="settings-default-agent"
        value={preferences.defaultInvocationAgentId ?? ''}
        busy={change.isBusy('agent')}
        refusals={change.refusals('agent')}
        options={[
          { value: '', label: t('settings.noDefaultAgent') },
          ...choices.map((choice) => ({
            value: choice.agentId,
            label: choice.available ? choice.displayName : t('settings.agentUnavailable', { agent: choice.displayName }),
          })),
          ...(preferences.defaultInvocationAgentId && !choices.some((choice) => choice.agentId === preferences.defaultInvocationAgentId)
            ? [{ value: preferences.defaultInvocationAgentId, label: preferences.defaultInvocationAgentId }]
            : []),
        ]}
        onChange={(value) => change.run('agent', { setting: 'defaultInvocationAgentId', value: value === '' ? null : value })}
      />
      {change.failure('agent')}
      {choices.some((choice) => !choice.available) ? (
        <p class="quiet" data-testid="settings-agent-unavailable-hint">
          {t('settings.agentUnavailableHint')}
        </p>
      ) : null}
      <Choice
        label={t('settings.agentConcurrency')}
        testid="settings-agent-concurrency"
        value={String(preferences.agentInvocationConcurrency)}
        busy={change.isBusy('agentConcurrency')}
        refusals={change.refusals('agentConcurrency')}
        options={concurrencyOptions()}
        onChange={(value) => change.run('agentConcurrency', { setting: 'agentInvocationConcurrency', value: Number(value) })}
      />
      {change.failure('agentConcurrency')}
      <h3>{t('settings.arguments')}</h3>
      <p class="quiet">{t('settings.argumentsHint')}</p>
      {agents.value.length === 0 && choices.length === 0 ? <p class="quiet">{t('settings.noAgents')}</p> : null}
      {(agents.value.length > 0
        ? agents.value.map((agent) => ({ id: agent.id, name: agentName(agent) }))
        : choices.map((choice) => ({ id: choice.agentId, name: choice.displayName }))
      ).map((agent) => (
        <AgentArguments key={agent.id} agentId={agent.id} name={agent.name} saved={preferences.agentInvocationArguments[agent.id] ?? []} />
      ))}
    </Section>
  );
}

// The sentence of each problem a row can have, said where the row is.
const k_problem_text: Record<ArgumentProblem, MessageKey> = {
  no_flag: 'settings.argumentNoFlag',
  nul: 'settings.argumentNul',
  no_dash: 'settings.argumentNoDash',
  dash_only: 'settings.argumentDashOnly',
  equals: 'settings.argumentEquals',
};

function AgentArguments({ agentId, name, saved }: { agentId: string; name: string; saved: AgentCliArgument[] }) {
  const rows = useSignal<ArgumentRow[]>(argumentRows(saved));
  const busy = useSignal(false);
  const error = useSignal<unknown>(null);
  // A save was asked for with rows the back end would refuse: from then on each such row says
  // why, until it is put right.
  const marking = useSignal(false);
  const savedText = JSON.stringify(saved);
  useEffect(() => {
    rows.value = argumentRows(saved);
  }, [savedText]);
  const changed = JSON.stringify(argumentsOf(rows.value)) !== savedText || rows.value.some((row) => argumentProblem(row) === 'no_flag');
  useEffect(() => {
    holdUnsaved(`arguments-${agentId}`, changed);
  }, [changed]);
  useEffect(() => () => holdUnsaved(`arguments-${agentId}`, false), []);
  const problems = rows.value.map(argumentProblem);
  const set = (index: number, change: Partial<ArgumentRow>) =>
    (rows.value = rows.value.map((row, at) => (at === index ? { ...row, ...change } : row)));
  const save = async () => {
    error.value = null;
    if (problems.some((problem) => problem !== null)) {
      marking.value = true;
      return;
    }
    busy.value = true;
    try {
      await changeSetting({ setting: 'agentInvocationArguments', value: { agentId, arguments: argumentsOf(rows.value) } });
      marking.value = false;
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = false;
    }
  };
  return (
    <div class="arguments" data-testid={`arguments-${agentId}`}>
      <strong>{name}</strong>
      {rows.value.map((row, index) => {
        const problem = marking.value ? problems[index] : null;
        const inValue = problem === 'nul' && !row.flag.includes('\0');
        const problemId = `argument-problem-${agentId}-${index}`;
        return (
          <div class="argument-row" key={index} data-testid="argument-row" data-problem={problem ?? undefined}>
            <div class="row">
              <input
                type="text"
                class="mono"
                placeholder="--flag"
                aria-label={t('settings.flag')}
                aria-invalid={problem && !inValue ? 'true' : undefined}
                aria-describedby={problem && !inValue ? problemId : undefined}
                data-testid="argument-flag"
                value={row.flag}
                onInput={(event) => set(index, { flag: (event.target as HTMLInputElement).value })}
              />
              <input
                type="text"
                class="mono"
                placeholder={t('settings.valueOptional')}
                aria-label={t('settings.value')}
                aria-invalid={problem && inValue ? 'true' : undefined}
                aria-describedby={problem && inValue ? problemId : undefined}
                data-testid="argument-value"
                value={row.value}
                onInput={(event) => set(index, { value: (event.target as HTMLInputElement).value })}
              />
              <button
                type="button"
                class="icon-button"
                aria-label={t('settings.removeArgument')}
                onClick={() => (rows.value = rows.value.filter((_, at) => at !== index))}
              >
                <Icon name="close" />
              </button>
            </div>
            {problem ? (
              <p class="field-error" id={problemId} data-testid="argument-problem">
                {t(k_problem_text[problem])}
              </p>
            ) : null}
          </div>
        );
      })}
      <div class="row">
        <button type="button" class="button button-plain" onClick={() => (rows.value = [...rows.value, { flag: '', value: '' }])}>
          <Icon name="add" /> {t('settings.addArgument')}
        </button>
        {changed ? (
          <BusyButton kind="primary" busy={busy.value} onClick={save} testid={`save-arguments-${agentId}`}>
            {t('action.save')}
          </BusyButton>
        ) : null}
      </div>
      {marking.value && problems.some((problem) => problem !== null) ? (
        <p class="field-error" role="alert" data-testid="arguments-marked">
          {t('settings.argumentsMarked')}
        </p>
      ) : null}
      {errorCode(error.value) === 'settings_invalid_value' ? (
        // The rows pass every rule the page knows of, so the back end refused a flag the agent
        // keeps for itself (or an agent it cannot run any more).
        <div class="notice notice-error" role="alert" data-testid="arguments-refused" data-code="settings_invalid_value">
          <Icon name="warning" />
          <div class="notice-body">
            <p>{t('settings.argumentsRefused', { agent: name })}</p>
            <CodeDetails code="settings_invalid_value" />
          </div>
        </div>
      ) : error.value ? (
        <SettingFailure error={error.value} />
      ) : null}
    </div>
  );
}

// A built-in skill's description in the interface language, else in the other one; none
// when it has neither.
function builtinDescription(skill: BuiltinSkill): string {
  const other = interfaceLanguage.value === 'en' ? 'zh-CN' : 'en';
  return (skill.descriptions[interfaceLanguage.value] ?? '').trim() || (skill.descriptions[other] ?? '').trim();
}

function BuiltinSkills() {
  const builtIns = skillsView.data.value?.builtIns ?? [];
  const busy = useSignal<string | null>(null);
  const error = useSignal<unknown>(null);
  useEffect(() => {
    if (!skillsView.data.value && !skillsView.loading.value) void skillsView.reload();
  }, []);
  return (
    <Section title={t('settings.builtins')} testid="settings-builtins">
      <p class="quiet">{t('settings.builtinsHint')}</p>
      {skillsView.error.value && !skillsView.data.value ? <ErrorNotice error={skillsView.error.value} /> : null}
      {skillsView.data.value && builtIns.length === 0 ? <p class="quiet">{t('settings.noBuiltins')}</p> : null}
      {error.value ? <ErrorNotice error={error.value} /> : null}
      <ul class="permissions">
        {builtIns.map((skill) => (
          <li key={skill.id}>
            <label class="check-field">
              <input
                type="checkbox"
                checked={!skill.hidden}
                disabled={busy.value === skill.id}
                data-testid={`builtin-${skill.id}`}
                onChange={async (event) => {
                  const shown = (event.target as HTMLInputElement).checked;
                  busy.value = skill.id;
                  error.value = null;
                  try {
                    await client.set_builtin_skill_hidden({ id: skill.id, hidden: !shown });
                  } catch (failure) {
                    error.value = failure;
                  } finally {
                    busy.value = null;
                  }
                }}
              />
              <span>
                <strong>{skill.name}</strong>
                {builtinDescription(skill) ? <span class="quiet"> · {builtinDescription(skill)}</span> : null}
              </span>
            </label>
          </li>
        ))}
      </ul>
    </Section>
  );
}

function Updates({ product }: { product: ProductInformation | null }) {
  const busy = useSignal<string | null>(null);
  const error = useSignal<unknown>(null);
  const result = useSignal<UpdateCheckResult | null>(null);
  const run = async (key: string, work: () => Promise<void>) => {
    busy.value = key;
    error.value = null;
    try {
      await work();
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = null;
    }
  };
  return (
    <Section title={t('settings.updates')} testid="settings-updates">
      {product ? <p>{t('settings.runningVersion', { version: product.version })}</p> : null}
      <div class="row">
        <BusyButton
          busy={busy.value === 'check'}
          disabled={product !== null && !product.updateCheckAvailable}
          testid="check-updates"
          onClick={() =>
            run('check', async () => {
              result.value = null;
              result.value = await client.check_updates();
            })
          }
        >
          <Icon name="refresh" /> {t('settings.checkUpdates')}
        </BusyButton>
      </div>
      {result.value ? (
        <div class="notice" role="status" data-testid="update-result" data-status={result.value.status}>
          <div class="notice-body">
            <p>
              {result.value.status === 'updateAvailable'
                ? t('settings.updateAvailable', { latest: result.value.latestVersion, current: result.value.currentVersion })
                : t('settings.upToDate', { current: result.value.currentVersion })}
            </p>
          </div>
          {result.value.status === 'updateAvailable' ? (
            <BusyButton busy={busy.value === 'site'} onClick={() => run('site', async () => void (await client.open_update_website()))}>
              <Icon name="external" /> {t('settings.openSite')}
            </BusyButton>
          ) : null}
        </div>
      ) : null}
      {error.value ? <ErrorNotice error={error.value} testid="update-error" /> : null}
    </Section>
  );
}

function About({ product, error }: { product: ProductInformation | null; error: unknown }) {
  const busy = useSignal(false);
  const failure = useSignal<unknown>(null);
  return (
    <Section title={t('settings.about')} testid="settings-about">
      {error && !product ? <ErrorNotice error={error} testid="product-error" /> : null}
      {product ? (
        <dl class="facts" data-testid="product-information">
          <dt>{t('settings.product')}</dt>
          <dd>{product.name || 'Corvane'}</dd>
          <dt>{t('settings.version')}</dt>
          <dd data-testid="product-version">{product.version}</dd>
          <dt>{t('settings.platform')}</dt>
          <dd>{tryT(`platform.${product.platform}`, product.platform)}</dd>
        </dl>
      ) : null}
      {product?.links.feedback ? (
        <div class="row">
          <BusyButton
            busy={busy.value}
            testid="send-feedback"
            onClick={async () => {
              busy.value = true;
              failure.value = null;
              try {
                await client.open_maintenance({ target: 'feedback' });
              } catch (problem) {
                failure.value = problem;
              } finally {
                busy.value = false;
              }
            }}
          >
            <Icon name="external" /> {t('settings.feedback')}
          </BusyButton>
          <span class="quiet">{t('settings.feedbackHint')}</span>
        </div>
      ) : null}
      {failure.value ? <ErrorNotice error={failure.value} /> : null}
    </Section>
  );
}

function Maintenance() {
  const busy = useSignal<string | null>(null);
  const error = useSignal<unknown>(null);
  const recovered = useSignal(false);
  const issues = skillsView.data.value?.storageIssues.length ?? 0;
  const run = async (key: string, work: () => Promise<void>) => {
    busy.value = key;
    error.value = null;
    try {
      await work();
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = null;
    }
  };
  return (
    <Section title={t('settings.maintenance')} testid="settings-maintenance">
      <div class="settings-line">
        <div>
          <strong>{t('settings.git')}</strong>
          <p class="quiet" data-testid="settings-git">
            {gitSummary(gitStartup.value)}
          </p>
        </div>
        <BusyButton busy={busy.value === 'git'} testid="open-git-step" onClick={() => run('git', openGitStep)}>
          {t('settings.gitOpen')}
        </BusyButton>
      </div>
      <div class="settings-line">
        <div>
          <strong>{t('settings.recover')}</strong>
          <p class="quiet">
            {recovered.value
              ? t('settings.recovered')
              : issues > 0
                ? tn('skills.storageIssues', issues)
                : t('settings.recoverHint')}
          </p>
        </div>
        <BusyButton
          busy={busy.value === 'recover'}
          testid="recover-state"
          onClick={() =>
            run('recover', async () => {
              recovered.value = false;
              await recoverManagedState();
              recovered.value = true;
            })
          }
        >
          {t('skills.recover')}
        </BusyButton>
      </div>
      {error.value ? <ErrorNotice error={error.value} /> : null}
    </Section>
  );
}

export function SettingsArea() {
  const product = useSignal<ProductInformation | null>(null);
  const productError = useSignal<unknown>(null);
  const retrying = useSignal(false);
  const view = settings.value;
  const ref = useKeptScroll<HTMLDivElement>('settings', view !== null);
  useEffect(() => {
    client
      .product_information()
      .then((value) => (product.value = value))
      .catch((failure) => (productError.value = failure));
  }, []);
  return (
    <section class="area" aria-labelledby="settings-title" data-testid="area-settings">
      <header class="area-header">
        <h1 id="settings-title">{t('nav.settings')}</h1>
      </header>
      <div ref={ref} class="area-scroll settings">
        {view ? (
          <>
            <Appearance />
            <Desktop />
            <Work />
            <BuiltinSkills />
          </>
        ) : startupError.value ? (
          <div class="settings-section">
            <ErrorNotice error={startupError.value} testid="settings-error" />
            {/* Trying again reopens nothing once the library could not be opened. */}
            {startupNeedsRestart(startupError.value) ? null : (
              <BusyButton
                busy={retrying.value}
                onClick={async () => {
                  retrying.value = true;
                  await initializeSettings();
                  retrying.value = false;
                }}
              >
                {t('action.retry')}
              </BusyButton>
            )}
          </div>
        ) : (
          <Loading />
        )}
        <Updates product={product.value} />
        <About product={product.value} error={productError.value} />
        <Maintenance />
      </div>
    </section>
  );
}

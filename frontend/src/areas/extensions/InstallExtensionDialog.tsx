// Installing an extension package: the user names the package file (or picks it with the
// chooser), reads what it declares and which permissions it asks for, grants the ones they
// agree to, and installs it. Nothing is installed before the last step; a package or
// registry that changed since it was read is read again. A package of an extension that is
// already listed replaces it: the preview says which version it replaces, and warns when the
// package is older.
import { useSignal } from '@preact/signals';
import { useEffect, useId } from 'preact/hooks';
import { client, shell } from '../../client';
import type { ExtensionManifest, InstallPreview, Permission } from '../../client/types';
import { holdUnsaved } from '../../state/app';
import {
  commitInstall,
  compareVersions,
  extensionsView,
  grantIsComplete,
  manifestKind,
  orderedPermissions,
} from '../../state/extensions';
import { formatList, t, tryT } from '../../i18n';
import { BusyButton } from '../../ui/common';
import { Dialog } from '../../ui/Dialog';
import { errorCode } from '../../ui/errors';
import { CodeDetails, ErrorNotice } from '../../ui/ErrorNotice';
import { Icon } from '../../ui/Icon';
import { PermissionChoices } from './PermissionChoices';

const k_read_again = new Set(['extension_stale_revision', 'extension_preview_expired']);

// The listed extension a package replaces, and whether the package goes back to an older version.
function Replaces({ manifest, packageHash }: { manifest: ExtensionManifest; packageHash: string }) {
  const installed = extensionsView.data.value?.records.find((record) => record.id === manifest.id);
  if (!installed) return null;
  const older = compareVersions(manifest.version, installed.version) < 0;
  const params = { name: installed.name, version: installed.version, package: manifest.version };
  const same = !installed.removed && installed.packageHash === packageHash;
  return (
    <div class={`notice ${older ? 'notice-warn' : ''}`} role="status" data-testid="install-replaces">
      <Icon name={older ? 'warning' : 'info'} />
      <div class="notice-body">
        <p>
          {installed.removed
            ? t('extensions.replacesRemoved', params)
            : same
              ? t('extensions.replacesSame', params)
              : t('extensions.replaces', params)}
        </p>
        {older ? <p data-testid="install-older">{t('extensions.replacesNewer', params)}</p> : null}
      </div>
    </div>
  );
}

// An update, or the same package again, starts from what the user granted the version installed
// now, of what the package still asks for: installing without them would take them back unasked.
function keptGrants(manifest: ExtensionManifest): Permission[] {
  const installed = extensionsView.data.value?.records.find((record) => record.id === manifest.id);
  if (!installed || installed.removed) return [];
  return installed.permissions.filter((permission) => manifest.permissions.includes(permission));
}

function RootList({ title, roots, testid }: { title: string; roots: readonly string[]; testid: string }) {
  if (roots.length === 0) return null;
  return (
    <>
      <h4>{title}</h4>
      <ul class="found-names mono" data-testid={testid}>
        {[...new Set(roots)].map((root) => (
          <li key={root}>{root}</li>
        ))}
      </ul>
    </>
  );
}

export function InstallExtensionDialog({ onClose, onInstalled }: { onClose: () => void; onInstalled: (id: string) => void }) {
  const path = useSignal('');
  const pathId = useId();
  const preview = useSignal<InstallPreview | null>(null);
  const previewPath = useSignal('');
  const granted = useSignal<ReadonlySet<Permission>>(new Set());
  const busy = useSignal<string | null>(null);
  const error = useSignal<unknown>(null);
  // The package read before, refused at the install: its component ran for the first time
  // there, with the permissions granted, and did not start.
  const didNotStart = useSignal(false);

  useEffect(() => {
    holdUnsaved('extension-install', path.value.trim() !== '');
  }, [path.value]);
  useEffect(() => () => holdUnsaved('extension-install', false), []);

  const choose = async () => {
    error.value = null;
    try {
      const [chosen] = await shell.showOpenDialog({
        title: t('extensions.chooseTitle'),
        filters: [{ name: t('extensions.packageFilter'), patterns: ['*.cvnx'] }],
      });
      if (chosen) {
        path.value = chosen;
        await read(chosen);
      }
    } catch (failure) {
      error.value = failure;
    }
  };

  const read = async (file = path.value.trim()) => {
    if (!file) return;
    busy.value = 'read';
    error.value = null;
    didNotStart.value = false;
    try {
      const answered = await client.preview_extension_install({ path: file });
      // What the package replaces is looked up in the registry the preview was read against.
      if (extensionsView.data.value?.revision !== answered.registryRevision) await extensionsView.reload().catch(() => undefined);
      preview.value = answered;
      previewPath.value = file;
      granted.value = new Set(keptGrants(answered.manifest));
    } catch (failure) {
      preview.value = null;
      error.value = failure;
    } finally {
      busy.value = null;
    }
  };

  const install = async () => {
    if (!preview.value) return;
    busy.value = 'install';
    error.value = null;
    didNotStart.value = false;
    try {
      await commitInstall(previewPath.value, preview.value, granted.value);
      holdUnsaved('extension-install', false);
      onInstalled(preview.value.manifest.id);
    } catch (failure) {
      if (errorCode(failure) === 'extension_package_invalid') didNotStart.value = true;
      else error.value = failure;
    } finally {
      busy.value = null;
    }
  };

  const manifest = preview.value?.manifest;
  const kind = manifest ? manifestKind(manifest.capabilities) : 'other';
  const requested = manifest ? orderedPermissions(manifest.permissions) : [];
  const complete = grantIsComplete(kind, requested, granted.value);
  const stale = k_read_again.has(errorCode(error.value) ?? '');
  return (
    <Dialog
      title={t('extensions.installTitle')}
      onClose={onClose}
      testid="install-extension-dialog"
      wide
      footer={
        <>
          <button type="button" class="button" onClick={onClose}>
            {t('action.cancel')}
          </button>
          <BusyButton
            kind="primary"
            busy={busy.value === 'install'}
            disabled={!preview.value || !complete || previewPath.value !== path.value.trim()}
            onClick={install}
            testid="install-extension-submit"
          >
            {t('extensions.install')}
          </BusyButton>
        </>
      }
    >
      {/* The label names the field alone, not the two buttons beside it. */}
      <div class="field">
        <label class="field-label" for={pathId}>
          {t('extensions.packageFile')}
        </label>
        <div class="row">
          <input
            id={pathId}
            type="text"
            class="grow"
            value={path.value}
            data-testid="extension-path"
            onInput={(event) => (path.value = (event.target as HTMLInputElement).value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') void read();
            }}
          />
          <button type="button" class="button" data-testid="choose-extension" onClick={choose}>
            {t('extensions.choose')}
          </button>
          <BusyButton busy={busy.value === 'read'} disabled={!path.value.trim()} onClick={() => read()} testid="read-extension">
            {t('extensions.read')}
          </BusyButton>
        </div>
      </div>
      {error.value ? <ErrorNotice error={error.value} /> : null}
      {didNotStart.value ? (
        <div class="notice notice-error" role="alert" data-testid="install-did-not-start">
          <Icon name="warning" />
          <div class="notice-body">
            <p>{t('extensions.didNotStart')}</p>
            <CodeDetails code="extension_package_invalid" />
          </div>
        </div>
      ) : null}
      {stale ? (
        <div class="row">
          <button type="button" class="button" onClick={() => read(previewPath.value || path.value.trim())}>
            {t('action.lookAgain')}
          </button>
        </div>
      ) : null}
      {manifest && preview.value ? (
        <div class="install-preview" data-testid="install-preview">
          <h3>
            {manifest.name} <span class="quiet">{manifest.version}</span>
          </h3>
          {manifest.description ? <p>{manifest.description}</p> : null}
          <Replaces manifest={manifest} packageHash={preview.value.packageHash} />
          {!preview.value.verifiedPublisher ? (
            <div class="notice notice-warn" role="status">
              <Icon name="warning" />
              <p>{t('extensions.unverified', { publisher: manifest.publisher })}</p>
            </div>
          ) : null}
          <dl class="facts">
            <dt>{t('extensions.id')}</dt>
            <dd class="mono">{manifest.id}</dd>
            <dt>{t('extensions.publisher')}</dt>
            <dd>{manifest.publisher}</dd>
            <dt>{t('extensions.kind')}</dt>
            <dd>{t(`extensionKind.${kind}`)}</dd>
            {manifest.agent_id ? (
              <>
                <dt>{t('extensions.agent')}</dt>
                <dd class="mono">{manifest.agent_id}</dd>
              </>
            ) : null}
            {manifest.cli_program ? (
              <>
                <dt>{t('extensions.program')}</dt>
                <dd class="mono">{manifest.cli_program}</dd>
              </>
            ) : null}
            {manifest.skill_root ? (
              <>
                <dt>{t('extensions.skillRoot')}</dt>
                <dd class="mono">{manifest.skill_root}</dd>
              </>
            ) : null}
            {manifest.provider_id ? (
              <>
                <dt>{t('extensions.provider')}</dt>
                <dd class="mono">{manifest.provider_id}</dd>
              </>
            ) : null}
            {manifest.platforms.length > 0 ? (
              <>
                <dt>{t('extensions.platforms')}</dt>
                <dd>{formatList(manifest.platforms.map((platform) => tryT(`platform.${platform}`, platform)))}</dd>
              </>
            ) : null}
            <dt>{t('extensions.packageHash')}</dt>
            <dd class="mono">{preview.value.packageHash}</dd>
          </dl>
          <RootList title={t('extensions.reads')} roots={[...manifest.file_source_roots, ...manifest.history_file_roots, ...manifest.history_sqlite_roots]} testid="install-reads" />
          {/* Where its subagents' files are written: told apart from what it only reads. */}
          <RootList title={t('extensions.writes')} roots={manifest.subagent_roots} testid="install-writes" />
          <h4>{t('extensions.permissions')}</h4>
          {requested.length === 0 ? (
            <p class="quiet">{t('extensions.noPermissions')}</p>
          ) : (
            <PermissionChoices requested={requested} granted={granted.value} onChange={(next) => (granted.value = next)} />
          )}
          {manifest && keptGrants(manifest).length > 0 ? (
            <p class="quiet" data-testid="install-grants-kept">
              {t('extensions.grantsKept', { version: extensionsView.data.value?.records.find((record) => record.id === manifest.id)?.version ?? '' })}
            </p>
          ) : null}
          {!complete ? <p class="quiet">{t('extensions.sourceNeedsAll')}</p> : null}
        </div>
      ) : null}
    </Dialog>
  );
}

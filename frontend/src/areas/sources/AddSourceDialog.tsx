// Adding sources from a provider's form: a folder through the system's chooser, or one or
// several addresses, one per line.
import { useSignal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { client, shell } from '../../client';
import type { AddSourcesResult, SourceProviderDescriptor } from '../../client/types';
import { holdUnsaved } from '../../state/app';
import { formatNumber, t, tryT } from '../../i18n';
import { BusyButton, Field } from '../../ui/common';
import { Dialog } from '../../ui/Dialog';
import { describeApiError } from '../../ui/errors';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { addFields, fieldLabel, inputsFromForm, isAddressField, isFolderField, providerName } from './providers';

export function AddSourceDialog({
  providers,
  initial,
  onClose,
}: {
  providers: SourceProviderDescriptor[];
  initial?: string;
  onClose: () => void;
}) {
  const providerId = useSignal(initial ?? providers[0]?.id ?? '');
  const values = useSignal<Record<string, string>>({});
  const busy = useSignal(false);
  const error = useSignal<unknown>(null);
  const result = useSignal<AddSourcesResult | null>(null);
  const provider = providers.find((entry) => entry.id === providerId.value) ?? providers[0];
  const fields = provider ? addFields(provider) ?? [] : [];

  useEffect(() => {
    const defaults: Record<string, string> = {};
    for (const field of fields) if (field.defaultValue !== null) defaults[field.key] = field.defaultValue;
    values.value = defaults;
  }, [provider?.id]);
  const dirty = Object.values(values.value).some((value) => value.trim() !== '');
  useEffect(() => {
    holdUnsaved('add-source', dirty && !busy.value);
    return () => holdUnsaved('add-source', false);
  }, [dirty, busy.value]);

  const set = (key: string, value: string) => (values.value = { ...values.value, [key]: value });
  const chooseFolder = async (key: string) => {
    try {
      const [path] = await shell.showOpenDialog({ title: t('sources.chooseFolder'), directory: true });
      if (path) set(key, path);
    } catch (failure) {
      error.value = failure;
    }
  };

  const missing = fields.some((field) => field.required && !(values.value[field.key] ?? '').trim());
  const submit = async () => {
    if (!provider) return;
    busy.value = true;
    error.value = null;
    result.value = null;
    const inputs = inputsFromForm(fields, values.value);
    try {
      if (inputs.length === 1) {
        await client.add_source({ providerId: provider.id, input: inputs[0] });
        values.value = {};
        onClose();
      } else {
        const outcome = await client.add_sources({ providerId: provider.id, inputs });
        result.value = outcome;
        if (outcome.failed.length === 0) {
          values.value = {};
          onClose();
        }
      }
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = false;
    }
  };

  return (
    <Dialog
      title={t('sources.addTitle')}
      onClose={onClose}
      testid="add-source-dialog"
      footer={
        <>
          <button type="button" class="button" onClick={onClose}>
            {t('action.cancel')}
          </button>
          <BusyButton kind="primary" busy={busy.value} disabled={missing || !provider} onClick={submit} testid="add-source-submit">
            {t('sources.add')}
          </BusyButton>
        </>
      }
    >
      {providers.length > 1 ? (
        <Field label={t('sources.provider')}>
          <select value={providerId.value} onChange={(event) => (providerId.value = (event.target as HTMLSelectElement).value)}>
            {providers.map((entry) => (
              <option key={entry.id} value={entry.id}>
                {providerName(entry)}
              </option>
            ))}
          </select>
        </Field>
      ) : null}
      {fields.map((field) => {
        const label = fieldLabel(field) + (field.required ? ' *' : '');
        const value = values.value[field.key] ?? '';
        const onInput = (event: Event) => set(field.key, (event.target as HTMLInputElement).value);
        if (field.kind === 'select') {
          return (
            <Field key={field.key} label={label}>
              <select value={value} onChange={onInput} data-testid={`field-${field.key}`}>
                {field.options.map((option) => (
                  <option key={option.value} value={option.value}>
                    {option.labelKey ? tryT(option.labelKey, option.label) : option.label}
                  </option>
                ))}
              </select>
            </Field>
          );
        }
        if (field.kind === 'boolean') {
          return (
            <label key={field.key} class="check-field">
              <input
                type="checkbox"
                checked={value === 'true'}
                onChange={(event) => set(field.key, (event.target as HTMLInputElement).checked ? 'true' : 'false')}
              />
              {label}
            </label>
          );
        }
        if (isAddressField(field) || field.cardinality === 'multiple') {
          return (
            <Field key={field.key} label={label}>
              <textarea rows={4} value={value} onInput={onInput} data-testid={`field-${field.key}`} placeholder={t('sources.addressesHint')} />
            </Field>
          );
        }
        return (
          <Field key={field.key} label={label}>
            <div class="row">
              <input type="text" value={value} onInput={onInput} data-testid={`field-${field.key}`} />
              {isFolderField(field) ? (
                <button type="button" class="button" data-testid="choose-folder" onClick={() => chooseFolder(field.key)}>
                  {t('sources.chooseFolder')}
                </button>
              ) : null}
            </div>
          </Field>
        );
      })}
      {error.value ? <ErrorNotice error={error.value} /> : null}
      {result.value && result.value.failed.length > 0 ? (
        <div class="notice notice-warn" role="status">
          <p>
            {t('sources.addPartly', {
              added: formatNumber(result.value.succeeded.length),
              failed: formatNumber(result.value.failed.length),
            })}
          </p>
          <ul>
            {result.value.failed.map((failure) => (
              <li key={failure.index}>
                {t('sources.inputFailed', { line: formatNumber(failure.index + 1) })}:{' '}
                {describeApiError({ code: failure.error.code, message: failure.error.message, retryable: failure.error.retryable }).message}
              </li>
            ))}
          </ul>
        </div>
      ) : null}
    </Dialog>
  );
}

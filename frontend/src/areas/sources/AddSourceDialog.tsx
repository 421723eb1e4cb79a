// Adding sources from a provider's form: a folder through the system's chooser, or one or
// several addresses, one per line.
import { useSignal } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';
import { shell } from '../../client';
import type { SourceProviderDescriptor } from '../../client/types';
import { holdUnsaved } from '../../state/app';
import { t, tryT } from '../../i18n';
import { BusyButton, Field } from '../../ui/common';
import { Dialog } from '../../ui/Dialog';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { AddFailureNotice } from './AddFailureNotice';
import type { AddFailure } from './sourceState';
import { addFields, addHint, addLabel, fieldLabel, inputsFromForm, isAddressField, isFolderField, providerName } from './providers';

// The form closes as soon as it is sent: the work then shows its progress in the tab, where
// the outcome is reported too. An add that failed on what was typed opens it again with the
// typed values and what was wrong with them, to be corrected.
export function AddSourceDialog({
  providers,
  initial,
  initialValues,
  failure,
  onRetry,
  onClose,
  onSubmit,
}: {
  providers: SourceProviderDescriptor[];
  initial?: string;
  initialValues?: Record<string, string>;
  failure?: AddFailure | null;
  onRetry?: () => void;
  onClose: () => void;
  onSubmit: (providerId: string, inputs: Record<string, string>[], values: Record<string, string>) => void;
}) {
  const providerId = useSignal(initial ?? providers[0]?.id ?? '');
  const values = useSignal<Record<string, string>>({});
  const given = useRef(initialValues);
  const error = useSignal<unknown>(null);
  const provider = providers.find((entry) => entry.id === providerId.value) ?? providers[0];
  const fields = provider ? addFields(provider) ?? [] : [];
  const hint = provider ? addHint(provider) : '';

  useEffect(() => {
    const defaults: Record<string, string> = {};
    for (const field of fields) if (field.defaultValue !== null) defaults[field.key] = field.defaultValue;
    values.value = { ...defaults, ...given.current };
    given.current = undefined;
  }, [provider?.id]);
  const dirty = Object.values(values.value).some((value) => value.trim() !== '');
  useEffect(() => {
    holdUnsaved('add-source', dirty);
    return () => holdUnsaved('add-source', false);
  }, [dirty]);

  const set = (key: string, value: string) => (values.value = { ...values.value, [key]: value });
  const chooseFolder = async (key: string) => {
    try {
      // The chooser opens where the field points, when it names a folder already.
      const current = (values.value[key] ?? '').trim();
      const [path] = await shell.showOpenDialog({
        title: t('sources.chooseFolder'),
        directory: true,
        ...(current.startsWith('/') ? { defaultPath: current } : {}),
      });
      if (path) set(key, path);
    } catch (failure) {
      error.value = failure;
    }
  };

  const lacking = (typed: Record<string, string>) => fields.some((field) => field.required && !(typed[field.key] ?? '').trim());
  const missing = lacking(values.value);
  // The form is sent once: a second click that lands before the page is drawn again finds it
  // sent already (and its fields emptied), and sends nothing.
  const sent = useRef(false);
  const sending = useSignal(false);
  const submit = () => {
    if (!provider || sent.current) return;
    const typed = values.value;
    if (lacking(typed)) return;
    sent.current = true;
    sending.value = true;
    const inputs = inputsFromForm(fields, typed);
    values.value = {};
    onSubmit(provider.id, inputs, typed);
  };
  // Enter in a one-line field sends the form once it is complete (not while an input method
  // is still composing the text); in a field of several lines it starts a new line.
  const submitOnEnter = (event: KeyboardEvent) => {
    if (event.key !== 'Enter' || event.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    submit();
  };

  return (
    <Dialog
      title={provider ? addLabel(provider) : t('sources.addFrom', { name: '' })}
      onClose={onClose}
      testid="add-source-dialog"
      footer={
        <>
          <button type="button" class="button" onClick={onClose}>
            {t('action.cancel')}
          </button>
          <BusyButton kind="primary" disabled={missing || !provider || sending.value} onClick={submit} testid="add-source-submit">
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
      {fields.map((field, index) => {
        const label = fieldLabel(field) + (field.required ? ' *' : '');
        // The dialog opens on the form's first field, the kind of source being chosen already.
        const autofocus = index === 0 ? true : undefined;
        const value = values.value[field.key] ?? '';
        const onInput = (event: Event) => set(field.key, (event.target as HTMLInputElement).value);
        if (field.kind === 'select') {
          return (
            <Field key={field.key} label={label}>
              <select value={value} onChange={onInput} data-testid={`field-${field.key}`} data-autofocus={autofocus}>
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
                data-autofocus={autofocus}
                onChange={(event) => set(field.key, (event.target as HTMLInputElement).checked ? 'true' : 'false')}
              />
              {label}
            </label>
          );
        }
        if (isAddressField(field) || field.cardinality === 'multiple') {
          return (
            <Field key={field.key} label={label}>
              <textarea
                rows={4}
                value={value}
                onInput={onInput}
                aria-required={field.required ? 'true' : undefined}
                data-testid={`field-${field.key}`}
                data-autofocus={autofocus}
                placeholder={t('sources.addressesHint')}
              />
            </Field>
          );
        }
        return (
          <Field key={field.key} label={label}>
            <div class="row field-row">
              {/* Named by its label alone: the label around it also holds the folder button. */}
              <input
                type="text"
                value={value}
                onInput={onInput}
                onKeyDown={submitOnEnter}
                data-testid={`field-${field.key}`}
                data-autofocus={autofocus}
                aria-label={fieldLabel(field)}
                aria-required={field.required ? 'true' : undefined}
              />
              {isFolderField(field) ? (
                <button type="button" class="button" data-testid="choose-folder" onClick={() => chooseFolder(field.key)}>
                  {t('sources.chooseFolder')}
                </button>
              ) : null}
            </div>
          </Field>
        );
      })}
      {/* What the provider takes, in its own words: the forms of address it accepts (said once:
          a failed address already ends with it). */}
      {hint && !failure?.message.includes(hint) ? (
        <p class="quiet" data-testid="add-source-hint">
          {hint}
        </p>
      ) : null}
      {failure ? <AddFailureNotice failure={failure} onRetry={onRetry} /> : null}
      {error.value ? <ErrorNotice error={error.value} /> : null}
    </Dialog>
  );
}

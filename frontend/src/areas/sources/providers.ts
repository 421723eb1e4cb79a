// What the page can offer for a provider, read from its descriptor.
import type { SourceInputField, SourceProviderDescriptor } from '../../client/types';
import { t, tryT } from '../../i18n';
import { goToArea } from '../../state/app';
import { extensionsView, selectedExtensionId } from '../../state/extensions';

// The built-in provider of local skill folders takes the folder's path as its one input.
export const k_local_directory_provider = 'local-directory';
export const k_path_field = 'path';

export function providerName(provider: SourceProviderDescriptor): string {
  return provider.displayNameKey ? tryT(provider.displayNameKey, provider.displayName) : provider.displayName;
}

export function fieldLabel(field: SourceInputField): string {
  return field.labelKey ? tryT(field.labelKey, field.label) : field.label;
}

export function addFields(provider: SourceProviderDescriptor): SourceInputField[] | null {
  if (provider.addForm) return provider.addForm.fields;
  if (provider.id === k_local_directory_provider) {
    return [
      { key: k_path_field, label: 'Folder', labelKey: 'sources.folderField', kind: 'text', required: true, defaultValue: null, options: [] },
    ];
  }
  return null;
}

export const canAdd = (provider: SourceProviderDescriptor) =>
  provider.availability.state === 'available' && addFields(provider) !== null;

// A text field that holds a folder gets the folder chooser beside it.
export const isFolderField = (field: SourceInputField) =>
  field.kind === 'text' && /(^|_)(path|directory|folder)$/i.test(field.key);

export const isAddressField = (field: SourceInputField) => field.kind === 'url';

export const has = (provider: SourceProviderDescriptor, capability: string) =>
  (provider.managementCapabilities ?? []).includes(capability as never);

// A text the provider's presentation names by key, when the catalogue holds it; none otherwise,
// rather than the key itself.
const presented = (key: string | undefined) => (key ? tryT(key, '') : '');

// What adding one of the provider's sources is called, on its button and its dialog: the
// provider's own label, else what its form asks for.
export function addLabel(provider: SourceProviderDescriptor): string {
  const fallback =
    provider.id === k_local_directory_provider
      ? t('sources.addFolder')
      : (addFields(provider) ?? []).some(isAddressField)
        ? t('sources.addGit')
        : t('sources.addFrom', { name: providerName(provider) });
  return presented(provider.presentation?.addLabelKey) || fallback;
}

// What the provider says about adding a source (which addresses it takes), and its note.
export const addHint = (provider: SourceProviderDescriptor) => presented(provider.presentation?.addDescriptionKey);
export const providerNote = (provider: SourceProviderDescriptor) => presented(provider.presentation?.noteKey);

// A kind of source out of use because of its extension (disabled, removed, not loaded, or
// without a permission it needs): Extensions is where that is put right.
export const unavailableByExtension = (provider: SourceProviderDescriptor) =>
  provider.availability.state === 'unavailable' && provider.availability.code === 'provider_unavailable';

// Why a kind of source cannot be used now: one sentence when its extension is the cause, else
// the name and the sentence of the availability's code.
export function unavailableText(provider: SourceProviderDescriptor): string {
  const { availability } = provider;
  if (availability.state !== 'unavailable') return '';
  const name = providerName(provider);
  if (unavailableByExtension(provider)) return t('sources.providerOff', { name });
  const first = t('sources.providerUnavailable', { name });
  // Chinese sentences follow one another without a space.
  const gap = /[\u3002\uff01\uff1f]$/u.test(first) ? '' : ' ';
  return `${first}${gap}${tryT(`error.${availability.code}`, t('error.provider_unavailable'))}`;
}

// Extensions, open on the extension that provides this kind of source when the page knows it.
export function openExtensionsFor(provider: SourceProviderDescriptor) {
  const record = (extensionsView.data.value?.records ?? []).find((entry) => entry.providerId === provider.id && !entry.removed);
  if (record) selectedExtensionId.value = record.id;
  goToArea('extensions');
}

export function refreshLabel(provider: SourceProviderDescriptor | undefined): string {
  return presented(provider?.presentation?.refreshLabelKey) || t('sources.refresh');
}

export function refreshAllLabel(provider: SourceProviderDescriptor): string {
  return presented(provider.presentation?.refreshAllLabelKey) || t('sources.refreshAll');
}

// A source that is a folder on this computer (not a repository fetched into one).
export const isFolderSource = (provider: SourceProviderDescriptor | undefined) =>
  !!provider &&
  (provider.id === k_local_directory_provider || (has(provider, 'local_directory') && !has(provider, 'remote_address')));

// The field of a form that takes one input per line, if any.
function linesField(fields: readonly SourceInputField[]): SourceInputField | undefined {
  return fields.find((field) => field.cardinality === 'multiple' || isAddressField(field));
}

// The filled form as one input per line of a field that takes several addresses.
export function inputsFromForm(
  fields: SourceInputField[],
  values: Record<string, string>,
): Record<string, string>[] {
  const multiple = linesField(fields);
  const base: Record<string, string> = {};
  for (const field of fields) {
    const value = (values[field.key] ?? '').trim();
    if (value !== '') base[field.key] = value;
  }
  if (!multiple) return [base];
  const lines = (values[multiple.key] ?? '')
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '');
  if (lines.length <= 1) return [base];
  return lines.map((line) => ({ ...base, [multiple.key]: line }));
}

// For each input `inputsFromForm` gives, the line of its field the user typed it on (counting
// the blank lines it leaves out), from 1; null where the form gives one input.
export function typedLineNumbers(fields: SourceInputField[], values: Record<string, string>): number[] | null {
  const multiple = linesField(fields);
  if (!multiple || inputsFromForm(fields, values).length <= 1) return null;
  const numbers: number[] = [];
  (values[multiple.key] ?? '').split(/\r?\n/).forEach((line, index) => {
    if (line.trim() !== '') numbers.push(index + 1);
  });
  return numbers;
}

// The form again with only `inputs` (some of those it gave) in its field of lines, one a line.
export function formOfInputs(
  fields: readonly SourceInputField[],
  values: Record<string, string>,
  inputs: readonly Record<string, string>[],
): Record<string, string> {
  const multiple = linesField(fields);
  if (!multiple) return values;
  return { ...values, [multiple.key]: inputs.map((input) => input[multiple.key] ?? '').join('\n') };
}

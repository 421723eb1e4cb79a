// Before a batch takes skills in: the skills of one name that cannot all go into the library,
// asked about once, each with what every choice does. The rest of the batch goes in with them.
import { useSignal } from '@preact/signals';
import type { StoredItem } from '../../client/types';
import { t, tn } from '../../i18n';
import { Dialog } from '../../ui/Dialog';
import { clashFullyRead, planTakeIn, type Clash, type ClashChoice } from './decisions';
import { itemSourceName } from '../sources/sourceName';
import { providers } from '../../state/discovery';
import { foundAt } from './foundAt';
import { lastPart, writtenDecomposed } from '../../state/ownSkills';

const choiceKey = (choice: ClashChoice) => (choice.keep === 'item' ? `item:${choice.itemId}` : choice.keep);

// Each side is named by its source and where it is: its folder on this computer, or its path
// inside the repository.
function sideLabel(clash: Clash, item: StoredItem): string {
  const place = foundAt(item, providers.value.find((provider) => provider.id === item.source_provider_id));
  const where = { source: itemSourceName(item), path: place.path };
  const label = clash.library ? t('batchClash.replace', where) : t('batchClash.take', where);
  // Two sides that read alike are told apart by how their names are written.
  return writtenDecomposed(item.name) || writtenDecomposed(lastPart(place.path)) ? `${label} ${t('batchClash.decomposed')}` : label;
}

// Many names at once (a first take-in of two large sources): one choice for all of them, as
// safe as the single ones. Taking a source's copy is offered only where no library skill would
// be replaced; the library's skills are kept as they are, or everything is left for later.
function ChooseForAll({ clashes, onChoose }: { clashes: readonly Clash[]; onChoose: (key: string, choice: ClashChoice) => void }) {
  const withLibrary = clashes.filter((clash) => clash.library);
  const inBatch = clashes.filter((clash) => !clash.library);
  const sources = new Map<string, string>();
  for (const clash of inBatch) for (const item of clash.items) if (!sources.has(item.source_id)) sources.set(item.source_id, itemSourceName(item));
  return (
    <div class="row" role="group" aria-label={t('batchClash.forAll')} data-testid="batch-clash-for-all">
      <span class="quiet">{t('batchClash.forAll')}</span>
      {withLibrary.length > 0 ? (
        <button type="button" class="button" data-testid="clash-all-library" onClick={() => withLibrary.forEach((clash) => onChoose(clash.key, { keep: 'library' }))}>
          {tn('batchClash.allLibrary', withLibrary.length)}
        </button>
      ) : null}
      {[...sources].map(([sourceId, name]) => {
        const reached = inBatch.filter((clash) => clash.items.some((item) => item.source_id === sourceId));
        return (
          <button
            key={sourceId}
            type="button"
            class="button"
            data-testid="clash-all-source"
            data-source={sourceId}
            onClick={() => reached.forEach((clash) => onChoose(clash.key, { keep: 'item', itemId: clash.items.find((item) => item.source_id === sourceId)!.id }))}
          >
            {tn('batchClash.allFrom', reached.length, { source: name })}
          </button>
        );
      })}
      <button type="button" class="button" data-testid="clash-all-later" onClick={() => clashes.forEach((clash) => onChoose(clash.key, { keep: 'later' }))}>
        {t('batchClash.allLater')}
      </button>
    </div>
  );
}

export function BatchClashDialog({
  items,
  clashes,
  onCancel,
  onConfirm,
}: {
  items: readonly StoredItem[];
  clashes: readonly Clash[];
  onCancel: () => void;
  onConfirm: (choices: ReadonlyMap<string, ClashChoice>) => void;
}) {
  // The safe choice first and chosen: the library skill stays as it is, or nothing is decided.
  const choices = useSignal<ReadonlyMap<string, ClashChoice>>(
    new Map(clashes.map((clash) => [clash.key, clash.library ? { keep: 'library' } : { keep: 'later' }])),
  );
  const plan = planTakeIn(items, choices.value);
  const choose = (key: string, choice: ClashChoice) => {
    const next = new Map(choices.value);
    next.set(key, choice);
    choices.value = next;
  };
  return (
    <Dialog
      title={t('batchClash.title')}
      onClose={onCancel}
      testid="batch-clash-dialog"
      wide
      footer={
        <>
          <button type="button" class="button" onClick={onCancel} data-testid="batch-clash-cancel">
            {t('batchClash.cancel')}
          </button>
          {/* With every clash left for later and nothing else chosen, the batch would do nothing. */}
          <button
            type="button"
            class="button button-primary"
            data-testid="batch-clash-confirm"
            disabled={plan.changes.length === 0 && plan.replacements.length === 0}
            onClick={() => onConfirm(choices.value)}
          >
            {/* Nothing taken in, only the selected copies ignored: the button says what it does. */}
            {plan.taking === 0 && plan.changes.length > 0 ? t('batchClash.confirmIgnore') : tn('batchClash.confirm', plan.taking)}
          </button>
        </>
      }
    >
      <p>{tn('batchClash.text', items.length)}</p>
      {clashes.length > 1 ? <ChooseForAll clashes={clashes} onChoose={choose} /> : null}
      <ul class="clash-list">
        {clashes.map((clash) => {
          const current = choiceKey(choices.value.get(clash.key) ?? { keep: 'later' });
          const options: { choice: ClashChoice; label: string; testid: string; item?: StoredItem }[] = [
            ...(clash.library ? [{ choice: { keep: 'library' } as ClashChoice, label: tn('batchClash.keepLibrary', clash.items.length, { name: clash.library.name }), testid: 'clash-keep-library' }] : []),
            ...clash.items.map((item) => ({ choice: { keep: 'item', itemId: item.id } as ClashChoice, label: sideLabel(clash, item), testid: 'clash-keep-item', item })),
            { choice: { keep: 'later' }, label: t('batchClash.later'), testid: 'clash-later' },
          ];
          return (
            <li key={clash.key} class="clash" data-testid="batch-clash" data-name={clash.name}>
              <fieldset class="choices">
                <legend>{clash.library ? t('batchClash.withLibrary', { name: clash.name }) : tn(clashFullyRead(clash) ? 'batchClash.inBatch' : 'batchClash.inBatchUnread', clash.items.length, { name: clash.name })}</legend>
                {options.map((option) => (
                  <label key={choiceKey(option.choice)} class="check-field">
                    <input
                      type="radio"
                      name={`clash-${clash.key}`}
                      checked={current === choiceKey(option.choice)}
                      data-testid={option.testid}
                      data-item={option.item?.id}
                      data-provider={option.item?.source_provider_id}
                      onChange={() => choose(clash.key, option.choice)}
                    />
                    <span>{option.label}</span>
                  </label>
                ))}
              </fieldset>
            </li>
          );
        })}
      </ul>
      <p class="quiet">{t('batchClash.others')}</p>
    </Dialog>
  );
}

// A source's name as the page shows it. A source the back end names itself (the folder all
// agents share) carries the catalogue key of its name in its metadata: the catalogue's text in
// the interface language, else the name it was saved with. Other sources (an agent's own
// folder, a folder or repository the user added) are shown by the name they were saved with.
import type { Json, SourceRecord, StoredItem } from '../../client/types';
import { tryT } from '../../i18n';
import { sources } from '../../state/discovery';

const k_name_key = 'nameKey';

function nameKeyOf(metadata: Json | undefined): string | null {
  if (typeof metadata !== 'object' || metadata === null || Array.isArray(metadata)) return null;
  const key = metadata[k_name_key];
  return typeof key === 'string' && key !== '' ? key : null;
}

function shown(name: string, metadata: Json | undefined): string {
  const key = nameKeyOf(metadata);
  return key ? tryT(key, name) : name;
}

export const sourceName = (source: Pick<SourceRecord, 'name' | 'metadata'>) => shown(source.name, source.metadata);

export const itemSourceName = (item: Pick<StoredItem, 'source_name' | 'source_metadata'>) =>
  shown(item.source_name, item.source_metadata);

// For what knows a source only by its id and saved name (a library skill's source, a scan's
// preview): the name of the source the snapshot holds under that id.
export function sourceNameById(sourceId: string | null | undefined, name: string): string {
  const source = sourceId ? sources.value.find((entry) => entry.id === sourceId) : undefined;
  return source ? sourceName(source) : name;
}

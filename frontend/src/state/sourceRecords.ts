// What a source's stored record says of its state, read the same by every view that shows it.
import type { SourceRecord } from '../client/types';

// A source restored with a library is stored as failed with this code until it is read again:
// it waits for a refresh, nothing went wrong with it.
export const k_restore_scan_required = 'source_restore_scan_required';

export const awaitsRefresh = (source: SourceRecord) =>
  source.status === 'failed' && source.last_error_code === k_restore_scan_required;

// The skills a source offers to decide on, with those already decided: a source that failed
// offers nothing to choose until it is read again (what it listed before may be gone with it,
// and taking it in would fail); its skills already decided on stay.
export const offeredItems = (source: SourceRecord) =>
  source.status === 'failed' ? source.items.filter((item) => item.decision !== 'pending') : source.items;

// An extension's registry record as the extensions view lists it: a built-in agent extension,
// enabled and loaded without a problem, unless the change says otherwise.
import type { ExtensionRecord } from '../../src/client/types';

export function extensionRecord(id: string, change: Partial<ExtensionRecord> = {}): ExtensionRecord {
  return {
    id,
    agentId: id.replace(/^agent\./, ''),
    name: id,
    publisher: 'Corvane',
    version: '1.0.0',
    packageHash: 'p',
    wasmHash: 'w',
    bundled: true,
    enabled: true,
    removed: false,
    permissions: [],
    requestedPermissions: [],
    lastGoodVersion: null,
    lastGoodHash: null,
    lastGoodPackageHash: null,
    diagnostic: null,
    ...change,
  };
}

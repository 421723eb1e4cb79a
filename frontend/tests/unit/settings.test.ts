// The agents' program arguments as the settings form edits and saves them.
import { describe, expect, it } from 'vitest';
import { argumentRows, argumentsOf } from '../../src/areas/settings/arguments';

describe('agent program arguments', () => {
  it('drops rows without a flag and writes an empty value as no value', () => {
    expect(
      argumentsOf([
        { flag: ' --model ', value: 'gpt-5' },
        { flag: '', value: 'lost' },
        { flag: '--search', value: '' },
      ]),
    ).toEqual([{ flag: '--model', value: 'gpt-5' }, { flag: '--search' }]);
  });

  it('gives back the saved arguments unchanged', () => {
    const saved = [{ flag: '--model', value: 'gpt-5' }, { flag: '--search' }];
    expect(argumentsOf(argumentRows(saved))).toEqual(saved);
  });
});

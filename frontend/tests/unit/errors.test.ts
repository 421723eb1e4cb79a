// Errors reach the user from their code: the catalogue text, or the back end's public
// message where it says more, never an internal text.
import { afterEach, describe, expect, it } from 'vitest';
import { CallError } from '../../src/client';
import { language } from '../../src/i18n';
import { describeError } from '../../src/ui/errors';

const api = (code: string, message: string, retryable = false) =>
  new CallError('skills_snapshot', { kind: 'api', error: { code, message, retryable } });

describe('shown errors', () => {
  afterEach(() => (language.value = 'en'));

  it('shows the public message in English and the catalogue text in Chinese', () => {
    const error = api('internal', 'The desktop runtime is not part of this build');
    expect(describeError(error)).toEqual({
      code: 'internal',
      message: 'The desktop runtime is not part of this build',
      retryable: false,
    });
    language.value = 'zh-CN';
    expect(describeError(error).message).toBe('Corvane 未能完成这一步。');
  });

  it('says more than the default text and the bare code', () => {
    expect(describeError(api('busy', 'The operation could not be completed.', true))).toEqual({
      code: 'busy',
      message: 'Managed state is busy. Retry the operation.',
      retryable: true,
    });
    expect(describeError(api('settings_busy', 'settings_busy')).message).toBe(
      'The settings are being changed. Try again.',
    );
    expect(describeError(api('some_provider_code', 'The operation could not be completed.')).message).toBe(
      'The operation could not be completed.',
    );
  });

  it('never shows a refusal text or an unknown answer', () => {
    const refused = new CallError('remove_source', {
      kind: 'refused',
      text: 'invalid args `confirmed` for command `remove_source`: invalid type: string "true", expected a boolean',
    });
    expect(describeError(refused).code).toBe('invalid_request');
    expect(describeError(refused).message).not.toContain('invalid args');
    expect(describeError(new Error('stack here')).message).toBe('The operation could not be completed.');
  });

  it('shows an error value carried inside a result', () => {
    expect(describeError({ code: 'network', message: 'The source could not be reached.', retryable: true })).toEqual({
      code: 'network',
      message: 'The source could not be reached.',
      retryable: true,
    });
  });
});

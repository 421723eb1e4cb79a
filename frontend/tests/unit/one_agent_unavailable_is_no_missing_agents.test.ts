// A change asked of one agent that the back end answers with "no requested agent is available"
// is about that agent (left out since the list was read: its skill folder became a link, its
// program went away), so the page says the agent cannot be used, not that the computer has none.
import { afterEach, describe, expect, it } from 'vitest';
import { commandApplication } from '../../src/state/skills';
import { describeError } from '../../src/ui/errors';
import { t } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';

afterEach(() => stopShell());

describe('a change of one agent that no longer has it', () => {
  it('is said to be about that agent', async () => {
    fakeShell({
      skills_snapshot: () => ({ agents: [], total: 0, skills: [], storageIssues: [] }),
      command_skill_application: () => {
        throw { code: 'no_detected_agents', message: 'No requested Agent is available on this device', retryable: false };
      },
    });
    const failure = await commandApplication('pdf', 'claude', 'enable').then(
      () => null,
      (error: unknown) => error,
    );
    expect(describeError(failure).message).toBe(t('error.agent_unavailable'));
    expect(describeError(failure).code).toBe('agent_unavailable');
  });
});

// The settings as the back end answers them: English, light, the defaults of a fresh data
// folder, start at login off, unless the change says otherwise.
import type { SettingsView } from '../../src/client/types';

export function settingsView(preferences: Partial<SettingsView['preferences']> = {}, rest: Partial<SettingsView> = {}): SettingsView {
  return {
    preferences: {
      revision: 1,
      theme: 'light',
      language: 'en',
      showTray: true,
      keepRunning: false,
      hideOnLogin: false,
      analyticsConsent: 'undecided',
      sourceScanConcurrency: 2,
      defaultInvocationAgentId: null,
      agentInvocationArguments: {},
      agentInvocationConcurrency: 1,
      ...preferences,
    } as SettingsView['preferences'],
    loginEnabled: false,
    loginError: null,
    ...rest,
  };
}

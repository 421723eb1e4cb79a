// Start-up: the settings first (they choose the language and theme), then the page, then
// the report to the shell that the interface is ready, then the start-up steps the back end
// contributes (the Git step); the areas load their own snapshots.
import { render } from 'preact';
import { client } from './client';
import { App } from './App';
import { initializeSettings, listenToShell, started } from './state/app';
import { listenToAccount } from './state/account';
import { listenToDiscovery } from './state/discovery';
import { listenToSkills } from './state/skills';
import { listenToStartup, startContributions } from './state/startup';
import { listenToSubagents } from './state/subagents';
import { watchRunningWork } from './state/runningWork';
import './styles.css';

async function start() {
  listenToShell();
  listenToSkills();
  listenToDiscovery();
  listenToSubagents();
  watchRunningWork();
  listenToStartup();
  listenToAccount();
  await initializeSettings();
  started.value = true;
  const root = document.getElementById('app');
  if (!root) throw new Error('the page has no root');
  render(<App />, root);
  // One frame painted when the view paints at all; the window stays hidden until the shell hears
  // that the interface is ready, and a hidden view paints no frame.
  await new Promise((resolve) => {
    requestAnimationFrame(resolve);
    setTimeout(resolve, 100);
  });
  await client.desktop_interface_ready();
  await startContributions();
}

start().catch((error: unknown) => {
  console.error('the interface could not start', error);
  client.desktop_interface_failed().catch(() => {});
});

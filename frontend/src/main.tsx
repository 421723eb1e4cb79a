// Start-up: the settings first (they choose the language and theme), then the page, then
// the report to the shell that the interface is ready; the areas load their own snapshots.
import { render } from 'preact';
import { client } from './client';
import { App } from './App';
import { initializeSettings, listenToShell, started } from './state/app';
import { listenToDiscovery } from './state/discovery';
import { listenToSkills } from './state/skills';
import './styles.css';

async function start() {
  listenToShell();
  listenToSkills();
  listenToDiscovery();
  await initializeSettings();
  started.value = true;
  const root = document.getElementById('app');
  if (!root) throw new Error('the page has no root');
  render(<App />, root);
  await new Promise((resolve) => requestAnimationFrame(resolve));
  await client.desktop_interface_ready();
}

start().catch((error: unknown) => {
  console.error('the interface could not start', error);
  client.desktop_interface_failed().catch(() => {});
});

// The live workspace's background activities, started in this order when it mounts and
// stopped together when it unmounts. Each is started by the part of the page that owns it.
import { startCraftSync } from '../stores/craftSync';
import { startCreditsPrefetch } from '../engine/creditsPrefetch';
import { startMemoryWatcher } from '../settings/memory-sync/memoryWatcher';
import { authStore } from '../stores/auth';
import { buildBackendConfig } from '../stores/backendConfig';
import { workspaceStore } from '../contracts/workspaceStore';
import { startUpdateChecker } from './updateSetup';

export interface BackgroundActivity {
  name: string;
  start(): () => void;
}

export const BACKGROUND_ACTIVITIES: readonly BackgroundActivity[] = [
  { name: 'update-checker', start: () => startUpdateChecker() },
  { name: 'session-refresh', start: () => authStore().startProactiveRefresh() },
  { name: 'craft-sync', start: () => startCraftSync() },
  { name: 'memory-sync', start: () => startMemoryWatcher() },
  { name: 'credits-prefetch', start: () => startCreditsPrefetch(() => buildBackendConfig(workspaceStore().getState().settings)) },
];

export function startBackgroundActivities(activities: readonly BackgroundActivity[] = BACKGROUND_ACTIVITIES): () => void {
  const stops = activities.map((activity) => activity.start());
  return () => {
    for (const stop of stops) stop();
  };
}

// The live workspace's background activities, started in this order when it mounts and
// stopped together when it unmounts. Each slot is filled by the part of the page that
// owns the activity; an empty slot starts nothing yet.
import { startCraftSync } from '../bridge/craftSync';
import { startCreditsPrefetch } from '../engine/creditsPrefetch';
import { authStore } from '../stores/auth';
import { startUpdateChecker } from '../workspace/updateSetup';

export interface BackgroundActivity {
  name: string;
  start(): () => void;
}

const idle = () => () => {};

export const BACKGROUND_ACTIVITIES: readonly BackgroundActivity[] = [
  { name: 'update-checker', start: () => startUpdateChecker() },
  { name: 'session-refresh', start: () => authStore().startProactiveRefresh() },
  { name: 'craft-sync', start: () => startCraftSync() },
  { name: 'memory-sync', start: idle },
  { name: 'credits-prefetch', start: () => startCreditsPrefetch() },
];

export function startBackgroundActivities(activities: readonly BackgroundActivity[] = BACKGROUND_ACTIVITIES): () => void {
  const stops = activities.map((activity) => activity.start());
  return () => {
    for (const stop of stops) stop();
  };
}

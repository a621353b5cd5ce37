// The live workspace's credits and readiness lookups: kept warm by the watcher, and read
// anew whenever a payment announces a changed balance.
import { installCreditsCacheReset } from './creditsAnnouncement';
import { buildBackendConfig } from '../stores/backendConfig';
import type { BackendCommandConfig } from '../bridge/authSource';
import { workspaceStore } from '../contracts/workspaceStore';
import { refreshBackendLookups, startBackendLookupWatcher } from './backendLookups';

export function startCreditsPrefetch(
  config: () => BackendCommandConfig = () => buildBackendConfig(workspaceStore().getState().settings),
): () => void {
  installCreditsCacheReset(() => refreshBackendLookups(config()));
  const stopWatcher = startBackendLookupWatcher(config);
  return () => {
    installCreditsCacheReset(null);
    stopWatcher();
  };
}

// The live workspace's credits and readiness lookups: kept warm by the watcher, and read
// anew whenever a payment announces a changed balance.
import { installCreditsCacheReset } from './creditsAnnouncement';
import type { BackendCommandConfig } from '../bridge/authSource';
import { refreshBackendLookups, startBackendLookupWatcher } from './backendLookups';

// `config` reads the workspace's backend configuration at each lookup.
export function startCreditsPrefetch(config: () => BackendCommandConfig): () => void {
  installCreditsCacheReset(() => refreshBackendLookups(config()));
  const stopWatcher = startBackendLookupWatcher(config);
  return () => {
    installCreditsCacheReset(null);
    stopWatcher();
  };
}

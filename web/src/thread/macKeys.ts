// Whether this page shows the Mac's key names, from the platform the desktop host reports
// with the After Effects status.
import { useWorkspace } from '../contracts/workspaceStore';
import { usesMacKeys } from '../ui/KeyCaps';

export function useMacKeys(): boolean {
  const platform = useWorkspace((state) => state.runtimeStatus.platform);
  return usesMacKeys(platform, typeof navigator === 'undefined' ? undefined : navigator);
}

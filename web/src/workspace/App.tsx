// The application root: the Quick window's screen or the live application, in an element
// that carries the window mode.
import { useEffect } from 'react';
import { SignInGate } from '../account/SignInGate';
import { AccountOverlays } from '../account/AccountOverlays';
import type { WindowMode } from '../bridge/windowMode';
import { hasDesktopHost } from '../bridge/bridge';
import { onCloseRequested } from '../bridge/shellServices';
import { startBackgroundActivities } from './backgroundActivities';
import { runCloseTasks } from '../base/closeTasks';
import { QuickWindow } from './QuickWindow';
import { WorkspaceFrame } from './WorkspaceFrame';

function LiveApp() {
  useEffect(() => startBackgroundActivities(), []);
  useEffect(() => {
    if (!hasDesktopHost()) return undefined;
    let stop: (() => void) | undefined;
    let mounted = true;
    onCloseRequested(runCloseTasks)
      .then((unlisten) => (mounted ? (stop = unlisten) : unlisten()))
      .catch((error: unknown) => console.warn('Kiv: the close request cannot be handled by the page', error));
    return () => {
      mounted = false;
      stop?.();
    };
  }, []);
  return (
    <SignInGate>
      <div className="kiv-live">
        <WorkspaceFrame />
      </div>
      <AccountOverlays />
    </SignInGate>
  );
}

export function App({ mode }: { mode: WindowMode }) {
  return (
    <div className="kiv-app" data-kiv-mode={mode}>
      {mode === 'quick-kiv' ? <QuickWindow /> : <LiveApp />}
    </div>
  );
}

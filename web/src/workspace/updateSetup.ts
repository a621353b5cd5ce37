// The page's one update flow, wired to the core's update commands, the bus and the
// workspace; installed at start-up for the About row and the sidebar's button.
import { hasDesktopHost, listenEvent } from '../bridge/bridge';
import { command } from '../bridge/command';
import { installUpdateActions } from '../settings/updatePort';
import { workspaceStore } from '../contracts/workspaceStore';
import { UpdateButton } from './UpdateButton';
import { UPDATE_PROGRESS_EVENT, UPDATE_TEXTS, UpdateFlow, unsafeReasonOf, type CheckerEnvironment, type UpdateCommands, type WorkspaceSafety } from './updateFlow';
import { installWorkspaceSlot } from '../contracts/workspaceSlots';

const commands: UpdateCommands = {
  check: () => (hasDesktopHost() ? command('check_kiv_update') : Promise.resolve(undefined)),
  install: () => command('install_kiv_update'),
  restart: () => command('restart_kiv_after_update'),
  listenProgress: (handler) => listenEvent(UPDATE_PROGRESS_EVENT, (record) => handler(record.payload)),
};

const safety: WorkspaceSafety = {
  unsafeReason: () => unsafeReasonOf(workspaceStore().getState()),
  subscribe: (listener) => workspaceStore().subscribe(listener),
};

const environment: CheckerEnvironment = {
  now: () => Date.now(),
  onWake(handler) {
    const onVisible = () => {
      if (document.visibilityState === 'visible') handler();
    };
    window.addEventListener('focus', handler);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      window.removeEventListener('focus', handler);
      document.removeEventListener('visibilitychange', onVisible);
    };
  },
};

let flow: UpdateFlow | undefined;

function pageUpdateFlow(): UpdateFlow {
  flow ??= new UpdateFlow({
    commands,
    safety,
    environment,
    selfRestartMessage: navigator.userAgent.includes('Windows') ? UPDATE_TEXTS.windowsFinishing : UPDATE_TEXTS.finishingAutomatically,
  });
  return flow;
}

export function installUpdateFlow(): void {
  installUpdateActions(pageUpdateFlow());
  installWorkspaceSlot('updateButton', UpdateButton);
}

export function startUpdateChecker(): () => void {
  return pageUpdateFlow().startUpdateChecker();
}

// The panel extension state the settings dialog owns: the last status and the action status
// of the refresh, install and uninstall actions the After Effects tab starts.
import { useCallback, useEffect, useRef, useState } from 'react';
import { t } from '../texts/t';
import { installPanel, readPanelStatus, uninstallPanel, type PanelExtensionStatus } from '../account/panelStatus';
import { IDLE_STATUS, settingsFailureText, type SettingsStatus } from './settingsCalls';

export interface PanelState {
  status?: PanelExtensionStatus;
  action: SettingsStatus;
  refresh(): Promise<void>;
  install(): Promise<void>;
  uninstall(): Promise<void>;
}

interface PanelAction {
  busyKey: string;
  call: () => Promise<PanelExtensionStatus | undefined>;
  needsHostKey: string;
  doneKey?: string;
  failedKey: string;
}

const REFRESH: PanelAction = { busyKey: 'settings.ae.cep.checking', call: readPanelStatus, needsHostKey: 'settings.ae.cep.statusRequiresDesktop', failedKey: 'settings.ae.cep.checkFailed' };
const INSTALL: PanelAction = { busyKey: 'settings.ae.cep.installing', call: installPanel, needsHostKey: 'settings.ae.cep.installRequiresDesktop', doneKey: 'settings.ae.cep.installDone', failedKey: 'settings.ae.cep.installFailed' };
const UNINSTALL: PanelAction = { busyKey: 'settings.ae.cep.uninstalling', call: uninstallPanel, needsHostKey: 'settings.ae.cep.uninstallRequiresDesktop', doneKey: 'settings.ae.cep.uninstalled', failedKey: 'settings.ae.cep.uninstallFailed' };

// Refreshes each time the dialog opens; an answer after closing is dropped.
export function usePanelState(open: boolean, refreshRuntimeStatus?: () => void): PanelState {
  const [status, setStatus] = useState<PanelExtensionStatus>();
  const [action, setAction] = useState<SettingsStatus>(IDLE_STATUS);
  const generation = useRef(0);

  const run = useCallback(
    async (step: PanelAction): Promise<void> => {
      const mine = generation.current;
      setAction({ tone: 'checking', message: t(step.busyKey) });
      try {
        const reply = await step.call();
        if (reply === undefined) throw new Error(t(step.needsHostKey));
        if (mine !== generation.current) return;
        setStatus(reply);
        setAction(step.doneKey ? { tone: 'ok', message: t(step.doneKey) } : IDLE_STATUS);
        if (step.doneKey) refreshRuntimeStatus?.();
      } catch (error) {
        if (mine !== generation.current) return;
        const detail = settingsFailureText(error);
        setAction({ tone: 'error', message: t(step.failedKey, { error: detail }), detail, retry: () => void run(step) });
      }
    },
    [refreshRuntimeStatus],
  );

  useEffect(() => {
    generation.current += 1;
    if (open) void run(REFRESH);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  return { status, action, refresh: () => run(REFRESH), install: () => run(INSTALL), uninstall: () => run(UNINSTALL) };
}

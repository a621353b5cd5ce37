// The After Effects checks of the onboarding's "ae" step and the action they lead to.
import type { PanelExtensionStatus } from './panelStatus';

export type CheckState = 'ok' | 'missing' | 'checking' | 'unknown';
export type AeNextAction = 'ready' | 'install_panel' | 'start_ae' | 'wait' | 'open_panel';

export interface AeStepReading {
  // The step's own runtime status; none until the first reading.
  runtime?: { aeConnection?: string; aeProcessRunning?: unknown; [other: string]: unknown };
  connectionChecking: boolean;
  panel?: PanelExtensionStatus;
  panelBusy: boolean;
}

export interface AeChecks {
  aeRunning: CheckState;
  panelInstalled: CheckState;
  panelConnected: CheckState;
}

export function aeChecks(reading: AeStepReading): AeChecks {
  const checking = reading.connectionChecking || reading.runtime === undefined || reading.runtime.aeConnection === 'checking';
  const connected = reading.runtime?.aeConnection === 'connected';
  const running = reading.runtime?.aeProcessRunning;
  const aeRunning: CheckState = connected || running === true ? 'ok' : running === false ? 'missing' : checking ? 'checking' : 'unknown';
  const panelInstalled: CheckState =
    connected || reading.panel?.installedHealthy === true ? 'ok' : reading.panelBusy ? 'checking' : reading.panel ? 'missing' : 'unknown';
  const panelConnected: CheckState = connected ? 'ok' : checking ? 'checking' : 'missing';
  return { aeRunning, panelInstalled, panelConnected };
}

export function aeNextAction(checks: AeChecks): AeNextAction {
  if (checks.panelConnected === 'ok') return 'ready';
  if (checks.panelInstalled === 'missing') return 'install_panel';
  if (checks.aeRunning === 'missing') return 'start_ae';
  if (checks.aeRunning === 'checking' || checks.panelInstalled === 'checking') return 'wait';
  return 'open_panel';
}

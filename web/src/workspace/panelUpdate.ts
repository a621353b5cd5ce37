// Once per page load: an installed After Effects panel that is out of date is installed
// again, and the banner says how that went.
import { failureText } from '../bridge/backendError';
import { command } from '../bridge/command';
import { isObject } from '../stores/values';

export type PanelUpdateOutcome = { kind: 'none' } | { kind: 'updated' } | { kind: 'failed'; error: string };

export interface PanelCommands {
  status(): Promise<unknown>;
  install(): Promise<unknown>;
}

export const panelCommands: PanelCommands = {
  status: () => command('get_ae_cep_extension_status'),
  install: () => command('install_ae_cep_extension'),
};

export async function updatePanelIfStale(commands: PanelCommands, verifyFailedText: string): Promise<PanelUpdateOutcome> {
  try {
    const status = await commands.status();
    if (!isObject(status) || status.installed !== true || status.installedHealthy === true) return { kind: 'none' };
    const after = await commands.install();
    return isObject(after) && after.installedHealthy === true ? { kind: 'updated' } : { kind: 'failed', error: verifyFailedText };
  } catch (error) {
    return { kind: 'failed', error: failureText(error) };
  }
}

let checked: Promise<PanelUpdateOutcome> | undefined;

// The one check of this page load.
export function panelUpdateOnce(commands: PanelCommands, verifyFailedText: string): Promise<PanelUpdateOutcome> {
  checked ??= updatePanelIfStale(commands, verifyFailedText);
  return checked;
}

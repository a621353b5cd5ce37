// The After Effects panel extension status the settings dialog reads when it opens.
import { hasDesktopHost } from '../bridge/bridge';
import { command } from '../bridge/command';
import type { PanelExtensionStatus } from '../bridge/commands/account';

export type { PanelExtensionStatus } from '../bridge/commands/account';

export async function readPanelStatus(): Promise<PanelExtensionStatus | undefined> {
  if (!hasDesktopHost()) return undefined;
  return command('get_ae_cep_extension_status');
}

export async function installPanel(): Promise<PanelExtensionStatus | undefined> {
  if (!hasDesktopHost()) return undefined;
  return command('install_ae_cep_extension');
}

// The "ae" tab's warning dot: After Effects disconnected, or a known panel that is not healthy.
export function aeNeedsAttention(aeConnection: string, panel: PanelExtensionStatus | undefined): boolean {
  return aeConnection === 'disconnected' || (panel !== undefined && panel.installedHealthy !== true);
}

export async function uninstallPanel(): Promise<PanelExtensionStatus | undefined> {
  if (!hasDesktopHost()) return undefined;
  return command('uninstall_ae_cep_extension');
}

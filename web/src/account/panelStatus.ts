// The After Effects panel extension status the settings dialog reads when it opens.
import { callCommand, hasDesktopHost } from '../bridge/bridge';
import { isObject } from '../stores/values';

export interface PanelExtensionStatus {
  installed?: boolean;
  installedHealthy?: boolean;
  installedVersion?: string;
  bundledVersion?: string;
  [other: string]: unknown;
}

export async function readPanelStatus(): Promise<PanelExtensionStatus | undefined> {
  if (!hasDesktopHost()) return undefined;
  const reply = await callCommand('get_ae_cep_extension_status');
  return isObject(reply) ? (reply as PanelExtensionStatus) : undefined;
}

export async function installPanel(): Promise<PanelExtensionStatus | undefined> {
  if (!hasDesktopHost()) return undefined;
  const reply = await callCommand('install_ae_cep_extension');
  return isObject(reply) ? (reply as PanelExtensionStatus) : undefined;
}

// The "ae" tab's warning dot: After Effects disconnected, or a known panel that is not healthy.
export function aeNeedsAttention(aeConnection: string, panel: PanelExtensionStatus | undefined): boolean {
  return aeConnection === 'disconnected' || (panel !== undefined && panel.installedHealthy !== true);
}

export async function uninstallPanel(): Promise<PanelExtensionStatus | undefined> {
  if (!hasDesktopHost()) return undefined;
  const reply = await callCommand('uninstall_ae_cep_extension');
  return isObject(reply) ? (reply as PanelExtensionStatus) : undefined;
}

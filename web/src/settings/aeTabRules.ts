// The After Effects tab's derived values: connected, repair needed or the connection guide,
// the panel row's text and the developer lines about the installed panel.
import { isObject } from '../stores/values';
import type { PanelExtensionStatus } from '../account/panelStatus';

export type AeCase = 'connected' | 'mismatch' | 'guide';

export function aeCase(aeConnection: string, panel: PanelExtensionStatus | undefined): AeCase {
  const mismatch = panel?.installed === true && panel.installedHealthy !== true;
  if (mismatch) return 'mismatch';
  return aeConnection === 'connected' ? 'connected' : 'guide';
}

export interface PanelDescription {
  key: string;
  params?: Record<string, string>;
  healthy: boolean;
}

const shown = (value: unknown, unknown: string) => (typeof value === 'string' && value !== '' ? value : unknown);

export function panelDescription(panel: PanelExtensionStatus | undefined, unknown: string): PanelDescription {
  if (panel === undefined) return { key: 'settings.ae.cep.notChecked', healthy: false };
  if (panel.installed !== true) return { key: 'settings.ae.cep.notInstalled', healthy: false };
  if (panel.installedHealthy !== true) {
    return {
      key: 'settings.ae.panel.mismatch',
      params: { installed: shown(panel.installedVersion, unknown), bundled: shown(panel.bundledVersion, unknown) },
      healthy: false,
    };
  }
  return { key: 'settings.ae.panel.matched', params: { version: shown(panel.installedVersion, unknown) }, healthy: true };
}

// The developer details: one fact per line, then one line per installed target.
export function panelDetailLines(panel: PanelExtensionStatus): string[] {
  const orUnknown = (value: unknown) => shown(value, 'unknown');
  const targets = Array.isArray(panel.installedTargets) ? panel.installedTargets.filter(isObject) : [];
  return [
    `source: ${String(panel.source ?? '')}`,
    `platform: ${orUnknown(panel.platform)}`,
    `targetRoot: ${orUnknown(panel.targetRoot)}`,
    `bundledVersion: ${orUnknown(panel.bundledVersion)}`,
    `installedVersion: ${orUnknown(panel.installedVersion)}`,
    `availableVersion: ${shown(panel.availableVersion, 'none')}`,
    `updatePolicy: ${String(panel.updatePolicy ?? '')}`,
    `managedByBackend: ${panel.managedByBackend === true ? 'true' : 'false'}`,
    ...targets.map((target) => `${target.exists === true ? 'installed' : 'missing'} ${target.matchesBundled === true ? 'matched' : 'unmatched'} ${String(target.path ?? '')}`),
  ];
}

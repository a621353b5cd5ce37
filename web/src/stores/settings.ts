// `WorkspaceSettings`: the user's settings as stored under kiv.desktop.settings.v1.
import { buildBackendUrl } from './buildSettings';
import { resolveInstallationId } from './installationId';
import { normaliseModelId } from './modelId';
import { isObject, type JsonObject } from './values';
import { readJson, STORAGE_KEYS, writeJson } from '../base/storage';

export type DeliveryChecks = 'baseline' | 'craft-only' | 'off';
export type ToolExecution = 'host' | 'webview';

export interface WorkspaceSettings {
  deliveryChecks: DeliveryChecks;
  modelId: string;
  backendEnabled: boolean;
  backendBaseUrl: string;
  installationId: string;
  aeServerRoot: string;
  autoRenameSessions: boolean;
  quickKivShortcut: string;
  toolExecution: ToolExecution;
  tieredAeTools: boolean;
  planAutoApproveSeconds: 0 | 3 | 6 | 10;
  developerMode: boolean;
  imageReuseEnabled: boolean;
  // Keys of later versions are kept as they are.
  [other: string]: unknown;
}

export const DEFAULT_QUICK_SHORTCUT = 'CommandOrControl+Shift+Space';

// The addresses of a backend run on the developer's own machine, which earlier builds
// stored; they mean "the build's backend".
function isLocalDevelopmentAddress(url: string): boolean {
  try {
    const parsed = new URL(url);
    return (
      parsed.protocol === 'http:' &&
      (parsed.hostname === '127.0.0.1' || parsed.hostname === 'localhost') &&
      (parsed.port === '8787' || parsed.port === '8790')
    );
  } catch {
    return false;
  }
}

export function normaliseBackendBaseUrl(value: unknown): string {
  const url = typeof value === 'string' ? value.trim() : '';
  return url === '' || isLocalDevelopmentAddress(url) ? buildBackendUrl() : url;
}

export function toolExecutionFor(developerMode: boolean, stored: unknown): ToolExecution {
  return developerMode && stored === 'webview' ? 'webview' : 'host';
}

export function normaliseSettings(value: unknown): WorkspaceSettings {
  const stored: JsonObject = isObject(value) ? { ...value } : {};
  delete stored.harness;
  const developerMode = stored.developerMode === true;
  const deliveryChecks = stored.deliveryChecks === 'craft-only' || stored.deliveryChecks === 'off' ? stored.deliveryChecks : 'baseline';
  const seconds = stored.planAutoApproveSeconds;
  return {
    ...stored,
    deliveryChecks,
    modelId: normaliseModelId(stored.modelId),
    backendEnabled: 'backendEnabled' in stored ? (stored.backendEnabled as boolean) : true,
    backendBaseUrl: normaliseBackendBaseUrl(stored.backendBaseUrl),
    installationId: resolveInstallationId(stored.installationId),
    aeServerRoot: typeof stored.aeServerRoot === 'string' ? stored.aeServerRoot : '',
    autoRenameSessions: 'autoRenameSessions' in stored ? (stored.autoRenameSessions as boolean) : true,
    quickKivShortcut: typeof stored.quickKivShortcut === 'string' ? stored.quickKivShortcut : DEFAULT_QUICK_SHORTCUT,
    toolExecution: toolExecutionFor(developerMode, stored.toolExecution),
    tieredAeTools: typeof stored.tieredAeTools === 'boolean' ? stored.tieredAeTools : true,
    planAutoApproveSeconds: seconds === 3 || seconds === 6 || seconds === 10 ? seconds : 0,
    developerMode,
    imageReuseEnabled: stored.imageReuseEnabled !== false,
  };
}

export function defaultSettings(): WorkspaceSettings {
  return normaliseSettings({});
}

// The defaults when local storage holds nothing usable.
export function readSettings(): WorkspaceSettings {
  return normaliseSettings(readJson(STORAGE_KEYS.settings));
}

export function writeSettings(settings: WorkspaceSettings): boolean {
  return writeJson(STORAGE_KEYS.settings, settings);
}

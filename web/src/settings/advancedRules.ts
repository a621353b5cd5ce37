// The Advanced tab's rules: the full connection check of Kiv-Server, the developer
// section's loading outcome, the tool lists and runtime facts, and the reset values.
import { hasDesktopHost } from '../bridge/bridge';
import { command } from '../bridge/command';
import type { BackendCommandConfig } from '../bridge/authSource';
import type { WorkspaceSettings } from '../stores/settings';
import { isObject } from '../stores/values';
import { t } from '../texts/t';
import { settingsBackendConfig, settingsFailureText, withSettingsSessionRetry, type SettingsStatus } from './settingsCalls';
import type { PanelExtensionStatus } from '../account/panelStatus';

export const RESET_VALUES = {
  autoRenameSessions: true,
  planAutoApproveSeconds: 0,
  developerMode: false,
  tieredAeTools: true,
  aeServerRoot: '',
} as const satisfies Partial<WorkspaceSettings>;

// One step of a check: its answer, its failure, or nothing (no desktop host).
export type StepOutcome<T = unknown> = { kind: 'answer'; value: T } | { kind: 'failed'; error: unknown } | { kind: 'none' };

export async function settle<T>(call: () => Promise<T | undefined | null>): Promise<StepOutcome<T>> {
  try {
    const value = await call();
    return value === undefined || value === null ? { kind: 'none' } : { kind: 'answer', value };
  } catch (error) {
    return { kind: 'failed', error };
  }
}

export interface FullCheckSteps {
  ready: StepOutcome;
  models: StepOutcome;
  responses: StepOutcome;
  latencyMs: number;
}

// The problems of a full check, in the order the user reads them: failures of the steps,
// steps without an answer, a response test that did not complete, a degraded server.
export function fullCheckProblems({ ready, models, responses }: FullCheckSteps): string[] {
  const problems: string[] = [];
  for (const step of [ready, models, responses]) if (step.kind === 'failed') problems.push(settingsFailureText(step.error));
  const noAnswer: [StepOutcome, string][] = [
    [ready, 'settings.models.readyRequiresDesktop'],
    [models, 'settings.models.catalogRequiresDesktop'],
    [responses, 'settings.models.responsesRequiresDesktop'],
  ];
  for (const [step, key] of noAnswer) if (step.kind === 'none') problems.push(t(key));
  if (responses.kind === 'answer' && (!isObject(responses.value) || responses.value.status !== 'completed')) {
    problems.push(t('settings.models.checkFailed'));
  }
  if (ready.kind === 'answer' && isObject(ready.value) && ready.value.degraded === true) problems.push(t('settings.models.degraded'));
  return problems;
}

export function fullCheckStatus(steps: FullCheckSteps): SettingsStatus {
  const problems = fullCheckProblems(steps);
  if (problems.length > 0) return { tone: 'error', message: t('settings.models.checkFailed'), detail: problems.join('\n') };
  const models = steps.models.kind === 'answer' && isObject(steps.models.value) ? steps.models.value.data : undefined;
  const count = Array.isArray(models) ? models.length : 0;
  return { tone: 'ok', message: t('settings.advanced.serverSummary', { count, latency: steps.latencyMs }) };
}

export interface FullCheckPorts {
  refreshRuntime(): void;
  refreshModelCatalog(): void;
  now(): number;
  onChecking(status: SettingsStatus): void;
}

const hostedBackend = (cmd: 'backend_get_ready' | 'backend_get_models' | 'backend_responses_smoke') => (config: BackendCommandConfig) =>
  hasDesktopHost() ? command(cmd, { config }) : Promise.resolve(undefined);

// Readiness (timed, without the session), the model list and a streamed response test, one
// after another; a failing step does not stop the next.
export async function runFullCheck(settings: WorkspaceSettings, ports: FullCheckPorts): Promise<SettingsStatus> {
  ports.refreshRuntime();
  if (!settings.backendEnabled) return { tone: 'error', message: t('settings.models.serverDisabled') };
  ports.onChecking({ tone: 'checking', message: t('settings.models.checking') });
  const started = ports.now();
  const ready = await settle(() => hostedBackend('backend_get_ready')(settingsBackendConfig(settings)));
  const latencyMs = Math.round(ports.now() - started);
  const models = await settle(() =>
    withSettingsSessionRetry(settings, t('settings.models.loginRequiredModels'), hostedBackend('backend_get_models')),
  );
  const responses = await settle(() =>
    withSettingsSessionRetry(settings, t('settings.models.loginRequiredResponses'), hostedBackend('backend_responses_smoke')),
  );
  if (models.kind === 'answer') ports.refreshModelCatalog();
  return fullCheckStatus({ ready, models, responses, latencyMs });
}

export interface ToolRegistryAnswer {
  tools: { name: string; displayName?: string }[];
  serverRoot?: string;
  mcpServerPath?: string;
  cepExtensionPath?: string;
  nodePath?: string;
}

const text = (value: unknown) => (typeof value === 'string' && value !== '' ? value : undefined);

export function readToolRegistry(value: unknown): ToolRegistryAnswer | undefined {
  if (!isObject(value)) return undefined;
  const tools = Array.isArray(value.tools) ? value.tools.filter(isObject) : [];
  return {
    tools: tools.map((tool) => ({ name: String(tool.name ?? ''), displayName: text(tool.displayName) })),
    serverRoot: text(value.serverRoot),
    mcpServerPath: text(value.mcpServerPath),
    cepExtensionPath: text(value.cepExtensionPath),
    nodePath: text(value.nodePath),
  };
}

// The developer section's load: each failure's sentence, and the desktop text for each
// call that answered nothing.
export function developerLoadStatus(outcomes: StepOutcome[]): SettingsStatus {
  const problems = outcomes.flatMap((outcome) =>
    outcome.kind === 'failed' ? [settingsFailureText(outcome.error)] : outcome.kind === 'none' ? [t('settings.advanced.toolsRequireDesktop')] : [],
  );
  if (problems.length === 0) return { tone: 'idle', message: '' };
  return { tone: 'error', message: t('settings.advanced.toolsFailed'), detail: problems.join('\n') };
}

export interface ToolLine {
  name: string;
  label?: string;
  missing?: boolean;
}

// The registry's tools, and a "find" line marked missing when the registry lacks it.
export function registryToolLines(registry: ToolRegistryAnswer): ToolLine[] {
  const lines: ToolLine[] = registry.tools.map((tool) => ({ name: tool.name, label: tool.displayName }));
  if (!registry.tools.some((tool) => tool.name === 'find')) lines.push({ name: 'find', missing: true });
  return lines;
}

export function serverDirectoryFact(registry: ToolRegistryAnswer | undefined): string | undefined {
  return registry?.mcpServerPath ?? registry?.serverRoot;
}

// The panel's version (installed, else shipped) and its folder (the panel's target, else
// the registry's), each `unknown` when missing.
export function panelExtensionFact(panel: PanelExtensionStatus | undefined, registry: ToolRegistryAnswer | undefined, unknown: string): string {
  const version = text(panel?.installedVersion) ?? text(panel?.bundledVersion) ?? unknown;
  const folder = text(panel?.targetRoot) ?? registry?.cepExtensionPath ?? unknown;
  return `${version} · ${folder}`;
}

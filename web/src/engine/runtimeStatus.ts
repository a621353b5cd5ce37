// `RuntimeStatus`: whether After Effects runs, whether its Kiv panel is connected and
// which project is open, refreshed in full or lightly, and polled while signed in.
import type { StoreApi } from 'zustand/vanilla';
import { failureText } from '../bridge/backendError';
import { command } from '../bridge/command';
import { withTimeout } from '../bridge/deadline';
import { isObject, type JsonObject } from '../stores/values';
import type { PollingEnvironment, RuntimeStatus, RuntimeStatusCommands, WorkspaceState } from '../contracts/workspaceState';

export type { PollingEnvironment, RuntimeStatusCommands } from '../contracts/workspaceState';
import { t as text } from '../texts/t';

export const RUNTIME_STATUS_TIMEOUT_MS = 10_000;
export const RUNTIME_STATUS_TIMED_OUT = 'AE project status timed out';
export const POLL_FOCUSED_MS = 1_000;
export const POLL_CONNECTED_MS = 10_000;
export const POLL_DISCONNECTED_MS = 2_000;

const PLATFORM_FIELDS = ['platform', 'arch', 'osVersion', 'appVersion', 'aeProcesses'] as const;
const PROJECT_FIELDS = ['projectDirectory', 'projectName', 'projectIsSaved', 'activeCompName'] as const;

export const runtimeStatusCommands: RuntimeStatusCommands = {
  appStatus: () => command('get_app_status'),
  runtimeStatus: (healthOnly) => command('get_kiv_runtime_status', { healthOnly }),
};

function withoutProject(status: RuntimeStatus): RuntimeStatus {
  const next: RuntimeStatus = { ...status };
  for (const field of PROJECT_FIELDS) delete next[field];
  return next;
}

function platformOf(reply: JsonObject): JsonObject {
  const fields: JsonObject = {};
  for (const field of PLATFORM_FIELDS) if (reply[field] !== undefined) fields[field] = reply[field];
  return fields;
}

type Store = StoreApi<WorkspaceState>;

export class RuntimeStatusRefresher {
  private generation = 0;
  private lightRunning = false;

  constructor(private readonly store: Store, private readonly commands: RuntimeStatusCommands = runtimeStatusCommands) {}

  private status(): RuntimeStatus {
    return this.store.getState().runtimeStatus;
  }

  private put(status: RuntimeStatus): void {
    this.store.setState({ runtimeStatus: status });
  }

  // A change that makes any running full refresh drop its result.
  invalidate(): void {
    this.generation += 1;
  }

  async refresh(healthOnly: boolean): Promise<void> {
    if (healthOnly) {
      if (this.lightRunning) return;
      this.lightRunning = true;
      try {
        await this.run(true);
      } finally {
        this.lightRunning = false;
      }
      return;
    }
    await this.run(false);
  }

  private async run(healthOnly: boolean): Promise<void> {
    const wasConnected = this.status().aeConnection === 'connected';
    let generation = this.generation;
    if (!healthOnly) {
      this.generation += 1;
      generation = this.generation;
      const loading: RuntimeStatus = { ...this.status(), projectReadStatus: 'loading' };
      if (!wasConnected) Object.assign(loading, { aeConnection: 'checking', label: text('errors.ae.checking') });
      this.put(loading);
    }
    const foundChecking = !healthOnly && !wasConnected;
    const stale = () => !healthOnly && generation !== this.generation;
    try {
      const app = this.objectOf(await this.commands.appStatus());
      if (stale()) return;
      if (app.aeProcessRunning === false) {
        this.generation += 1;
        this.put({
          ...withoutProject(this.status()),
          ...platformOf(app),
          aeConnection: 'disconnected',
          label: text('errors.ae.closed'),
          detail: typeof app.detail === 'string' && app.detail !== '' ? app.detail : text('errors.ae.closedDetail'),
          aeProcessRunning: false,
          mcpServerReady: false,
          bridgeReady: false,
          activeContextReady: false,
          projectReadStatus: 'error',
        });
        return;
      }
      const reply = this.objectOf(await withTimeout(this.commands.runtimeStatus(healthOnly), RUNTIME_STATUS_TIMEOUT_MS, RUNTIME_STATUS_TIMED_OUT));
      if (stale()) return;
      this.apply(app, reply, healthOnly, wasConnected);
    } catch (error) {
      if (stale()) return;
      const current = this.status();
      if (healthOnly || foundChecking) {
        const lastKnownProject = current.lastKnownProject ??
          (typeof current.projectName === 'string' ? { name: current.projectName, isSaved: current.projectIsSaved === true } : undefined);
        this.put({ ...current, aeConnection: 'disconnected', label: text('errors.ae.offline'), projectReadStatus: 'error', lastKnownProject });
      } else {
        this.put({ ...withoutProject(current), projectReadStatus: 'error', detail: current.detail ?? failureText(error) });
      }
    }
  }

  private objectOf(value: unknown): JsonObject {
    return isObject(value) ? value : {};
  }

  private apply(app: JsonObject, reply: JsonObject, healthOnly: boolean, wasConnected: boolean): void {
    const runtimeRunning = reply.runtimeRunning === true;
    const connected = reply.panelConnected === true;
    const project = isObject(reply.project) ? reply.project : undefined;
    const comp = typeof project?.activeCompName === 'string' && project.activeCompName !== '' ? project.activeCompName : undefined;
    const label = connected ? text('errors.ae.connected') : runtimeRunning ? text('errors.ae.cepNotReady') : text('errors.ae.runtimeOffline');
    const detail = connected
      ? comp ? text('errors.ae.activeComp', { comp, name: comp }) : project ? text('errors.ae.noActiveComp') : text('errors.ae.panelConnected')
      : typeof reply.error === 'string' && reply.error !== '' ? reply.error : runtimeRunning ? text('errors.ae.openPanel') : text('errors.ae.runtimeNotRunning');
    const current = this.status();
    const keepProject = connected && !project && healthOnly;
    const next: RuntimeStatus = {
      ...(keepProject ? current : withoutProject(current)),
      ...platformOf(app),
      aeConnection: connected ? 'connected' : 'disconnected',
      label,
      detail,
      aeProcessRunning: true,
      mcpServerReady: runtimeRunning,
      bridgeReady: connected,
      activeContextReady: connected && project !== undefined,
    };
    if (typeof reply.aeVersion === 'string') next.aeVersion = reply.aeVersion;
    if (connected && project) {
      Object.assign(next, {
        projectDirectory: project.projectDirectory,
        projectName: project.projectName,
        projectIsSaved: project.isSaved,
        activeCompName: project.activeCompName,
      });
      next.lastKnownProject = { name: project.projectName, isSaved: project.isSaved };
    }
    if (!connected) {
      next.projectReadStatus = 'error';
      if (wasConnected || current.projectReadStatus === 'loading') this.generation += 1;
    } else if (!healthOnly) {
      next.projectReadStatus = project ? 'ready' : 'error';
    }
    this.put(next);
    if (healthOnly && connected && !project && !wasConnected) void this.refresh(false);
  }
}

export function browserPollingEnvironment(): PollingEnvironment {
  return {
    visibleAndFocused: () => document.visibilityState === 'visible' && document.hasFocus(),
    onChange(handler) {
      window.addEventListener('focus', handler);
      window.addEventListener('blur', handler);
      document.addEventListener('visibilitychange', handler);
      return () => {
        window.removeEventListener('focus', handler);
        window.removeEventListener('blur', handler);
        document.removeEventListener('visibilitychange', handler);
      };
    },
  };
}

// Light refreshes 1 s after the previous one while the window is visible and focused,
// else 10 s when connected and 2 s when not; a focus or visibility change restarts the
// timer and, when the window is then in front, refreshes in full at once.
export function pollRuntimeStatus(store: Store, refresher: RuntimeStatusRefresher, environment: PollingEnvironment): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let stopped = false;
  const delay = () => {
    if (environment.visibleAndFocused()) return POLL_FOCUSED_MS;
    return store.getState().runtimeStatus.aeConnection === 'connected' ? POLL_CONNECTED_MS : POLL_DISCONNECTED_MS;
  };
  const schedule = () => {
    if (timer !== undefined) clearTimeout(timer);
    if (stopped) return;
    timer = setTimeout(() => {
      timer = undefined;
      void refresher.refresh(true).finally(() => {
        if (timer === undefined) schedule();
      });
    }, delay());
  };
  const stopListening = environment.onChange(() => {
    schedule();
    if (environment.visibleAndFocused()) void refresher.refresh(false);
  });
  schedule();
  return () => {
    stopped = true;
    if (timer !== undefined) clearTimeout(timer);
    stopListening();
  };
}

export type ProjectLine =
  | { kind: 'disconnected' }
  | { kind: 'name'; name: string }
  | { kind: 'unsaved' }
  | { kind: 'reading' }
  | { kind: 'unavailable' };

function decodedName(name: string): string {
  try {
    return decodeURIComponent(name);
  } catch {
    return name;
  }
}

// What the sidebar's project button names.
export function projectLine(status: RuntimeStatus): ProjectLine {
  if (status.aeConnection !== 'connected') return { kind: 'disconnected' };
  const last = isObject(status.lastKnownProject) ? status.lastKnownProject : undefined;
  const fromLast = status.projectReadStatus === 'error' && typeof last?.name === 'string' && last.name !== '';
  const name = typeof status.projectName === 'string' && status.projectName !== '' ? status.projectName : fromLast ? (last!.name as string) : undefined;
  if (name !== undefined) {
    const saved = typeof status.projectName === 'string' && status.projectName !== '' ? status.projectIsSaved : last?.isSaved;
    return saved === false ? { kind: 'unsaved' } : { kind: 'name', name: decodedName(name) };
  }
  if (status.projectReadStatus === 'loading') return { kind: 'reading' };
  return { kind: 'unavailable' };
}
